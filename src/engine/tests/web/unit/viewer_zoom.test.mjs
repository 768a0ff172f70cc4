// The page's zoom and stream preferences without a browser: the view region and preference
// bytes as the engine's guest message reader takes them, and the zoom's scale, pans and the
// part of a letterboxed picture it shows.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as state from "../../../assets/webrtc_viewer_state.js";

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} vs ${b}`);

test("view region: 13 bytes, a sequence number and four fractions of 65535", () => {
  const m = state.view_region_message(0x01020304, 0.25, 0.5, 0.5, 1);
  const v = new DataView(m.buffer);
  assert.equal(m.length, 13);
  assert.equal(m[0], 10);
  assert.equal(v.getUint32(1, true), 0x01020304);
  assert.deepEqual([5, 7, 9, 11].map((at) => v.getUint16(at, true)), [16384, 32768, 32768, 65535]);
  const odd = new DataView(state.view_region_message(1, -1, 2, NaN, 0.5).buffer);
  assert.deepEqual([5, 7, 9, 11].map((at) => odd.getUint16(at, true)), [0, 65535, 0, 32768]);
});

test("preferences: 10 bytes, data saver in bit 0 and the goal in bits 2 and 3", () => {
  const cases = [
    [{}, 0x00], [{ data_saver: true }, 0x01], [{ goal: "performance" }, 0x04],
    [{ goal: "balanced", data_saver: true }, 0x09], [{ goal: "quality" }, 0x0c], [{ goal: "ultra" }, 0x00],
  ];
  for (const [prefs, flags] of cases) {
    const m = state.stream_prefs_message(prefs);
    assert.equal(m.length, 10);
    assert.equal(m[0], 13);
    assert.equal(m[1], flags, JSON.stringify(prefs));
    assert.deepEqual([...m.subarray(2)], new Array(8).fill(0)); // no caps of the page's own
  }
});

test("zoom: 1 to 4, the point under the pointer stays, pans stay inside", () => {
  const z = state.make_zoom();
  assert.equal(z.zoom(0.5), false);
  assert.equal(z.zoom(2, 0.75, 0.25), true);
  // The element's point (0.75, 0.25) shows the same part of the picture as before.
  near(z.view.x + 0.75 / z.scale, 0.75, "x");
  near(z.view.y + 0.25 / z.scale, 0.25, "y");
  assert.equal(z.zoom(10), true);
  assert.equal(z.scale, state.zoom_max);
  assert.equal(z.zoom(2), false);
  z.pan(-5, -5); // far past the edge
  near(z.view.x, 1 - 1 / state.zoom_max, "x at the right edge");
  near(z.view.y, 1 - 1 / state.zoom_max, "y at the bottom");
  assert.equal(z.pan(-1, -1), false);
  assert.equal(z.reset(), true);
  assert.deepEqual(z.view, { x: 0, y: 0, width: 1, height: 1 });
  assert.equal(z.reset(), false);
});

test("zoom: the part of the picture shown, bars left out", () => {
  const z = state.make_zoom();
  // A picture with bars above and below: it fills the width and the middle half of the height.
  const picture = { left: 0, top: 0.25, width: 1, height: 0.5 };
  assert.deepEqual(z.region(picture), { x: 0, y: 0, width: 1, height: 1 });
  z.zoom(2, 0, 0);
  const r = z.region(picture);
  near(r.x, 0, "x"); near(r.width, 0.5, "width");
  near(r.y, 0, "y"); near(r.height, 0.5, "height"); // element 0..0.5 holds picture rows 0..0.5
  assert.equal(z.region({ left: 0, top: 0, width: 0, height: 1 }), null);
});
