// Playing the recording on the page without a browser: the fetch the host's rewind reads, where
// a step back goes, the codecs named from initialisation segments as the engine writes them, and
// where playback goes on over a hole between the recording's chunks.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as rewind from "../../../assets/webrtc_viewer_rewind.js";

const box = (type, ...children) => {
  const body = children.flatMap((c) => [...c]);
  const size = 8 + body.length;
  return Uint8Array.from([size >>> 24, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff,
                          ...[...type].map((c) => c.charCodeAt(0)), ...body]);
};
const bytes = (...b) => Uint8Array.from(b);

test("fetch: 18 bytes, the epoch, the moment in 64 bits, the count, rendition and flags", () => {
  const m = rewind.fetch_message(9, 2 ** 32 * 3 + 77, 4, 0, 1);
  assert.equal(m.length, 18);
  const v = new DataView(m.buffer);
  assert.deepEqual([m[0], m[1], m[2]], [25, 1, 4]);
  assert.equal(v.getUint32(3, true), 9);
  assert.equal(v.getUint32(7, true), 77);
  assert.equal(v.getUint32(11, true), 3);
  assert.deepEqual([m[15], m[16], m[17]], [4, 0, 1]);
  assert.equal(new DataView(rewind.fetch_message(1, -5).buffer).getUint32(7, true), 0);
});

test("a step back: where it went, and nothing once live again", () => {
  const sent = [];
  const model = rewind.make_rewind_model((m) => sent.push(m));
  const state = new Uint8Array(70);
  const v = new DataView(state.buffer);
  state.set([0x8f, 1, 1, 3, 0, 30]);
  v.setUint32(6, 7, true);
  v.setUint32(10, 1e6, true);
  v.setUint32(18, 61e6, true);
  model.message(state);
  assert.equal(model.position, null);
  assert.equal(model.back(10), true);
  assert.deepEqual(model.position, { epoch: 7, at_us: 51e6 });
  model.live();
  assert.equal(model.position, null);
});

test("codecs: H.264 with its profile and level, with or without sound; nothing for an unknown picture", () => {
  const avcc = box("avcC", bytes(1, 0x64, 0x00, 0x1f, 0xff));
  const avc1 = box("avc1", new Uint8Array(78), avcc);
  const mp4a = box("mp4a", new Uint8Array(28), box("esds", new Uint8Array(20)));
  const opus = box("Opus", new Uint8Array(28));
  const init = (...entries) => box("moov", box("trak", box("stsd", new Uint8Array(8), ...entries)));
  const cases = [
    [init(avc1), ["avc1.64001f"]],
    [init(avc1, mp4a), ["avc1.64001f", "mp4a.40.2"]],
    [init(avc1, opus), ["avc1.64001f", "opus"]],
    [init(box("hvc1", new Uint8Array(78), box("hvcC", new Uint8Array(23)))), ["hvc1.1.6.L93.B0"]],
    [init(box("vp09", new Uint8Array(78))), null],
    [new Uint8Array(0), null],
    [bytes(0, 0, 0, 8, 0x61, 0x76, 0x63, 0x43), null], // an avcC cut short
  ];
  for (const [segment, want] of cases) assert.deepEqual(rewind.init_codecs(segment), want);
});

test("holes: stepped over from inside one, and from a range's end, reached or stalled short of it", () => {
  // A lone key frame's chunk ends short of the next chunk, whose frames came late: as a host
  // at 9 frames a second recorded them, and where the browser stopped before the hole.
  const ranges = [[4.12, 5.449], [5.508, 6.836], [6.917, 8.261], [9.2, 10.4]];
  const cases = [
    // t, stalled, where it goes on
    [5.0, false, null], // playing inside a range
    [4.5, true, null], // waiting for data far from the end: no hole to step over yet
    [5.369, false, null], // near the end but still playing
    [5.369, true, 5.508], // stalled two frames short of the end: on from the next range
    [5.276, true, 5.508], // a seek into the last frames before the hole, never done
    [5.42, false, 5.508], // at the end itself
    [5.47, false, 5.508], // inside the hole
    [8.3, true, null], // a hole of almost a second is the recording's own gap, kept
    [8.25, true, null],
    [10.0, true, null], // the last range: nothing after it yet
    [3.9, false, 4.12], // just before everything buffered
    [3.0, false, null],
  ];
  for (const [t, stalled, want] of cases) {
    assert.equal(rewind.hole_step(ranges, t, stalled), want, `${t} ${stalled}`);
  }
  assert.equal(rewind.hole_step([], 1, true), null);
});
