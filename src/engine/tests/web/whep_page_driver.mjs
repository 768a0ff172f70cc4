// Headless Chromium as a guest's page at the viewer port: joins through the guest endpoints,
// posts its offer to /whep with its token and guest id, takes the answer, and reports what the
// connection did: its state, which data channels stayed open and which the host closed, the
// answer's Location and headers, and the DELETE of the session and of an unknown one. Its fake
// microphone is sent on the audio section. One session per entry of TF_SESSIONS, in order.
// Prints "RESULT <json>".
//
// Environment: TF_VIEWER_URL (https://<address>:<port>), TF_SESSIONS (JSON list of
// {"name", "token"}: an invite token or a cloud guest ticket), TF_MIC_MS (how long the
// microphone sends once connected), TF_CHROMIUM (optional).
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";
import { post_offer_source } from "./whep_offer_source.mjs";

const base = process.env.TF_VIEWER_URL;
const sessions = JSON.parse(process.env.TF_SESSIONS || "[]");
const mic_ms = Number(process.env.TF_MIC_MS || 3000);

const chromium = start_chromium("tf-whep-chromium-", [
  "--autoplay-policy=no-user-gesture-required",
  // A microphone of a steady tone, given without asking.
  "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
  // Raw host addresses in candidates: there is no mDNS resolver in the room.
  "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
  // The viewer port's identity is the engine's own self-signed certificate.
  "--ignore-certificate-errors",
]);
const { profile } = chromium;

let cdp;
const finish = (code) => chromium.finish(code);

// One guest's whole session, run in the viewer page (same origin as /guest and /whep).
const page_session = (name, token) => `(async () => {
${post_offer_source}
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    return test();
  };
  const joined = await fetch("/guest/join", {
    method: "POST",
    headers: { "Authorization": "Bearer " + ${JSON.stringify(token)}, "Content-Type": "application/json" },
    body: JSON.stringify({ name: ${JSON.stringify(name)} }),
  });
  const guest = await joined.json().catch(() => ({}));
  const out = { join_status: joined.status, guest_id: guest.id || "" };
  if (joined.status !== 201) return JSON.stringify(out);

  const pc = new RTCPeerConnection();
  const channels = [];
  const closed = [];
  const open = (label, options) => {
    const channel = pc.createDataChannel(label, options);
    const entry = { label, channel, opened: false, closed_at: null };
    channel.onopen = () => { entry.opened = true; };
    channel.onclose = () => { entry.closed_at = Date.now(); closed.push(label); };
    channels.push(entry);
  };
  open("input-reliable", { ordered: true });
  open("input-fast", { ordered: false, maxRetransmits: 0 });
  open("tfrw", { ordered: true });
  open("stray", { ordered: true });
  // One input channel and one rewind channel too many.
  open("input-fast", { ordered: false, maxRetransmits: 0 });
  open("tfrw", { ordered: true });
  pc.addTransceiver("video", { direction: "recvonly" });
  const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
  pc.addTransceiver(microphone.getAudioTracks()[0], { direction: "sendrecv" });
  const posted = await tf_post_offer(pc, guest.session_token || ${JSON.stringify(token)}, guest.id);
  out.whep_status = posted.status;
  out.location = posted.headers.get("Location");
  out.expose = posted.headers.get("Access-Control-Expose-Headers");
  out.content_type = posted.headers.get("Content-Type");
  const answer = await posted.text();
  if (posted.status !== 201) { out.body = answer; return JSON.stringify(out); }
  out.answer_audio = /m=audio[^]*?a=(sendrecv|sendonly|recvonly|inactive)/.exec(answer)?.[1] || null;
  await pc.setRemoteDescription({ type: "answer", sdp: answer });
  await until(() => pc.connectionState === "connected", 20000);
  out.state = pc.connectionState;
  // Every channel is settled once it opened and, if the host refused it, closed again.
  await until(() => channels.filter((c) => c.opened && c.closed_at === null).length === 3 &&
                    closed.length === 3, 10000);
  await new Promise((r) => setTimeout(r, 500));
  out.open = channels.filter((c) => c.opened && c.closed_at === null).map((c) => c.label).sort();
  out.closed = closed.slice().sort();
  channels[0].channel.send(new Uint8Array([1, 2, 3]));
  // The microphone keeps sending a while, for the host to take it or not.
  await new Promise((r) => setTimeout(r, ${mic_ms}));
  const resource = new URL(out.location, location.origin + "/whep").pathname;
  out.resource = resource;
  out.delete_status = (await fetch(resource, { method: "DELETE" })).status;
  out.unknown_delete_status = (await fetch("/whep/" + "0".repeat(32), { method: "DELETE" })).status;
  pc.close();
  microphone.getTracks().forEach((t) => t.stop());
  return JSON.stringify(out);
})()`;

async function evaluate(sessionId, expression) {
  const answer = await Promise.race([
    cdp.evaluate(expression, { sessionId }),
    sleep(90000).then(() => { throw new Error("the page gave no answer within 90 s"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  return answer.result.value;
}

async function main() {
  cdp = await chromium.connect();
  const results = {};
  for (const { name, token } of sessions) {
    const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    await cdp.send("Page.enable", {}, sessionId);
    const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
    // The page without an invite link asks the guest endpoints nothing by itself.
    await cdp.send("Page.navigate", { url: base + "/view" }, sessionId);
    await loaded;
    results[name] = JSON.parse(await evaluate(sessionId, page_session(name, token)));
    await cdp.send("Target.closeTarget", { targetId });
  }
  console.log("RESULT " + JSON.stringify(results));
  return finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
