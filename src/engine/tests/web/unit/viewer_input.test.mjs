// The viewer page's input without a browser: the bytes of each message as the host's input
// codec reads them, where a pointer lands in the picture, what a look at the gamepads sends,
// and which messages the guest's rights let through on which channel.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as state from "../../../assets/webrtc_viewer_state.js";
import * as pads from "../../../assets/webrtc_viewer_gamepad.js";

const hex = (bytes) => Buffer.from(bytes).toString("hex");

test("keyboard, mouse and page messages have the host's layouts", () => {
  const cases = [
    ["key down", state.key_message("KeyA", true), "010104" + "4b657941"],
    ["key up", state.key_message("ShiftLeft", false), "010009" + "53686966744c656674"],
    ["pointer", state.pointer_message(640, 359, 1280, 720), "03" + "8002" + "6701" + "0005" + "d002"],
    ["left button", state.button_message(0, true), "040101"],
    ["right button up", state.button_message(2, false), "040003"],
    ["forward button", state.button_message(4, true), "040105"],
    ["wheel a notch down", state.wheel_messages(0, 100, 0)[0], "0588ff"],
    ["wheel a line right", state.wheel_messages(3, 0, 1)[0], "067800"],
    ["capabilities", state.capabilities_message(0x280), "1601000080020000"],
    ["hidden", state.visibility_message(false), "0c00"],
    ["visible", state.visibility_message(true), "0c01"],
    ["viewport", state.viewport_message(640, 360.2, 2), "0b0005d002"],
    ["viewport too large for the wire", state.viewport_message(70000, 1), "0bffff0100"],
  ];
  for (const [name, got, want] of cases) assert.equal(hex(got), want, name);

  // What the host could not carry is not made at all.
  for (const code of ["", "Unidentified".repeat(3), "Kéy", 7, undefined]) {
    assert.equal(state.key_message(code, true), null, String(code));
  }
  assert.equal(state.button_message(5, true), null);
  assert.equal(state.viewport_message(0, 360), null, "an element not laid out");
  assert.equal(state.viewport_message(NaN, 360), null);
  assert.deepEqual(state.wheel_messages(0, 0, 0), []);
  // Both wheels of one event, and a delta too large for the wire held at its end.
  assert.deepEqual(state.wheel_messages(-10, 1e9, 0).map(hex), ["050080", "06f4ff"]);
});

test("a point of the element lands in the picture's own pixels", () => {
  const box = { left: 10, top: 20, width: 800, height: 600 }; // 4:3 element, 16:9 picture: bars above and below
  const cases = [
    ["centre", [410, 320], { x: 640, y: 360 }],
    ["top left of the picture", [10, 95], { x: 0, y: 0 }],
    ["on the bar above", [200, 25], { x: 304, y: 0 }],
    ["past the right edge", [900, 320], { x: 1279, y: 360 }],
    ["bottom edge itself", [410, 545], { x: 640, y: 719 }],
  ];
  for (const [name, [x, y], want] of cases) {
    assert.deepEqual(state.picture_point(x, y, box, 1280, 720), want, name);
  }
  assert.equal(state.picture_point(1, 1, box, 0, 0), null, "no frame yet");
  assert.equal(state.picture_point(1, 1, { left: 0, top: 0, width: 0, height: 0 }, 1280, 720), null);
});

const pad = (index, { pressed = [], values = {}, axes = [0, 0, 0, 0] } = {}) => ({
  index, connected: true, mapping: "standard", axes,
  buttons: Array.from({ length: 17 }, (_, i) => ({
    pressed: pressed.includes(i), value: values[i] ?? (pressed.includes(i) ? 1 : 0),
  })),
});

test("a gamepad's state has the host's buttons, triggers and sticks", () => {
  const state_of = (p) => hex(pads.gamepad_state(p.index, p));
  // A, back, pad left; the guide button is never sent.
  assert.equal(state_of(pad(0, { pressed: [0, 8, 14, 16] })), "0800" + "24100000" + "0000" + "0000000000000000");
  // Triggers are analogue; up on the left stick and right on the right one are positive.
  assert.equal(state_of(pad(1, { values: { 6: 0.5, 7: 1 }, axes: [-1, -1, 1, 0.5] })),
               "0801" + "00000000" + "80ff" + "0180" + "ff7f" + "ff7f" + "01c0");
  // Out-of-range and missing values stay on the wire's scale.
  assert.equal(state_of({ index: 2, buttons: [], axes: [NaN, 3] }),
               "0802" + "00000000" + "0000" + "0000" + "0180" + "0000" + "0000");
});

test("a look at the pads sends arrivals, changes and removals only", () => {
  const known = new Map();
  const look = (list) => pads.gamepad_changes(known, list).map((m) => hex(m.slice(0, 6)));
  assert.deepEqual(look([pad(0)]), ["0700", "080000000000"]);
  assert.deepEqual(look([pad(0)]), [], "nothing changed");
  assert.deepEqual(look([pad(0, { pressed: [0] })]), ["080000100000"]);
  // A fifth pad has no slot on the host; a disconnected entry counts as gone.
  assert.deepEqual(look([pad(0, { pressed: [0] }), pad(4)]), []);
  assert.deepEqual(look([{ ...pad(0), connected: false }, null]), ["0900"]);
  assert.deepEqual(look([pad(0)]), ["0700", "080000000000"], "the same pad arrives again");
});

test("the poller sends nothing without the right and the pads arrive again once it comes", async () => {
  const sent = [];
  let allowed = false;
  const stop = pads.start_gamepads((m) => sent.push(hex(m.slice(0, 2))), () => allowed, () => [pad(0)]);
  const wait = () => new Promise((r) => setTimeout(r, 40));
  await wait();
  assert.deepEqual(sent, []);
  allowed = true;
  await wait();
  assert.deepEqual(sent, ["0700", "0800"]);
  allowed = false;
  await wait();
  allowed = true;
  await wait();
  stop();
  assert.deepEqual(sent, ["0700", "0800", "0700", "0800"]);
  // A browser that refuses to list pads sends nothing and keeps polling.
  const none = pads.start_gamepads(() => assert.fail("sent"), () => true, () => { throw new Error("no"); });
  await wait();
  none();
});

function channel(ready = "open") {
  return { readyState: ready, sent: [], send(m) { this.sent.push(hex(m)); } };
}

test("the rights decide what is sent and the kind decides the channel", () => {
  const sender = state.make_input_sender();
  const reliable = channel();
  const fast = channel();
  sender.attach({ reliable, fast });
  const key = state.key_message("KeyA", true);
  const move = state.pointer_message(1, 2, 10, 10);
  const stick = pads.gamepad_arrival(0);

  // A watcher sends page messages only.
  assert.equal(sender.send("keyboard", key), false);
  assert.equal(sender.send("mouse", move, true), false);
  assert.equal(sender.send("gamepad", stick), false);
  assert.equal(sender.send("control", state.visibility_message(true)), true);

  const rows = [
    [{ keyboard: true }, { keyboard: true, mouse: false, gamepad: false }],
    [{ keyboard_as_controller: true }, { keyboard: true, mouse: false, gamepad: false }],
    [{ mouse: true, gamepad: true }, { keyboard: false, mouse: true, gamepad: true }],
    [{ keyboard: "yes", mouse: 1 }, { keyboard: false, mouse: false, gamepad: false }],
  ];
  for (const [permissions, want] of rows) {
    assert.deepEqual(state.input_rights(permissions), want, JSON.stringify(permissions));
  }

  sender.set_rights({ keyboard: true, mouse: true, gamepad: true });
  assert.equal(sender.send("keyboard", key), true);
  assert.equal(sender.send("mouse", move, true), true);
  assert.equal(sender.send("gamepad", stick), true);
  assert.deepEqual(fast.sent, [hex(move)]);
  assert.deepEqual(reliable.sent, ["0c01", hex(key), hex(stick)]);

  // A fast message waits for no fast channel; nothing goes on a closed reliable one, and a
  // send that throws is a message not sent.
  fast.readyState = "connecting";
  sender.send("mouse", move, true);
  assert.equal(reliable.sent.at(-1), hex(move));
  reliable.readyState = "closed";
  assert.equal(sender.send("keyboard", key), false);
  sender.attach({ reliable: { readyState: "open", send() { throw new Error("closing"); } }, fast: null });
  assert.equal(sender.send("keyboard", key), false);
  assert.equal(sender.send("keyboard", null), false);
});
