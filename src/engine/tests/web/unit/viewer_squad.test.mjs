// The people in the stream and the owner's tools without a browser: roster entries with their
// roles, colours and rights, the owner told apart, the host's guest list as the owner's panel
// shows it, and the owner routes' requests for each action.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as squad from "../../../assets/webrtc_viewer_squad.js";
import * as tools from "../../../assets/webrtc_viewer_tools.js";
import { colours } from "../../../assets/webrtc_viewer_coach.js";

const roster = (you, entries) => ({ you, entries });

test("people: the host first, roles and colours from the roster, the page's own entry marked", () => {
  const shown = squad.people(roster(5, [
    { id: 5, colour: 2, rights: 1 | 2, role: 3, name: "Ivy" },
    { id: 2, colour: 9, rights: 8, role: 1, name: "Olga" },
    { id: 0, colour: 0, rights: 3, role: 0, name: "" },
    { id: 3, colour: 1, rights: 0, role: 7, name: "Rae" },
  ]));
  assert.deepEqual(shown.map((p) => [p.id, p.name, p.role, p.colour, p.you]), [
    [0, "Host", "Host", colours[0], false],
    [2, "Olga", "Owner", colours[1], false], // colour index 9 & 7
    [3, "Rae", "Guest", colours[1], false], // an unknown role shows as a guest
    [5, "Ivy", "Guest", colours[2], true],
  ]);
  assert.deepEqual(shown.map((p) => [p.point, p.draw, p.asks_draw]),
                   [[true, true, false], [false, false, true], [false, false, false], [true, true, false]]);
  for (const nothing of [null, undefined, {}, { entries: 3 }]) assert.deepEqual(squad.people(nothing), []);
});

test("the owner: only the page's own entry with the owner's role", () => {
  const cases = [
    [roster(2, [{ id: 2, role: 1 }]), true],
    [roster(2, [{ id: 2, role: 3 }, { id: 4, role: 1 }]), false],
    [roster(9, [{ id: 2, role: 1 }]), false],
    [null, false],
  ];
  for (const [r, want] of cases) assert.equal(squad.is_owner(r), want, JSON.stringify(r));
});

const id = (n) => String(n).repeat(32).slice(0, 32);

test("the owner's panel: waiting guests first, the owner and ended guests left out, odd entries skipped", () => {
  const list = { guests: [
    { id: id(1), name: "Ivy", state: "admitted", granted: { gamepad: true, point_draw: false },
      permissions: { gamepad: false } },
    { id: id(2), name: "Rae", state: "pending", permissions: { mouse: true } },
    { id: id(3), name: "Olga", state: "admitted", owner: true },
    { id: id(4), name: "Gone", state: "ended" },
    { id: "../../api/app/token", name: "Bad", state: "pending" },
    { id: id(5), state: "pending" },
    null,
  ] };
  const rows = tools.owner_rows(list);
  assert.deepEqual(rows.map((r) => [r.name, r.waiting]), [["Rae", true], ["Ivy", false]]);
  // What the host granted, not what the guest switched off meanwhile.
  assert.deepEqual(rows[1].rights, { gamepad: true, keyboard: false, mouse: false, point_draw: false });
  assert.deepEqual(rows[0].rights, { gamepad: false, keyboard: false, mouse: true, point_draw: false });
  for (const nothing of [null, {}, { guests: "x" }]) assert.deepEqual(tools.owner_rows(nothing), []);
});

test("the owner's requests: through the owner routes, for a proper guest id only", () => {
  const path = `_owner/api/tallowfen/guests/${id(7)}`;
  assert.deepEqual(tools.owner_request("allow", id(7)), { method: "POST", path, body: { action: "allow" } });
  assert.deepEqual(tools.owner_request("deny", id(7)), { method: "POST", path, body: { action: "deny" } });
  assert.deepEqual(tools.owner_request("rights", id(7), { gamepad: true, mouse: false, point_draw: true, extra: true, keyboard: "x" }),
                   { method: "POST", path, body: { action: "set_permissions",
                                                   permissions: { gamepad: true, mouse: false, point_draw: true } } });
  assert.equal(tools.owner_request("kick", id(7)), null);
  assert.equal(tools.owner_request("rights", id(7)), null);
  assert.equal(tools.owner_request("allow", "../app/token"), null);
  assert.deepEqual(tools.owner_list_request(), { method: "GET", path: "_owner/api/tallowfen/guests" });
});
