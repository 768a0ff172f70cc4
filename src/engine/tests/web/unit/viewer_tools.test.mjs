// The page's own coach tools without a browser: the bytes of its pointer, ink and mode messages
// as the engine's coach parser reads them, the tools the rights give, a long stroke cut into
// pieces that begin and end it, and the words for each answer to an ask.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as tools from "../../../assets/webrtc_viewer_tools.js";

const u16 = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);

// The engine's view of one ink message (type byte first): what its parser takes or rejects.
function parse_ink(m) {
  assert.equal(m[0], tools.ink_type);
  const b = m.subarray(1);
  if (b.length < 28 || b[0] === 0) return null;
  const count = b[20];
  if (count > 32 || b.length < 28 + 4 * count) return null;
  const points = [];
  for (let i = 0; i < count; ++i) points.push({ x: u16(b, 28 + 4 * i), y: u16(b, 30 + 4 * i) });
  if ((b[1] === 1 && count !== 1) || (b[1] === 2 && count !== 0) || b[1] >= 3) return null;
  return { kind: b[1], flags: b[2], style: b[3], stroke: u16(b, 4), offset: u16(b, 6), points };
}

test("normalize: the coach's 16-bit units across a picture", () => {
  const cases = [[960, 1920, 32768], [-1, 100, 0], [50, 0, 0], [100, 100, 65535],
                 [99.998, 100, 65534], [0.001, 100, 0], [0.002, 100, 1], [NaN, 100, 0]];
  for (const [v, size, want] of cases) assert.equal(tools.normalize(v, size), want, `${v}/${size}`);
});

test("messages: pointer 1+24 bytes, mode 1+4, ink 1+28+4 per point", () => {
  const p = tools.pointer_message(true, 0x1234, 500, 65535);
  assert.equal(p.length, 25);
  assert.deepEqual([...p.subarray(0, 9)], [27, 1, 1, 0x34, 0x12, 0xf4, 0x01, 0xff, 0xff]);
  assert.deepEqual([...p.subarray(9)], new Array(16).fill(0)); // generation, time, epoch unknown
  const hidden = tools.pointer_message(false, 7, 500, 600);
  assert.deepEqual([...hidden.subarray(2, 9)], [0, 7, 0, 0, 0, 0, 0]);
  assert.deepEqual([...tools.mode_message(tools.mode_tool)], [29, 1, 7, 0, 0]);
  assert.deepEqual([...tools.mode_message(tools.mode_seeing)], [29, 1, 1, 0, 0]);
  const ink = tools.ink_message({ flags: 3, stroke: 9, offset: 2, points: [{ x: 1, y: 2 }, { x: 3, y: 4 }] });
  assert.equal(ink.length, 1 + 28 + 8);
  assert.deepEqual(parse_ink(ink), { kind: 0, flags: 3, style: 0, stroke: 9, offset: 2,
                                     points: [{ x: 1, y: 2 }, { x: 3, y: 4 }] });
});

test("rights: which tools show, and the ask only without any", () => {
  const cases = [
    [undefined, { point: false, draw: false, ask: true }],
    [{ point: true, draw: false }, { point: true, draw: false, ask: false }],
    [{ point_draw: true }, { point: true, draw: true, ask: false }],
    [{ point: false, draw: true }, { point: false, draw: true, ask: false }],
    [{ point: "yes" }, { point: false, draw: false, ask: true }],
  ];
  for (const [permissions, want] of cases) assert.deepEqual(tools.coach_rights(permissions), want);
});

test("tools: nothing is sent without the right; losing it puts the tool down", () => {
  const sent = [];
  const t = tools.make_coach_tools((m) => sent.push(m));
  assert.equal(t.select("draw"), false);
  t.down({ x: 1, y: 1 });
  t.up();
  assert.equal(t.clear(), false);
  assert.equal(sent.length, 0);
  t.set_rights(tools.coach_rights({ point: true }));
  assert.equal(t.select("draw"), false);
  assert.equal(t.select("point"), true);
  t.move({ x: 10, y: 20 });
  assert.deepEqual(sent.map((m) => m[0]), [29, 27]);
  assert.equal(sent[0][2], tools.mode_tool);
  t.set_rights(tools.coach_rights({}));
  assert.equal(t.tool, "");
  // The pointer is hidden and the view says no tool is picked.
  assert.deepEqual(sent.slice(2).map((m) => [m[0], m[2]]), [[27, 0], [29, tools.mode_seeing]]);
});

test("tools: a long stroke goes in pieces of at most 32 points, begun once and ended once, each told as sent", () => {
  const sent = [];
  const mine = [];
  const t = tools.make_coach_tools((m) => sent.push(m), (ink) => mine.push(ink));
  t.set_rights(tools.coach_rights({ point_draw: true }));
  t.select("draw");
  sent.length = 0;
  const cases = [
    { what: "one tap", moves: 0, ticks: [], pieces: [[1, 3]] },
    { what: "70 points, no beat", moves: 69, ticks: [], pieces: [[32, 1], [32, 0], [6, 2]] },
    { what: "a beat after 5", moves: 9, ticks: [4], pieces: [[5, 1], [5, 2]] },
    { what: "exactly 32, the end alone", moves: 31, ticks: [], pieces: [[32, 1], [0, 2]] },
  ];
  let last_stroke = -1;
  for (const c of cases) {
    sent.length = 0;
    mine.length = 0;
    t.down({ x: 0, y: 0 });
    for (let i = 1; i <= c.moves; ++i) {
      t.move({ x: i, y: i });
      if (c.ticks.includes(i)) t.tick();
    }
    t.up();
    const pieces = sent.map(parse_ink);
    assert.ok(pieces.every(Boolean), c.what);
    assert.deepEqual(mine, pieces, c.what);
    assert.deepEqual(pieces.map((p) => [p.points.length, p.flags]), c.pieces, c.what);
    // Offsets run on without a gap, all in one stroke, a new one for each stroke.
    let offset = 0;
    for (const p of pieces) {
      assert.equal(p.offset, offset, c.what);
      offset += p.points.length;
      assert.equal(p.stroke, pieces[0].stroke, c.what);
    }
    assert.notEqual(pieces[0].stroke, last_stroke, c.what);
    last_stroke = pieces[0].stroke;
    assert.deepEqual(pieces.flatMap((p) => p.points).map((p) => p.x),
                     Array.from({ length: c.moves + 1 }, (_, i) => i), c.what);
  }
});

test("tools: a ping is one point, a clear none, each told as sent", () => {
  const sent = [];
  const mine = [];
  const t = tools.make_coach_tools((m) => sent.push(m), (ink) => mine.push(ink));
  t.set_rights(tools.coach_rights({ point: true }));
  t.select("ping");
  sent.length = 0;
  t.down({ x: 7, y: 8 });
  t.move({ x: 9, y: 9 });
  t.up();
  assert.equal(t.clear(), true);
  assert.deepEqual(sent.map(parse_ink).map((p) => [p.kind, p.points]),
                   [[1, [{ x: 7, y: 8 }]], [2, []]]);
  assert.deepEqual(mine, sent.map(parse_ink));
});

test("asking: the route's answers and the host's, in words", () => {
  const cases = [
    [202, { result: "pending" }, "pending", /waiting/],
    [200, { result: "applied" }, "granted", /can point/],
    [429, { result: "rate_limited", retry_ms: 10000 }, "rate_limited", /Try again in 10 s/],
    [429, { result: "rate_limited" }, "rate_limited", /10 s/],
    [403, { result: "not_allowed" }, "refused", /doesn't let you/],
    [409, { result: "not_admitted" }, "refused", /not in the stream/],
    [503, { result: "unavailable" }, "unavailable", /isn't available/],
    [0, null, "unavailable", /isn't available/],
  ];
  for (const [status, data, state, words] of cases) {
    const a = tools.ask_answer(status, data);
    assert.equal(a.state, state, `${status}`);
    assert.match(a.text, words, `${status}`);
  }
  assert.equal(tools.host_answer("none"), null);
  assert.equal(tools.host_answer(undefined), null);
  assert.deepEqual(["pending", "granted", "denied", "expired"].map((r) => tools.host_answer(r).state),
                   ["pending", "granted", "refused", "expired"]);
});
