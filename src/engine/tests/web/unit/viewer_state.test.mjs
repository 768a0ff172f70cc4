// The viewer page's address and calls, without a browser: both forms of address the built
// programs hand out (an invite link's fragment, the desktop app's join window), the guest
// routes' calls against a scripted fetch, and the name field kept to what the host keeps.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as state from "../../../assets/webrtc_viewer_state.js";

const guest = "0123456789abcdef0123456789abcdef";

test("the page reads both forms of its address", () => {
  const cases = [
    { name: "invite link", hash: "#t=pT3n-Wq8_vLz", search: "",
      want: { token: "pT3n-Wq8_vLz", session: "", guest: "", options: {} } },
    { name: "invite link with a percent-escaped token", hash: "#t=a%2Bb", search: "",
      want: { token: "a+b", session: "", guest: "", options: {} } },
    { name: "join window", hash: "",
      search: `?s=sess-1&g=${guest}&goal=watch&res=1280x720&rate=60&quality=fixed` +
              "&bitrate_kbps=8000&codec=h264&view=fit&warp=auto&other=x",
      want: { token: "", session: "sess-1", guest,
              options: { goal: "watch", res: "1280x720", rate: "60", quality: "fixed",
                         bitrate_kbps: "8000", codec: "h264", view: "fit", warp: "auto" } } },
    { name: "a guest id that is no guest id", hash: "", search: `?s=sess-1&g=${guest.toUpperCase()}`,
      want: { token: "", session: "sess-1", guest: "", options: {} } },
    { name: "a guest id too short", hash: "", search: "?s=sess-1&g=0123",
      want: { token: "", session: "sess-1", guest: "", options: {} } },
    { name: "nothing", hash: "", search: "", want: { token: "", session: "", guest: "", options: {} } },
  ];
  for (const c of cases) {
    assert.deepEqual(state.read_location({ hash: c.hash, search: c.search }), c.want, c.name);
  }
});

function reply(status, body, type) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  return { status, ok: status >= 200 && status < 300,
    headers: { get: (name) => (name.toLowerCase() === "content-type" ? type : null) },
    text: async () => text, json: async () => JSON.parse(text) };
}

function script(answer) {
  const calls = [];
  globalThis.fetch = async (path, init = {}) => {
    calls.push({ path, method: init.method, headers: { ...init.headers }, body: init.body,
                 keepalive: init.keepalive });
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return calls;
}

test("the guest routes' calls", async () => {
  let calls = script(reply(200, { host: "Den" }, "application/json"));
  assert.deepEqual(await state.get_invite("tok"), { status: 200, data: { host: "Den" }, message: "" });
  assert.deepEqual(calls, [{ path: "guest/invite", method: "GET",
    headers: { Authorization: "Bearer tok" }, body: undefined, keepalive: false }]);

  calls = script(reply(201, { id: guest, state: "pending" }, "application/json"));
  const joined = await state.join("tok", "Wren");
  assert.equal(joined.status, 201);
  assert.deepEqual(calls[0].headers, { Authorization: "Bearer tok", "Content-Type": "application/json" });
  assert.equal(calls[0].method, "POST");
  assert.deepEqual(JSON.parse(calls[0].body), { name: "Wren" });

  // Per-guest routes carry no token: the guest id is the capability.
  calls = script(reply(204, "", null));
  await state.leave(guest);
  assert.deepEqual(calls[0], { path: `guest/${guest}`, method: "DELETE", headers: {},
                               body: undefined, keepalive: true });
});

test("refusals reach the user as the host wrote them", async () => {
  script(reply(401, "This invite link is invalid, expired or revoked.", "text/plain; charset=utf-8"));
  assert.deepEqual(await state.get_invite("bad"),
    { status: 401, data: null, message: "This invite link is invalid, expired or revoked." });
  script(reply(502, "", "text/plain"));
  assert.equal((await state.get_status(guest)).message, "The host answered 502.");
  script(new TypeError("Failed to fetch"));
  assert.deepEqual(await state.get_status(guest),
    { status: 0, data: null, message: "The host cannot be reached." });
});

test("the name field holds no more of a name than the host's 32 bytes of UTF-8", () => {
  const bytes = (text) => new TextEncoder().encode(text).length;
  const cases = [
    // [what, text after the edit, caret, kept text, caret after]
    ["a short name", "Wren", 4, "Wren", 4],
    ["exactly 32 bytes", "a".repeat(32), 32, "a".repeat(32), 32],
    ["one byte over, typed at the end", "a".repeat(33), 33, "a".repeat(32), 32],
    // 30 bytes, then a 2-byte letter would end at 32; the next one does not fit whole.
    ["letters of two bytes", "a".repeat(30) + "øå", 32, "a".repeat(30) + "ø", 31],
    ["31 bytes and a letter of two", "a".repeat(31) + "ø", 32, "a".repeat(31), 31],
    ["four bytes that do not fit", "a".repeat(29) + "😀", 31, "a".repeat(29), 29],
    ["a lone surrogate counts as its replacement", "a".repeat(30) + "\ud800", 31, "a".repeat(30), 30],
    // A paste in the middle is cut to what fits beside the text after it, which stays.
    ["pasted in the middle", "Ann " + "Marie-".repeat(6) + "Smith", 40, "Ann Marie-Marie-Marie-MarieSmith", 27],
    ["a caret past the end", "b".repeat(40), 99, "b".repeat(32), 32],
    // The text after the caret alone too long (a prefilled name): cut too.
    ["caret at the start of a long name", "c".repeat(40), 0, "c".repeat(32), 0],
  ];
  for (const [what, text, caret, kept, at] of cases) {
    const fitted = state.fit_name(text, caret);
    assert.deepEqual(fitted, { value: kept, caret: at }, what);
    assert.ok(bytes(fitted.value) <= state.name_bytes, what);
  }
  assert.equal(state.name_bytes, 32);
  // Typed a letter at a time, a letter that does not fit is refused and a shorter one after
  // it may still fit.
  let field = "";
  for (const c of "Zoë Ødegård-Bjørnstad Åsheïm") field = state.fit_name(field + c).value;
  assert.equal(field, "Zoë Ødegård-Bjørnstad Åshem");
});
