// The coach's marks on the page without a browser: the messages read as the engine lays them
// out, what is rejected, where a mark lands in a letterboxed picture, and how marks come and go.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as coach from "../../../assets/webrtc_viewer_coach.js";

// Little-endian fields in order, as the engine's coach encoder writes them.
function bytes(fields) {
  const out = [];
  for (const [size, value] of fields) {
    if (size === "s") out.push(...new TextEncoder().encode(value));
    else for (let i = 0; i < size; ++i) out.push(Number((BigInt(value) >> BigInt(8 * i)) & 0xffn));
  }
  return Uint8Array.from(out);
}
const with_code = (code, body) => Uint8Array.of(code, ...body);

function roster({ you = 2, hold = 40, entries = [] } = {}) {
  const head = [[1, 1], [1, 0], [1, you], [1, entries.length], [2, hold], [2, 0], [4, 9]];
  const rest = entries.flatMap((e) => [[1, e.id], [1, e.colour], [1, e.rights ?? 7], [1, e.role ?? 3],
                                       [1, new TextEncoder().encode(e.name).length], ["s", e.name]]);
  return bytes([...head, ...rest]);
}
function pointers(entries, generation = 3) {
  return bytes([[1, 1], [1, entries.length], [2, 0], [4, generation],
                ...entries.flatMap((e) => [[1, e.id], [1, e.flags ?? 1], [2, 1], [2, e.x], [2, e.y],
                                           [8, e.time ?? 0]])]);
}
function ink({ kind = 0, flags = 0, style = 0, stroke = 1, owner = 1, age = 0, points = [] }) {
  return bytes([[1, 1], [1, kind], [1, flags], [1, style], [2, stroke], [2, 0], [1, owner],
                [1, points.length], [2, age], [4, 0], [8, 0],
                ...points.flatMap(([x, y]) => [[2, x], [2, y]])]);
}
const clear = (who) => Uint8Array.of(1, who, 0, 0);

test("messages read as the engine writes them", () => {
  const r = coach.read_roster(roster({ entries: [{ id: 0, colour: 0, name: "Host" },
                                                 { id: 2, colour: 3, name: "Zoë" }] }));
  assert.deepEqual(r, { flags: 0, you: 2, hold_ms: 4000, seq: 9, entries: [
    { id: 0, colour: 0, rights: 7, role: 3, name: "Host" },
    { id: 2, colour: 3, rights: 7, role: 3, name: "Zoë" }] });
  assert.deepEqual(coach.read_pointers(pointers([{ id: 4, flags: 17, x: 65535, y: 1, time: 2 ** 40 + 5 }])),
                   { generation: 3, entries: [{ id: 4, flags: 17, seq: 1, x: 65535, y: 1, time: 2 ** 40 + 5 }] });
  const i = coach.read_ink(ink({ kind: 0, flags: 3, style: 2, stroke: 513, owner: 6, age: 12,
                                 points: [[10, 20], [30, 40]] }));
  assert.equal(i.stroke, 513);
  assert.equal(i.owner, 6);
  assert.equal(i.age_ms, 1200);
  assert.deepEqual(i.points, [{ x: 10, y: 20 }, { x: 30, y: 40 }]);
  assert.deepEqual(coach.read_clear(clear(255)), { who: 255, reason: 0, rewind: 0 });
});

test("malformed coach bytes are rejected", () => {
  const good_roster = roster({ entries: [{ id: 1, colour: 1, name: "Ada" }] });
  const long_name = roster({ entries: [{ id: 1, colour: 1, name: "x".repeat(33) }] });
  const cases = [
    ["roster cut in its name", coach.read_roster, good_roster.subarray(0, good_roster.length - 1)],
    ["roster with version 0", coach.read_roster, Uint8Array.of(0, ...good_roster.subarray(1))],
    ["roster of 33 entries", coach.read_roster, Uint8Array.of(1, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0)],
    ["roster name over 32 bytes", coach.read_roster, long_name],
    ["pointers without entries", coach.read_pointers, pointers([])],
    ["pointers cut", coach.read_pointers, pointers([{ id: 1, x: 0, y: 0 }]).subarray(0, 23)],
    ["pointers of 17", coach.read_pointers,
     pointers(Array.from({ length: 17 }, (_, id) => ({ id, x: 0, y: 0 })))],
    ["ink short of its points", coach.read_ink, ink({ points: [[1, 1]] }).subarray(0, 27)],
    ["ink of 33 points", coach.read_ink, ink({ points: Array.from({ length: 33 }, () => [1, 1]) })],
    ["clear of 3 bytes", coach.read_clear, Uint8Array.of(1, 255, 0)],
    ["empty", coach.read_pointers, new Uint8Array(0)],
  ];
  for (const [name, read, input] of cases) assert.equal(read(input), null, name);
});

test("coach points land in the shown picture, bars left out", () => {
  // A 1280×720 picture in a 1000×1000 box: bars of 218.75 above and below.
  const box = { left: 10, top: 20, width: 1000, height: 1000 };
  const near = (p, x, y) => assert.ok(Math.abs(p.x - x) < 0.02 && Math.abs(p.y - y) < 0.02,
                                      JSON.stringify(p));
  near(coach.coach_point(0, 0, box, 1280, 720), 10 + 0.5 / 65536 * 1000, 20 + 218.75);
  near(coach.coach_point(65535, 65535, box, 1280, 720), 1010, 20 + 218.75 + 562.5);
  near(coach.coach_point(32768, 32768, box, 1280, 720), 510, 520);
  // A tall picture in a wide box: bars at the sides.
  near(coach.coach_point(32768, 0, { left: 0, top: 0, width: 1600, height: 900 }, 720, 1280),
       800, 0);
  assert.equal(coach.coach_point(0, 0, box, 0, 720), null);
  assert.equal(coach.coach_point(0, 0, { left: 0, top: 0, width: 0, height: 10 }, 1280, 720), null);
});

test("strokes build from pieces, split at gaps, fade after the hold and clear by owner", () => {
  const m = coach.make_coach_model();
  const feed = (code, body, now) => assert.equal(m.message(with_code(code, body), now), true);
  feed(coach.roster_code, roster({ hold: 20, entries: [{ id: 1, colour: 2, name: "A" },
                                                       { id: 3, colour: 4, name: "B" }] }), 0);
  feed(coach.ink_code, ink({ owner: 1, stroke: 7, flags: 1, style: 2, points: [[1, 1], [2, 2]] }), 0);
  feed(coach.ink_code, ink({ owner: 1, stroke: 7, flags: 8, points: [[5, 5]] }), 10);
  feed(coach.ink_code, ink({ owner: 3, stroke: 7, flags: 3, points: [[9, 9]] }), 10);
  let scene = m.scene(20);
  assert.equal(scene.strokes.length, 2);
  assert.deepEqual(scene.strokes[0], { colour: coach.colours[2], width: 9,
                                       runs: [[{ x: 1, y: 1 }, { x: 2, y: 2 }], [{ x: 5, y: 5 }]] });
  // Owner 3's stroke ended at 10 and the hold is 2 s; owner 1's has not ended.
  scene = m.scene(2010);
  assert.deepEqual(scene.strokes.map((s) => s.colour), [coach.colours[2]]);
  feed(coach.clear_code, clear(3), 2020);
  assert.equal(m.scene(2030).strokes.length, 1);
  feed(coach.clear_code, clear(255), 2040);
  assert.equal(m.scene(2050).strokes.length, 0);
  // A replayed finished stroke counts its age.
  feed(coach.ink_code, ink({ owner: 1, stroke: 8, flags: 3, age: 15, points: [[1, 1]] }), 3000);
  assert.equal(m.scene(3400).strokes.length, 1);
  assert.equal(m.scene(3500).strokes.length, 0);
  assert.equal(m.scene(3500).moving, false);
});

// The host passes nobody's own marks back: the page shows its own under its own id and colour,
// beside the others', until its own clear, which leaves the others' alone.
test("the page's own marks show as the others' do, until its own clear", () => {
  const m = coach.make_coach_model();
  m.message(with_code(coach.roster_code, roster({ you: 2, hold: 0, entries: [{ id: 2, colour: 5, name: "Me" },
                                                                             { id: 3, colour: 4, name: "B" }] })), 0);
  m.message(with_code(coach.ink_code, ink({ owner: 3, stroke: 1, flags: 3, points: [[9, 9]] })), 0);
  m.own({ kind: 0, flags: 1, style: 0, stroke: 1, offset: 0, points: [{ x: 1, y: 1 }] }, 10);
  m.own({ kind: 0, flags: 2, style: 0, stroke: 1, offset: 1, points: [{ x: 2, y: 2 }] }, 20);
  m.own({ kind: 1, flags: 0, style: 0, stroke: 0, offset: 0, points: [{ x: 7, y: 7 }] }, 30);
  let scene = m.scene(40);
  assert.deepEqual(scene.strokes.map((s) => [s.colour, s.runs]),
                   [[coach.colours[4], [[{ x: 9, y: 9 }]]], [coach.colours[5], [[{ x: 1, y: 1 }, { x: 2, y: 2 }]]]]);
  assert.deepEqual(scene.pings.map((p) => [p.colour, p.point]), [[coach.colours[5], { x: 7, y: 7 }]]);
  // A replay of its own stroke (the page rejoined) replaces it rather than doubling it.
  m.message(with_code(coach.ink_code, ink({ owner: 2, stroke: 1, flags: 3, points: [[1, 1], [2, 2]] })), 50);
  assert.equal(m.scene(60).strokes.length, 2);
  m.own({ kind: 2, flags: 0, style: 0, stroke: 0, offset: 0, points: [] }, 70);
  scene = m.scene(80);
  assert.deepEqual(scene.strokes.map((s) => s.colour), [coach.colours[4]]);
  assert.deepEqual(scene.pings, []);
});

test("a still scene needs no more frames: kept marks stay, a ping fades", () => {
  const m = coach.make_coach_model();
  m.message(with_code(coach.roster_code, roster({ hold: 0 })), 0);
  m.message(with_code(coach.ink_code, ink({ flags: 3, points: [[1, 1]] })), 0);
  assert.deepEqual([m.scene(60000).strokes.length, m.scene(60000).moving], [1, false]);
  m.message(with_code(coach.ink_code, ink({ kind: 1, points: [[7, 7]] })), 60000);
  const scene = m.scene(60750);
  assert.equal(scene.moving, true);
  assert.deepEqual(scene.pings, [{ colour: coach.colours[0], point: { x: 7, y: 7 }, fade: 0.5 }]);
  assert.deepEqual([m.scene(61500).pings.length, m.scene(61500).moving], [0, false]);
});

test("pointers show the others' shown ones only, and other messages are not the coach's", () => {
  const m = coach.make_coach_model();
  m.message(with_code(coach.roster_code, roster({ you: 2, entries: [{ id: 5, colour: 1, name: "C" }] })), 0);
  m.message(with_code(coach.pointers_code, pointers([
    { id: 2, x: 1, y: 1 }, { id: 5, flags: 1 | 16, x: 100, y: 200 }, { id: 6, flags: 0, x: 1, y: 1 },
    { id: 0, flags: 1 | 8, x: 3, y: 3 }])), 0);
  assert.deepEqual(m.scene(10).pointers,
                   [{ id: 5, x: 100, y: 200, idle: true, at: 0, colour: coach.colours[1] }]);
  assert.deepEqual(m.scene(3000).pointers, []);
  // A bad message of the coach is still the coach's, and changes nothing.
  assert.equal(m.message(Uint8Array.of(coach.pointers_code, 1), 0), true);
  for (const other of [[0x8c, 1], [141, 1, 1], [0x94], []]) {
    assert.equal(m.message(Uint8Array.from(other), 0), false, JSON.stringify(other));
  }
});
