// Headless Chromium without peer connections as guests' viewer pages: the page's
// RTCPeerConnection is taken away before its scripts run, and the page then plays the stream
// itself over its WebSocket. For each entry of TF_GUESTS in turn the driver opens its link,
// types the name and clicks Join with the DevTools protocol's real input events, waits until
// the page shows the stream (or its socket closes), types "a", waits for the rewind bar's text,
// and closes the page; an entry with "hold" stays open, and plays on, until the last is done.
// What the page's socket and decoders did is noted by stand-ins that wrap the browser's own
// classes (they change nothing the page sees). Prints "RESULT <json>" with, per guest: the
// socket's address, subprotocols offered and agreed, the order of the first configuration and
// the first key frame, decoded video frames and audio, what the page sent and got by message
// type, the picture's size, the guest's rights, the rewind bar's text, the sockets made, how the
// last closed and the page's note about it, and any policy violation.
//
// Environment: TF_VIEWER_URL, TF_GUESTS (JSON list of {"name", "token", "hold"}), TF_CHROMIUM
// (optional).
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";

const base = process.env.TF_VIEWER_URL;
const guests = JSON.parse(process.env.TF_GUESTS || "[]");

const chromium = start_chromium("tf-ws-page-chromium-", [
  "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
  "--disable-features=Translate,MediaRouter,OptimizationHints",
  // The viewer port's identity is the engine's own self-signed certificate.
  "--ignore-certificate-errors",
  "--window-size=1280,720",
], {
  // The browser plays into no sound server of the test's.
  env: (profile) => ({ ...process.env, PULSE_SERVER: `unix:${join(profile, "no-sound-server")}` }),
});

let cdp;

const before_page = `(() => {
  delete window.RTCPeerConnection;
  delete window.webkitRTCPeerConnection;
  const tf = window.tf = { sockets: 0, url: "", offered: null, protocol: "", messages: 0, first_config: -1,
                           first_key: -1, decoded: 0, audio_decoded: 0, sent: {}, received: {},
                           errors: [], violations: [], close: null };
  document.addEventListener("securitypolicyviolation", (e) =>
    tf.violations.push(e.violatedDirective + " " + e.blockedURI));
  const bump = (table, type) => { table[type] = (table[type] || 0) + 1; };
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(url, protocols) {
      super(url, protocols);
      tf.sockets += 1;
      tf.url = String(url);
      tf.offered = protocols;
      this.addEventListener("open", () => { tf.protocol = this.protocol; });
      this.addEventListener("close", (e) => { tf.close = { code: e.code, reason: e.reason }; });
      this.addEventListener("message", (e) => {
        if (!(e.data instanceof ArrayBuffer) || e.data.byteLength < 10) return;
        const b = new Uint8Array(e.data);
        const at = tf.messages++;
        if (b[0] === 0 && tf.first_config < 0) tf.first_config = at;
        if (b[0] === 1 && (b[1] & 1) && tf.first_key < 0) tf.first_key = at;
        if (b[0] === 3 || b[0] === 4) {
          const head = (b[1] & 2) ? 14 : 10;
          if (b.length > head) bump(tf.received, b[head]);
        }
      });
    }
    send(m) {
      const b = m instanceof ArrayBuffer ? new Uint8Array(m) : new Uint8Array(m.buffer, m.byteOffset, m.byteLength);
      if (b.length > 0) bump(tf.sent, b[0]);
      return super.send(m);
    }
  };
  const counted = (Decoder, field) => class extends Decoder {
    constructor(init) {
      super({ output: (x) => { tf[field] += 1; init.output(x); },
              error: (e) => { tf.errors.push(field + ": " + e); init.error(e); } });
    }
  };
  window.VideoDecoder = counted(window.VideoDecoder, "decoded");
  window.AudioDecoder = counted(window.AudioDecoder, "audio_decoded");
})();`;

async function evaluate(sessionId, expression) {
  const answer = await Promise.race([
    cdp.evaluate(expression, { sessionId }),
    sleep(30000).then(() => { throw new Error("the page gave no answer within 30 s"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  return answer.result.value;
}

// Polls an expression until it gives a truthy value; its last value when time runs out.
async function until(sessionId, expression, timeout_ms) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const v = await evaluate(sessionId, expression);
    if (v || Date.now() > end) return v;
    await sleep(100);
  }
}

const click = async (sessionId, selector) => {
  const [x, y] = JSON.parse(await evaluate(sessionId, `(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);
  })()`));
  for (const type of ["mousePressed", "mouseReleased"]) {
    await cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 }, sessionId);
  }
};
const key = (sessionId, type) =>
  cdp.send("Input.dispatchKeyEvent", { type, code: "KeyA", key: "a", text: type === "keyDown" ? "a" : undefined,
                                       windowsVirtualKeyCode: 65, nativeVirtualKeyCode: 65 }, sessionId);

const held = [];

async function play({ name, token, hold = false }) {
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: before_page }, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url: `${base}/view#t=${encodeURIComponent(token)}` }, sessionId);
  await loaded;

  const result = {};
  const state = "document.getElementById('viewer').dataset.state";
  result.invite_state = await until(sessionId, `${state} === 'invite' && ${state}`, 20000);
  result.peer_connections = await evaluate(sessionId, "typeof window.RTCPeerConnection");
  await evaluate(sessionId, `document.getElementById('name').value = ${JSON.stringify(name)}`);
  await click(sessionId, "#join");
  result.state = await until(sessionId, `${state} === 'admitted' && ${state}`, 20000);
  // A refusal after the handshake opens the socket first, so the stream counts as shown once the
  // host's first message came; a close before then is what the page was told.
  result.stream = await until(sessionId,
    "(tf.close && 'closed') || (document.getElementById('viewer').dataset.stream === 'open' && tf.messages > 0 && 'open')",
    30000);
  if (result.stream !== "open") {
    // Nothing more will come: say what there is, once the page had time to try again.
    await sleep(2500);
    Object.assign(result, JSON.parse(await evaluate(sessionId, "JSON.stringify(tf)")));
    result.note = await evaluate(sessionId, "document.getElementById('stream-note').textContent");
    result.state_after = await evaluate(sessionId, state);
    await cdp.send("Target.closeTarget", { targetId });
    return result;
  }
  // Enough of the picture and some sound.
  await until(sessionId, "tf.decoded >= 60 && tf.audio_decoded > 0", 30000);
  const video = "document.getElementById('stream')";
  await until(sessionId, `${video}.videoWidth > 0`, 10000);
  result.picture = JSON.parse(await evaluate(sessionId,
    `JSON.stringify([${video}.videoWidth, ${video}.videoHeight, !document.getElementById('stage').hidden])`));

  // The key goes to the page, not to a field of it.
  await evaluate(sessionId, "document.activeElement && document.activeElement.blur && document.activeElement.blur()");
  const guest_reply = JSON.parse(await evaluate(sessionId, `(async () => {
    const id = tf.offered.find((p) => p.startsWith("g.")).slice(2);
    const reply = await fetch("guest/" + id);
    return JSON.stringify({ status: reply.status, body: await reply.text() });
  })()`));
  // A reply without rights is reported as it came, for the checks to show.
  let guest_body = null;
  try { guest_body = JSON.parse(guest_reply.body); } catch { /* reported below */ }
  result.permissions = guest_body?.permissions ?? { reply: guest_reply };
  await key(sessionId, "keyDown");
  await key(sessionId, "keyUp");
  const rewind_text = `(() => {
    const bar = document.querySelector('.rewind-bar');
    return bar && !bar.hidden ? bar.querySelector('.rewind-state').textContent : null;
  })()`;
  result.rewind = await until(sessionId, rewind_text, 15000);
  await sleep(500);
  Object.assign(result, JSON.parse(await evaluate(sessionId, "JSON.stringify(tf)")));
  if (hold) held.push(targetId);
  else await cdp.send("Target.closeTarget", { targetId });
  return result;
}

async function main() {
  cdp = await chromium.connect();
  const results = {};
  for (const guest of guests) results[guest.name] = await play(guest);
  for (const targetId of held) await cdp.send("Target.closeTarget", { targetId });
  console.log("RESULT " + JSON.stringify(results));
  return chromium.finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  chromium.finish(1);
});
