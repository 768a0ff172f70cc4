// Clips on the page without a browser: the request and cancel bytes as the engine's rewind
// parser reads them, the host's state and clip status, media pieces cut as the engine cuts them
// and gathered again, and a delivered clip handed on once both its file and its ready status came
// and the file is whole; the page says it saved the clip only once its save went.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as clips from "../../../assets/webrtc_viewer_clips.js";

function fields(list) {
  const out = [];
  for (const [size, value] of list) {
    for (let i = 0; i < size; ++i) out.push(Number((BigInt(value) >> BigInt(8 * i)) & 0xffn));
  }
  return Uint8Array.from(out);
}
const state = ({ flags = 0x07, clip_max = 30, epoch = 4, start = 1_000_000, end = 61_000_000 } = {}) =>
  Uint8Array.from([...fields([[1, 0x8f], [1, 1], [1, 1], [1, flags], [1, 0], [1, clip_max], [4, epoch],
                              [8, start], [8, end], [8, 0]]), ...new Array(36).fill(0)]);
const status = (s, tag, bytes = 0, id = new Array(16).fill(0), duration_ms = 0) =>
  Uint8Array.from([...fields([[1, 0x8f], [1, 1], [1, 2], [1, s], [2, tag], [4, bytes], [4, duration_ms], [4, 0]]),
                   ...id, ...new Array(8).fill(0)]);
// An MP4 file's first box, its file type, then filler.
const mp4 = (size) => {
  const out = Uint8Array.from({ length: size }, (_, i) => i & 0xff);
  out.set([0, 0, 0, 24, 0x66, 0x74, 0x79, 0x70]);
  return out;
};
// The engine's make_pieces: 65,500 bytes a piece, at least one.
function pieces(kind, seq, payload) {
  const n = Math.max(1, Math.ceil(payload.length / 65500));
  const out = [];
  for (let i = 0; i < n; ++i) {
    const head = fields([[1, kind], [1, 2], [2, i], [2, n], [2, 0], [4, seq], [4, 4], [8, 5], [4, 6],
                         [1, 0], [1, 0], [2, 0], [4, 1]]);
    const slice = payload.subarray(i * 65500, (i + 1) * 65500);
    const piece = new Uint8Array(head.length + slice.length);
    piece.set(head);
    piece.set(slice, head.length);
    out.push(piece);
  }
  return out;
}

test("messages: a clip request of 26 bytes and a cancel of 5, as the engine reads them", () => {
  const m = clips.clip_request_message(0x0102, 7, 2 ** 33 + 5, 2 ** 33 + 9);
  assert.equal(m.length, 26);
  assert.deepEqual([...m.subarray(0, 10)], [25, 1, 2, 0, 2, 1, 7, 0, 0, 0]);
  assert.deepEqual([...m.subarray(10, 18)], [5, 0, 0, 0, 2, 0, 0, 0]);
  assert.deepEqual([...m.subarray(18, 26)], [9, 0, 0, 0, 2, 0, 0, 0]);
  assert.deepEqual([...clips.clip_cancel_message(0x0304)], [25, 1, 3, 4, 3]);
});

test("the host's messages: state and status read, everything else refused", () => {
  assert.deepEqual(clips.read_clip_state(state({ flags: 0x0c, clip_max: 20 })),
                   { may_clip: true, needs_approval: true, clip_max_seconds: 20, epoch: 4,
                     range_start_us: 1_000_000, range_end_us: 61_000_000 });
  assert.equal(clips.read_clip_state(state().subarray(0, 65)), null);
  assert.deepEqual(clips.read_clip_status(status(2, 9, 1234)), { status: 2, tag: 9, bytes: 1234, duration_ms: 0, id: "" });
  const id = Array.from({ length: 16 }, (_, i) => i * 17);
  assert.deepEqual(clips.read_clip_status(status(2, 9, 1234, id, 4500)),
                   { status: 2, tag: 9, bytes: 1234, duration_ms: 4500, id: "00112233445566778899aabbccddeeff" });
  const cases = [status(2, 9).subarray(0, 41), Uint8Array.of(0x8f, 0, 2, ...new Array(39).fill(0)), state()];
  for (const bytes of cases) assert.equal(clips.read_clip_status(bytes), null);
  for (const bad of [new Uint8Array(35), Uint8Array.of(3, 1, ...new Array(34).fill(0)),
                     Uint8Array.of(4, 2, ...new Array(34).fill(0)),
                     fields([[1, 3], [1, 2], [2, 1], [2, 1], ...new Array(16).fill([2, 0])])]) {
    assert.equal(clips.read_piece(bad), null);
  }
});

test("pieces: a payload of each size comes back whole; a piece out of turn starts over", () => {
  for (const size of [0, 1, 65500, 65501, 200000]) {
    const payload = Uint8Array.from({ length: size }, (_, i) => i % 251);
    const a = clips.make_assembler();
    const got = pieces(3, 8, payload).map((p) => a.add(clips.read_piece(p)));
    assert.ok(got.slice(0, -1).every((g) => g === null), `${size}`);
    assert.equal(got.at(-1).seq, 8);
    assert.deepEqual(got.at(-1).data, payload, `${size}`);
  }
  const a = clips.make_assembler();
  const three = pieces(3, 8, new Uint8Array(140000));
  assert.equal(a.add(clips.read_piece(three[0])), null);
  assert.equal(a.add(clips.read_piece(three[2])), null); // the middle one lost
  assert.equal(a.add(clips.read_piece(three[1])), null);
});

test("asking: the last seconds within what the host allows, one request at a time", () => {
  const sent = [];
  const c = clips.make_clips((m) => sent.push(m), () => {});
  assert.equal(c.ask(30), false); // no state yet
  c.message(state({ flags: 0x03 }));
  assert.equal(c.may_clip, false);
  c.message(state({ clip_max: 20 }));
  assert.equal(c.ask(30, 0), true);
  const v = new DataView(sent[0].buffer);
  assert.equal(v.getUint32(6, true), 4);
  assert.equal(v.getUint32(10, true), 41_000_000); // 20 s before the newest moment
  assert.equal(v.getUint32(18, true), 61_000_000);
  assert.equal(c.ask(30), false); // the first still waits
  c.message(status(clips.clip_status.denied, 1));
  assert.match(c.words(), /said no/);
  assert.equal(c.ask(30), true);
  assert.equal(new DataView(sent[1].buffer).getUint16(4, true), 2);
});

test("a delivered clip: handed on once its file and its ready status both came, in either order", () => {
  const id = Array.from({ length: 16 }, (_, i) => 0xa0 + i);
  for (const file_first of [true, false]) {
    const delivered = [];
    const c = clips.make_clips(() => {}, (file) => delivered.push(file));
    c.message(state());
    c.ask(10, Date.UTC(2027, 0, 3, 22, 0, 0));
    const payload = mp4(70000);
    const file = () => pieces(3, 1, payload).forEach((p) => assert.equal(c.piece(p), true));
    assert.equal(c.message(status(clips.clip_status.allowed, 1)), true);
    assert.match(c.words(), /Making/);
    if (file_first) file();
    assert.equal(delivered.length, 0);
    c.message(status(clips.clip_status.ready, 1, payload.length, id, 9500));
    if (!file_first) file();
    assert.equal(delivered.length, 1, `file first: ${file_first}`);
    assert.deepEqual(delivered[0].bytes, payload);
    assert.equal(delivered[0].name, "kestrove-clip-2027-01-03T22-00-00-000Z.mp4");
    assert.equal(delivered[0].id, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    assert.equal(delivered[0].duration_ms, 9500);
    // Nothing is said to be saved before the page's save went.
    assert.equal(c.words(), "Clip ready.");
    c.saved("");
    assert.equal(c.words(), "Clip saved.");
  }
  // Another request's file is not this one's.
  const delivered = [];
  const c = clips.make_clips(() => {}, (file) => delivered.push(file));
  c.message(state());
  c.ask(10);
  pieces(3, 5, mp4(10)).forEach((p) => c.piece(p));
  c.message(status(clips.clip_status.ready, 1, 10));
  assert.equal(delivered.length, 0);
});

test("a delivered clip that is not whole, or whose save failed, is said so and never saved", () => {
  const cases = [
    // [file, size the status says, words]
    [mp4(70000), 70001, "The clip arrived incomplete; ask again."],
    [mp4(70000).subarray(0, 65500), 70000, "The clip arrived incomplete; ask again."],
    [new Uint8Array(70000), 70000, "The clip arrived incomplete; ask again."],
  ];
  for (const [payload, size, words] of cases) {
    const delivered = [];
    const c = clips.make_clips(() => {}, (file) => delivered.push(file));
    c.message(state());
    c.ask(10);
    c.message(status(clips.clip_status.ready, 1, size));
    pieces(3, 1, payload).forEach((p) => c.piece(p));
    assert.equal(delivered.length, 0, `${payload.length} of ${size}`);
    c.saved("");
    assert.equal(c.words(), words);
    assert.equal(c.ask(10), true); // asked again
  }
  const c = clips.make_clips(() => {}, () => {});
  c.message(state());
  c.ask(10);
  c.message(status(clips.clip_status.ready, 1, 100));
  pieces(3, 1, mp4(100)).forEach((p) => c.piece(p));
  c.saved("the browser refused the download");
  assert.equal(c.words(), "The clip couldn't be saved (the browser refused the download).");
});
