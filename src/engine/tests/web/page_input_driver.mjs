// Headless Chromium as guests' viewer pages that play with keyboard, mouse and a gamepad. Each
// entry of TF_GUESTS in turn: joins with its invite token, opens the page the way the desktop
// app's join window does (the page then polls its status, follows its rights and makes its own
// peer connection), and once the page's picture shows, moves the pointer to TF_POINT
// (fractions of the picture), clicks, turns the wheel, types "a" through the DevTools
// protocol's real input events, and presses and lets go A on a gamepad. Headless Chromium has
// no pad: the page's navigator.getGamepads is replaced by one that returns a pad object the
// driver changes. What the page sends and gets on its channels is noted by stand-ins that wrap
// the browser's own peer connection and fetch before the page's scripts run (they change
// nothing the page sees). With "raw" set, the entry then sends the same input itself on the
// page's channels, past the page's own check of its rights. After each entry the driver prints
// "DONE <name> <json>" (the page's answer from /whep, what it sent and got on its channels, by
// message type, the host's cursor as the page draws it, the client point the pointer went to,
// and the rewind bar's text) and waits for the file TF_GO_DIR/<name> before the page leaves
// with its own Leave button and the driver goes on.
//
// Environment: TF_VIEWER_URL, TF_GUESTS (JSON list of {"name", "token", "point": [x, y],
// "raw": bool}), TF_GO_DIR, TF_CHROMIUM (optional).
import { existsSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";

const base = process.env.TF_VIEWER_URL;
const guests = JSON.parse(process.env.TF_GUESTS || "[]");
const go_dir = process.env.TF_GO_DIR;

const chromium = start_chromium("tf-input-chromium-", [
  "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
  "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
  "--ignore-certificate-errors",
  "--window-size=1280,720",
], {
  env: (profile) => ({ ...process.env, PULSE_SERVER: `unix:${join(profile, "no-sound-server")}` }),
});

let cdp;

// Before the page's scripts: the stand-in pad, and the page's peer connection, channels and
// calls of /whep as the page makes them.
const before_page = `(() => {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  window.tf_pad = { id: "Stand-in pad (STANDARD GAMEPAD)", index: 0, connected: true,
                    mapping: "standard", timestamp: 0, axes: [0, 0, 0, 0], buttons };
  window.tf_pad_on = false;
  navigator.getGamepads = () => [window.tf_pad_on ? window.tf_pad : null, null, null, null];
  window.tf_press = (i, down) => {
    buttons[i] = { pressed: down, touched: down, value: down ? 1 : 0 };
    window.tf_pad.timestamp += 1;
    return "ok";
  };
  const sent = {};
  const received = {};
  const channels = window.tf_channels = {};
  window.tf_sent = () => JSON.stringify(sent);
  window.tf_received = () => JSON.stringify(received);
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...args) {
    const pc = window.tf_pc = new Native(...args);
    const make = pc.createDataChannel.bind(pc);
    pc.createDataChannel = (label, options) => {
      const channel = make(label, options);
      channels[label] = channel;
      channel.addEventListener("message", (event) => {
        if (!(event.data instanceof ArrayBuffer) || event.data.byteLength === 0) return;
        const type = new Uint8Array(event.data)[0];
        received[type] = (received[type] || 0) + 1;
      });
      const send = channel.send.bind(channel);
      channel.send = (m) => {
        const type = new Uint8Array(m instanceof ArrayBuffer ? m : m.buffer)[0];
        sent[type] = (sent[type] || 0) + 1;
        return send(m);
      };
      return channel;
    };
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
  const whep = window.tf_whep = {};
  const fetch_first = window.fetch.bind(window);
  window.fetch = async (path, init = {}) => {
    const answer = await fetch_first(path, init);
    if (String(path).split("/").includes("whep")) whep[init.method || "GET"] = answer.status;
    return answer;
  };
})()`;

// The test's side in the page, once it is loaded.
const page_library = `(() => {
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!(await test()) && Date.now() < end) await new Promise((r) => setTimeout(r, 40));
    return test();
  };
  // The page's own stream: its answer from /whep, its connection and its picture.
  window.tf_play = async () => {
    const video = window.tf_video = document.getElementById("stream");
    await until(() => window.tf_whep.POST !== undefined, 30000);
    const out = { whep_status: window.tf_whep.POST };
    if (out.whep_status !== 201) return JSON.stringify(out);
    await until(() => window.tf_pc?.connectionState === "connected", 20000);
    await until(() => window.tf_channels["input-reliable"]?.readyState === "open", 10000);
    await until(() => video.videoWidth > 0 && video.readyState >= 2, 30000);
    out.state = window.tf_pc.connectionState;
    out.frame = [video.videoWidth, video.videoHeight];
    const box = video.getBoundingClientRect();
    out.box = [box.left, box.top, box.width, box.height];
    return JSON.stringify(out);
  };
  // The host's cursor as the page draws it: its canvas shown, in CSS pixels of the page.
  window.tf_cursor = () => {
    const c = document.querySelector("canvas.host-cursor");
    if (!c || c.hidden) return JSON.stringify(null);
    const r = c.getBoundingClientRect();
    return JSON.stringify({ left: r.left, top: r.top, width: r.width, height: r.height,
                            shape: [c.width, c.height] });
  };
  // The client point of a picture point, as the page shows the picture.
  window.tf_client_point = (fx, fy) => {
    const v = window.tf_video, box = v.getBoundingClientRect();
    const scale = Math.min(box.width / v.videoWidth, box.height / v.videoHeight);
    const left = box.left + (box.width - v.videoWidth * scale) / 2;
    const top = box.top + (box.height - v.videoHeight * scale) / 2;
    return JSON.stringify([left + fx * v.videoWidth * scale, top + fy * v.videoHeight * scale]);
  };
  // The same input straight onto the page's channels.
  window.tf_raw = (fx, fy) => {
    const v = window.tf_video, w = v.videoWidth, h = v.videoHeight;
    const send = (bytes) => window.tf_channels["input-reliable"].send(Uint8Array.from(bytes));
    const le16 = (n) => [n & 255, (n >> 8) & 255];
    send([3, ...le16(Math.floor(fx * w)), ...le16(Math.floor(fy * h)), ...le16(w), ...le16(h)]);
    send([4, 1, 1]);
    send([4, 0, 1]);
    send([5, 120, 0]);
    const code = [...new TextEncoder().encode("KeyA")];
    send([1, 1, code.length, ...code]);
    send([1, 0, code.length, ...code]);
    send([7, 0]);
    send([8, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    send([8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    return "ok";
  };
  // The guest leaves with the page's own button, which ends the page's stream.
  window.tf_end = async () => {
    document.getElementById("leave").click();
    await until(() => window.tf_whep.DELETE !== undefined, 10000);
    return JSON.stringify({ delete_status: window.tf_whep.DELETE });
  };
  return "ok";
})()`;

async function evaluate(sessionId, expression) {
  const answer = await Promise.race([
    cdp.evaluate(expression, { sessionId }),
    sleep(90000).then(() => { throw new Error("the page gave no answer within 90 s"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  return answer.result.value;
}
const call = async (sessionId, expression) => JSON.parse(await evaluate(sessionId, expression));

// The join as the page's origin makes it.
const join_expression = (token, name) => `(async () => {
  const answer = await fetch("/guest/join", {
    method: "POST",
    headers: { "Authorization": "Bearer " + ${JSON.stringify(token)}, "Content-Type": "application/json" },
    body: JSON.stringify({ name: ${JSON.stringify(name)} }),
  });
  return JSON.stringify({ status: answer.status, guest: await answer.json().catch(() => ({})) });
})()`;

async function open_at(sessionId, url) {
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url }, sessionId);
  await loaded;
}

const mouse = (sessionId, type, [x, y], extra = {}) =>
  cdp.send("Input.dispatchMouseEvent", { type, x, y, ...extra }, sessionId);
const key = (sessionId, type) =>
  cdp.send("Input.dispatchKeyEvent", { type, code: "KeyA", key: "a", text: type === "keyDown" ? "a" : undefined,
                                       windowsVirtualKeyCode: 65, nativeVirtualKeyCode: 65 }, sessionId);

async function play(guest) {
  const result = {};
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  // The page without an invite link asks the guest endpoints nothing by itself.
  await open_at(sessionId, base + "/view");
  await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: before_page }, sessionId);
  const { status, guest: who } = await call(sessionId, join_expression(guest.token, guest.name));
  result.join_status = status;
  if (status !== 201) return result;
  const session = who.session_token || guest.token;
  await open_at(sessionId, `${base}/view?s=${encodeURIComponent(session)}&g=${who.id}`);
  await evaluate(sessionId, page_library);
  // The page shows the guest let in once its first status came: its rights are known then.
  for (let i = 0; i < 200; ++i) {
    if (await evaluate(sessionId, "document.getElementById('viewer').dataset.state") === "admitted") break;
    await sleep(50);
  }
  Object.assign(result, await call(sessionId, "tf_play()"));
  if (!result.frame) return result;

  const at = await call(sessionId, `tf_client_point(${guest.point[0]}, ${guest.point[1]})`);
  await mouse(sessionId, "mouseMoved", at);
  await sleep(300);
  await mouse(sessionId, "mousePressed", at, { button: "left", buttons: 1, clickCount: 1 });
  await mouse(sessionId, "mouseReleased", at, { button: "left", buttons: 0, clickCount: 1 });
  await sleep(200);
  // A notch of the wheel away from the user: one turn up on the host.
  await mouse(sessionId, "mouseWheel", at, { deltaX: 0, deltaY: -100 });
  await sleep(200);
  await key(sessionId, "keyDown");
  await key(sessionId, "keyUp");
  await sleep(200);
  await evaluate(sessionId, "window.tf_pad_on = true");
  await sleep(300);
  await evaluate(sessionId, "tf_press(0, true)");
  await sleep(300);
  await evaluate(sessionId, "tf_press(0, false)");
  await sleep(300);
  result.sent = await call(sessionId, "tf_sent()");
  // The host's cursor follows the pointer moved above; the coach's roster came at the start.
  for (let i = 0; i < 100 && (await call(sessionId, "tf_cursor()")) === null; ++i) await sleep(50);
  result.cursor = await call(sessionId, "tf_cursor()");
  result.pointed = at;
  const rewind_text = `(() => {
    const bar = document.querySelector(".rewind-bar");
    return bar && !bar.hidden ? bar.querySelector(".rewind-state").textContent : null;
  })()`;
  for (let i = 0; i < 100 && (await evaluate(sessionId, rewind_text)) === null; ++i) await sleep(50);
  result.rewind = await evaluate(sessionId, rewind_text);
  result.received = await call(sessionId, "tf_received()");
  result.host_caps = (await call(sessionId, `(async () => JSON.stringify(
    (await (await fetch("/guest/${who.id}")).json()).caps))()`));
  if (guest.raw) {
    await evaluate(sessionId, `tf_raw(${guest.point[0]}, ${guest.point[1]})`);
    await sleep(300);
  }
  console.log(`DONE ${guest.name} ${JSON.stringify(result)}`);
  const go = join(go_dir, guest.name);
  for (let i = 0; i < 1200 && !existsSync(go); ++i) await sleep(50);
  Object.assign(result, await call(sessionId, "tf_end()"));
  await cdp.send("Target.closeTarget", { targetId });
  return result;
}

async function main() {
  cdp = await chromium.connect();
  const results = {};
  for (const guest of guests) results[guest.name] = await play(guest);
  console.log("RESULT " + JSON.stringify(results));
  return chromium.finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  chromium.finish(1);
});
