// Touch on the page without a browser: a finger as the host's pointer and left button, a long
// press as a right click, a second finger letting go; and the on-screen pad's messages as the
// host's gamepad reader takes them.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as touch from "../../../assets/webrtc_viewer_touch.js";

const size = { width: 1280, height: 720 };
const said = (messages) => messages.map((m) => (m[0] === 3
  ? `at ${new DataView(m.buffer).getUint16(1, true)},${new DataView(m.buffer).getUint16(3, true)}`
  : `button ${m[2]} ${m[1] ? "down" : "up"}`));

test("touch mode: taps, drags, long presses and a second finger", () => {
  const cases = [
    { what: "a tap clicks where it lands",
      run: (t) => { t.down(1, { x: 10, y: 20 }, size, { x: 0, y: 0 }, 0); t.up(1, 100); },
      want: ["at 10,20", "button 1 down", "button 1 up"] },
    { what: "a drag drags",
      run: (t) => { t.down(1, { x: 10, y: 20 }, size, { x: 0, y: 0 }, 0);
                    t.move(1, { x: 50, y: 60 }, size, { x: 40, y: 40 }); t.up(1, 900); },
      want: ["at 10,20", "button 1 down", "at 50,60", "button 1 up"] },
    { what: "a long press still clicks right",
      run: (t) => { t.down(1, { x: 5, y: 5 }, size, { x: 0, y: 0 }, 0);
                    t.move(1, { x: 6, y: 5 }, size, { x: 3, y: 0 }); t.up(1, 700); },
      want: ["at 5,5", "button 1 down", "at 6,5", "button 1 up", "button 3 down", "button 3 up"] },
    { what: "a second finger lets go of the first; its end is nobody's",
      run: (t) => { t.down(1, { x: 5, y: 5 }, size, { x: 0, y: 0 }, 0);
                    t.down(2, { x: 9, y: 9 }, size, { x: 90, y: 0 }, 10); t.up(1, 20); t.up(2, 30); },
      want: ["at 5,5", "button 1 down", "button 1 up"] },
    { what: "another finger's moves are not this one's",
      run: (t) => { t.down(1, { x: 5, y: 5 }, size, { x: 0, y: 0 }, 0);
                    t.move(7, { x: 9, y: 9 }, size, { x: 0, y: 0 }); t.cancel(); },
      want: ["at 5,5", "button 1 down", "button 1 up"] },
  ];
  for (const c of cases) {
    const sent = [];
    const t = touch.make_touch_mode((m) => sent.push(m));
    c.run(t);
    assert.deepEqual(said(sent), c.want, c.what);
    assert.equal(t.active, false, c.what);
  }
});

test("the on-screen pad: arrives, presses A, lets go of all when it goes", () => {
  const pad = touch.make_virtual_pad();
  assert.deepEqual(pad.press("a"), []); // not shown yet
  const shown = pad.show();
  assert.deepEqual(shown.map((m) => [m[0], m[1]]), [[7, 0], [8, 0]]);
  assert.deepEqual(pad.show(), []);
  const [pressed] = pad.press("a");
  assert.equal(new DataView(pressed.buffer).getUint32(2, true), 0x1000);
  assert.deepEqual(pad.press("a"), []); // already down
  const [both] = pad.press("up");
  assert.equal(new DataView(both.buffer).getUint32(2, true), 0x1001);
  assert.deepEqual(pad.press("guide"), []);
  const [tilted] = pad.stick(1, -2);
  const v = new DataView(tilted.buffer);
  assert.deepEqual([v.getInt16(8, true), v.getInt16(10, true)], [32767, 32767]); // up is positive on the host
  const [released] = pad.release("a");
  assert.equal(new DataView(released.buffer).getUint32(2, true), 0x0001);
  assert.deepEqual(pad.hide().map((m) => [...m]), [[9, 0]]);
  pad.show();
  assert.equal(new DataView(pad.press("b")[0].buffer).getUint32(2, true), 0x2000); // nothing left held
});
