// The page's rewind without a browser: the host's state read as the engine lays it out, the
// page's switches between live and the past as the host reads them, and what the bar says.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as rewind from "../../../assets/webrtc_viewer_rewind.js";

// The engine's state message: family, version, kind 1, then its fields; 70 bytes.
function state({ flags = 3, reason = 0, epoch = 7, start = 1e6, end = 61e6, floor = 0, length = 70 } = {}) {
  const m = new Uint8Array(length);
  const v = new DataView(m.buffer);
  m.set([0x8f, 1, 1, flags, reason, 30]);
  v.setUint32(6, epoch, true);
  const u64 = (at, n) => { v.setUint32(at, n % 2 ** 32, true); v.setUint32(at + 4, Math.floor(n / 2 ** 32), true); };
  u64(10, start);
  u64(18, end);
  u64(26, floor);
  return m;
}

// A position message as the engine's page message reader takes it.
function read_position(m) {
  const v = new DataView(m.buffer);
  return { family: m[0], version: m[1], kind: m[2], mode: m[3], speed: v.getUint16(4, true),
           epoch: v.getUint32(6, true),
           position_us: v.getUint32(10, true) + v.getUint32(14, true) * 2 ** 32,
           tag: v.getUint32(18, true), length: m.length };
}

test("the state reads as the engine writes it, and other bytes do not", () => {
  assert.deepEqual(rewind.read_state(state({ start: 2 ** 40 + 3, end: 2 ** 40 + 9, floor: 5 })),
                   { flags: 3, reason: 0, epoch: 7, range_start_us: 2 ** 40 + 3,
                     range_end_us: 2 ** 40 + 9, floor_us: 5 });
  assert.notEqual(rewind.read_state(state({ length: 66 })), null);
  const clip_status = state();
  clip_status[2] = 2;
  const unversioned = state();
  unversioned[1] = 0;
  for (const [name, bytes] of [["short", state({ length: 65 })], ["clip status", clip_status],
                               ["version 0", unversioned], ["empty", new Uint8Array(0)]]) {
    assert.equal(rewind.read_state(bytes), null, name);
  }
  assert.deepEqual([...rewind.state_request_message()], [25, 1, 5]);
});

test("back goes into the allowed past on the state's epoch, live comes back once", () => {
  const sent = [];
  const m = rewind.make_rewind_model((b) => sent.push(read_position(b)));
  assert.equal(m.back(10), false); // nothing known yet
  assert.equal(m.message(state({ start: 1e6, end: 61e6, floor: 55e6 })), true);
  assert.deepEqual(m.view(), { shown: true, text: "Live · 6 s to rewind", rewinding: false,
                               may_rewind: true });
  // Ten seconds back would land before the guest joined: the floor holds it.
  assert.equal(m.back(10), true);
  assert.deepEqual(sent.pop(), { family: 25, version: 1, kind: 1, mode: 1, speed: 100, epoch: 7,
                                 position_us: 55e6, tag: 0, length: 22 });
  assert.equal(m.view().rewinding, true);
  assert.equal(m.live(), true);
  assert.equal(sent.pop().mode, 0);
  assert.equal(m.live(), false);
  assert.equal(sent.length, 0);
  // Far from the floor the step is the whole ten seconds, in 64-bit time.
  m.message(state({ start: 2 ** 33, end: 2 ** 33 + 60e6 }));
  m.back(10);
  assert.equal(sent.pop().position_us, 2 ** 33 + 50e6);
});

test("a new recording or a lost right ends the rewind, and the bar says why", () => {
  const m = rewind.make_rewind_model(() => {});
  m.message(state());
  m.back(5);
  m.message(state({ epoch: 8 }));
  assert.equal(m.view().rewinding, false);
  const cases = [
    [{ flags: 1 }, "The host doesn't let you rewind."],
    [{ flags: 0, reason: 2 }, "Rewind is paused for a private app."],
    [{ flags: 0, reason: 1 }, "Rewind is off on this host."],
    [{ flags: 3, reason: 0, end: 1e6 }, "Live · 0 s to rewind"],
  ];
  for (const [fields, text] of cases) {
    m.message(state());
    m.back(5);
    m.message(state(fields));
    assert.deepEqual([m.view().text, m.view().rewinding], [text, false], JSON.stringify(fields));
    assert.equal(m.back(5), false);
  }
  // The host's clip status is the rewind's too, and changes nothing.
  const clip_status = state();
  clip_status[2] = 2;
  assert.equal(m.message(clip_status), true);
  assert.equal(m.message(Uint8Array.of(0x90, 1)), false);
});
