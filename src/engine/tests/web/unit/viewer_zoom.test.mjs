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

test("view applied: the host's part of its picture and the whole picture's size", () => {
  const m = new Uint8Array(17);
  const v = new DataView(m.buffer);
  m[0] = 0x81;
  v.setUint32(1, 7, true);
  [16384, 0, 32768, 65535].forEach((f, i) => v.setUint16(5 + 2 * i, f, true));
  v.setUint16(13, 1920, true);
  v.setUint16(15, 1080, true);
  const a = state.parse_view_applied(m);
  assert.equal(a.seq, 7);
  near(a.x, 16384 / 65535, "x"); near(a.width, 32768 / 65535, "width"); near(a.height, 1, "height");
  assert.deepEqual([a.source_width, a.source_height], [1920, 1080]);
  assert.equal(state.parse_view_applied(m.subarray(0, 16)), null);
  v.setUint16(9, 0, true); // no width
  assert.equal(state.parse_view_applied(m), null);
  assert.equal(state.parse_view_applied(Uint8Array.of(0x8c, ...new Array(16).fill(1))), null);
});

// Where the page shows the whole picture's point (fractions of it) for a zoom matrix over a
// picture whose frames hold the part `applied` of it, `frame` pixels, in an element.
function shown_at(m, element, frame, applied, p) {
  const k = Math.min(element.width / frame.width, element.height / frame.height);
  const left = (element.width - frame.width * k) / 2;
  const top = (element.height - frame.height * k) / 2;
  const x = left + (p.x - applied.x) / applied.width * frame.width * k;
  const y = top + (p.y - applied.y) / applied.height * frame.height * k;
  return { x: m.a * x + m.e, y: m.d * y + m.f };
}

test("zoom matrix: a picture point shows in the same place whether the host crops or not", () => {
  const element = { width: 1000, height: 500 };
  const whole = { width: 1280, height: 720 };
  const all = { x: 0, y: 0, width: 1, height: 1 };
  assert.deepEqual(state.zoom_matrix(1, { x: 0, y: 0 }, element, whole), { a: 1, d: 1, e: 0, f: 0 });
  const z = state.make_zoom();
  z.zoom(2, 0.25, 0.75);
  const plain = state.zoom_matrix(z.scale, z.view, element, whole);
  // The host's crop: the part shown, its frames that part's size, and one it has not caught
  // up with yet (a smaller, off-centre part).
  const crops = [
    [{ x: 0.1, y: 0.5, width: 0.5625, height: 0.5 }, { width: 720, height: 360 }],
    [{ x: 0.2, y: 0.3, width: 0.25, height: 0.25 }, { width: 320, height: 180 }],
  ];
  for (const p of [{ x: 0.3, y: 0.6 }, { x: 0.5, y: 0.75 }]) {
    const want = shown_at(plain, element, whole, all, p);
    for (const [applied, frame] of crops) {
      const m = state.zoom_matrix(z.scale, z.view, element, whole, frame, applied);
      const got = shown_at(m, element, frame, applied, p);
      near(got.x, want.x, `x of ${JSON.stringify(p)} in ${JSON.stringify(applied)}`);
      near(got.y, want.y, `y of ${JSON.stringify(p)} in ${JSON.stringify(applied)}`);
    }
  }
  assert.equal(state.zoom_matrix(2, z.view, { width: 0, height: 500 }, whole), null);
  assert.equal(state.zoom_matrix(2, z.view, element, whole, { width: 0, height: 0 }), null);
});
