// The page's API calls against a scripted fetch: the CSRF token on calls that change state,
// a fresh token after the engine refused an expired one, the route's words in errors, and a
// 401 sending the user to sign in.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as api from "../../../assets/web/assets/api.js";

function reply(status, body, { redirected = false } = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  const r = { ok: status >= 200 && status < 300, status, redirected,
    text: async () => text, json: async () => JSON.parse(text) };
  r.clone = () => r;
  return r;
}

function script(answers) {
  const calls = [];
  globalThis.fetch = async (path, init = {}) => {
    calls.push({ path, method: init.method || "GET", headers: { ...(init.headers || {}) }, body: init.body });
    const next = answers.shift();
    if (!next) throw new Error("unexpected call to " + path);
    return next;
  };
  return calls;
}

test("calls that change state carry a token, fetched once and again when it expired", async () => {
  const calls = script([
    reply(200, { csrf_token: "tok-1" }),
    reply(200, { status: true }),
    reply(200, { status: true }),
    reply(400, { error: "CSRF token expired", status: false }),
    reply(200, { csrf_token: "tok-2" }),
    reply(200, { status: true }),
    reply(200, { apps: [] }),
  ]);
  await api.post("/api/apps", { index: -1, name: "Quillboard" });
  await api.del("/api/apps/0");
  assert.deepEqual(await api.post("/api/restart"), { status: true });
  await api.get("/api/apps");
  assert.deepEqual(calls.map((c) => c.method + " " + c.path), [
    "GET /api/csrf-token", "POST /api/apps", "DELETE /api/apps/0", "POST /api/restart",
    "GET /api/csrf-token", "POST /api/restart", "GET /api/apps"]);
  assert.equal(calls[1].headers["X-CSRF-Token"], "tok-1");
  assert.equal(calls[1].headers["Content-Type"], "application/json");
  assert.equal(JSON.parse(calls[1].body).name, "Quillboard");
  assert.equal(calls[2].headers["X-CSRF-Token"], "tok-1");
  assert.equal(calls[5].headers["X-CSRF-Token"], "tok-2");
  assert.equal(calls[6].headers["X-CSRF-Token"], undefined);
});

test("errors carry the route's words; a 401 sends the user to sign in", async () => {
  let signed_out = 0;
  api.set_unauthorized_handler(() => { signed_out += 1; });
  script([reply(400, { error: "PIN must contain exactly 4 numeric digits", status: false })]);
  await assert.rejects(api.post("/api/pin", { pin: "12" }), { message: "PIN must contain exactly 4 numeric digits", status: 400 });
  assert.equal(signed_out, 0);
  script([reply(401, { error: "Unauthorized", status: false, status_code: 401 })]);
  await assert.rejects(api.get("/api/clients/list"), { message: "Unauthorized", status: 401 });
  assert.equal(signed_out, 1);
  script([reply(500, "")]);
  await assert.rejects(api.get("/api/logs", { as_text: true }), { message: "The engine answered 500" });
});
