// Drives the viewer page in headless Chromium as a guest would: opens an invite link, reads
// the invite, joins with a name, watches the guest's status, and closes the page; then opens
// the page as the desktop app's join window does, with a session that joined already, and
// with a wrong link and none. Prints "RESULT <json>" with what it saw, for the test that runs
// the engine to judge.
//
// Environment: TF_VIEWER_URL (https://<address>:<port>), TF_OPEN_TOKEN (an invite that lets
// guests in at once), TF_ASK_TOKEN (one that asks the host), TF_CHROMIUM (optional).
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";

const base = process.env.TF_VIEWER_URL;
const open_token = process.env.TF_OPEN_TOKEN;
const ask_token = process.env.TF_ASK_TOKEN;

const chromium = start_chromium("tf-viewer-chromium-", [
  "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
  // The viewer port's identity is the engine's own self-signed certificate.
  "--ignore-certificate-errors",
]);
const { profile } = chromium;

let cdp;
const finish = (code) => chromium.finish(code);

// Listens before the page's own scripts run; the policy forbids inline script, but what the
// debugger adds is outside it.
const watch_violations = `
  window.tf_violations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.tf_violations.push(e.violatedDirective + ' ' + e.blockedURI));
`;

// One page in a target of its own, with everything it logs and requests noted.
async function open_page(url) {
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const page = { targetId, sessionId, problems: [], requests: [] };
  cdp.on((m) => {
    if (m.sessionId !== sessionId) return;
    if (m.method === "Runtime.exceptionThrown") {
      page.problems.push("exception: " + (m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    } else if (m.method === "Log.entryAdded" && ["error", "warning"].includes(m.params.entry.level)) {
      page.problems.push(`log ${m.params.entry.level}: ${m.params.entry.text}`);
    } else if (m.method === "Runtime.consoleAPICalled" && ["error", "warning"].includes(m.params.type)) {
      page.problems.push(`console ${m.params.type}: ` + m.params.args.map((a) => a.value ?? a.description).join(" "));
    } else if (m.method === "Network.requestWillBeSent") {
      page.requests.push(`${m.params.request.method} ${new URL(m.params.request.url).pathname}`);
    }
  });
  for (const domain of ["Page", "Runtime", "Log", "Network"]) {
    await cdp.send(`${domain}.enable`, {}, sessionId);
  }
  await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: watch_violations }, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url }, sessionId);
  await loaded;
  return page;
}

async function value(page, expression) {
  const answer = await cdp.evaluate(expression, { sessionId: page.sessionId });
  if (answer.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(answer.exceptionDetails)}`);
  return answer.result.value;
}

// Polls an expression until it gives a truthy value; its last value when time runs out.
async function until(page, expression, timeout_ms = 20000) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const v = await value(page, expression);
    if (v || Date.now() > end) return v;
    await sleep(100);
  }
}

const view_state = "document.getElementById('viewer').dataset.state";
const snapshot = `JSON.stringify({
  state: document.getElementById('viewer').dataset.state,
  warp: document.documentElement.dataset.warp,
  invite: document.getElementById('invite-text').textContent,
  note: document.getElementById('invite-note').textContent,
  status: document.getElementById('status-text').textContent,
  error: document.getElementById('error').textContent,
  violations: window.tf_violations,
})`;

// The page's state once its picture module has finished loading (or failed to): on a loaded
// machine that comes a while after the view itself.
async function take(page) {
  await until(page, "document.documentElement.dataset.warp !== 'loading'");
  return JSON.parse(await value(page, snapshot));
}

async function join_as(page, name) {
  await value(page, `(() => {
    document.getElementById('name').value = ${JSON.stringify(name)};
    document.getElementById('join').click();
    return true;
  })()`);
}

// Closing the target ends the page as a closed tab does: its pagehide sends the leave.
async function close_page(page) {
  await cdp.send("Target.closeTarget", { targetId: page.targetId });
}

async function guest_status(id) {
  const response = await fetch(`${base}/guest/${id}`, { cache: "no-store" });
  return { status: response.status, body: await response.json().catch(() => null) };
}

async function until_status(id, state, timeout_ms = 10000) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const s = await guest_status(id);
    if (s.body?.state === state || Date.now() > end) return s;
    await sleep(100);
  }
}

async function main() {
  cdp = await chromium.connect();
  const result = {};

  // A link that lets guests in at once: invite, join, admitted, leave on close.
  const open = await open_page(`${base}/view#t=${encodeURIComponent(open_token)}`);
  await until(open, `${view_state} === 'invite'`);
  result.open_invite = await take(open);
  await join_as(open, "Wren");
  await until(open, `${view_state} === 'admitted'`);
  result.open_joined = await take(open);
  // The page keeps polling its status; the first poll names the guest.
  const poll = /^GET \/guest\/([0-9a-f]{32})$/;
  for (let i = 0; i < 100 && !open.requests.some((r) => poll.test(r)); ++i) await sleep(100);
  result.open_guest = open.requests.map((r) => poll.exec(r)?.[1]).find(Boolean) || "";
  result.open_requests = open.requests;
  result.open_problems = open.problems;
  await close_page(open);
  result.open_after_close = result.open_guest ? await until_status(result.open_guest, "ended") : null;

  // A link that asks the host: the page waits while the guest is pending.
  const ask = await open_page(`${base}/view#t=${encodeURIComponent(ask_token)}`);
  await until(ask, `${view_state} === 'invite'`);
  result.ask_invite = await take(ask);
  await join_as(ask, "Juniper");
  await until(ask, `${view_state} === 'pending'`);
  // Still waiting after a few polls.
  await sleep(2500);
  result.ask_waiting = await take(ask);
  result.ask_problems = ask.problems;
  result.ask_requests = ask.requests;
  await close_page(ask);

  // The desktop app's join window: it joined already and hands over session and guest.
  const joined = await fetch(`${base}/guest/join`, {
    method: "POST",
    headers: { Authorization: `Bearer ${open_token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Larkspur" }),
  });
  const guest = await joined.json();
  const query = new URLSearchParams({ s: open_token, g: guest.id, goal: "watch", res: "1280x720",
    rate: "60", quality: "fixed", bitrate_kbps: "8000", codec: "h264", view: "fit", warp: "auto" });
  const app = await open_page(`${base}/view?${query}`);
  await until(app, `${view_state} === 'admitted'`);
  result.app_window = await take(app);
  result.app_requests = app.requests;
  result.app_problems = app.problems;
  await close_page(app);
  result.app_after_close = await until_status(guest.id, "ended");

  // A link whose token the host does not know, and the page without any link: the user reads
  // why, in the host's words for the first.
  const wrong = await open_page(`${base}/view#t=not-a-token-of-this-host`);
  await until(wrong, `${view_state} === 'error'`);
  result.wrong_link = await take(wrong);
  await close_page(wrong);
  const bare = await open_page(`${base}/view`);
  await until(bare, `${view_state} === 'error'`);
  result.no_link = await take(bare);
  result.no_link_requests = bare.requests;
  await close_page(bare);

  console.log("RESULT " + JSON.stringify(result));
  return finish(0);
}

process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0"; // the driver's own calls, to the same engine
main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
