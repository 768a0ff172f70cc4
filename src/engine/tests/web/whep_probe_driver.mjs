// Headless Chromium as a guest's page that the host probes: joins through the guest endpoints,
// posts an offer with both input channels and a receive-only video section to /whep, and lets
// the viewer page's own probe answer (from /webrtc_viewer_state.js) reply to every step end.
// It stays connected for TF_HOLD_MS, or until the file TF_GO_FILE appears when that is set (the
// test makes it once the host has judged the probe), then reports what came: the probe packets
// of each step with their sizes and rates, the step ends, and the reports it sent. Prints
// "RESULT <json>".
//
// Environment: TF_VIEWER_URL (https://<address>:<port>), TF_NAME, TF_TOKEN (an invite token),
// TF_HOLD_MS, TF_GO_FILE (optional), TF_CHROMIUM (optional).
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";
import { post_offer_source } from "./whep_offer_source.mjs";

const base = process.env.TF_VIEWER_URL;
const name = process.env.TF_NAME || "Wren";
const token = process.env.TF_TOKEN || "";
const hold_ms = Number(process.env.TF_HOLD_MS || 15000);
const go_file = process.env.TF_GO_FILE || "";

const chromium = start_chromium("tf-probe-chromium-", [
  // Raw host addresses in candidates: there is no mDNS resolver in the room.
  "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
  // The viewer port's identity is the engine's own self-signed certificate.
  "--ignore-certificate-errors",
]);

let cdp;
const finish = (code) => chromium.finish(code);

const page_session = `(async () => {
${post_offer_source}
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    return test();
  };
  const { probe_answerer } = await import("/webrtc_viewer_state.js");
  const joined = await fetch("/guest/join", {
    method: "POST",
    headers: { "Authorization": "Bearer " + ${JSON.stringify(token)}, "Content-Type": "application/json" },
    body: JSON.stringify({ name: ${JSON.stringify(name)} }),
  });
  const guest = await joined.json().catch(() => ({}));
  const out = { join_status: joined.status, steps: {}, ends: [], reports: [] };
  if (joined.status !== 201) return JSON.stringify(out);

  const pc = new RTCPeerConnection();
  const reliable = pc.createDataChannel("input-reliable", { ordered: true });
  const fast = pc.createDataChannel("input-fast", { ordered: false, maxRetransmits: 0 });
  const answer_probe = probe_answerer((report) => {
    const view = new DataView(report.buffer);
    out.reports.push({ probe: report[1], step: report[2], received: view.getUint16(4, true),
                       span_us: view.getUint32(8, true), rise_us: view.getInt32(16, true) });
    reliable.send(report);
  });
  for (const channel of [reliable, fast]) {
    channel.binaryType = "arraybuffer";
    channel.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      const bytes = new Uint8Array(event.data);
      if (bytes[0] === 141 && bytes.length >= 16) {
        const key = bytes[1] + ":" + bytes[2];
        const step = out.steps[key] || (out.steps[key] = {
          count: bytes[6] | bytes[7] << 8, received: 0, sizes: [],
          rate: new DataView(event.data).getUint32(12, true), channel: channel.label });
        step.received += 1;
        if (!step.sizes.includes(bytes.length)) step.sizes.push(bytes.length);
      } else if (bytes[0] === 142) {
        out.ends.push({ probe: bytes[1], step: bytes[2], count: bytes[4] | bytes[5] << 8,
                        length: bytes.length, channel: channel.label });
      }
      answer_probe(event.data);
    };
  }
  pc.addTransceiver("video", { direction: "recvonly" });
  const posted = await tf_post_offer(pc, guest.session_token || ${JSON.stringify(token)}, guest.id);
  out.whep_status = posted.status;
  const answer = await posted.text();
  if (posted.status !== 201) { out.body = answer; return JSON.stringify(out); }
  await pc.setRemoteDescription({ type: "answer", sdp: answer });
  await until(() => pc.connectionState === "connected", 20000);
  out.state = pc.connectionState;
  await until(() => globalThis.tf_leave === true, ${hold_ms});
  const pair = [...(await pc.getStats()).values()].find((s) => s.type === "candidate-pair" && s.nominated);
  out.pair = pair ? pair.state : null;
  const resource = new URL(posted.headers.get("Location"), location.origin + "/whep").pathname;
  out.delete_status = (await fetch(resource, { method: "DELETE" })).status;
  pc.close();
  return JSON.stringify(out);
})()`;

async function main() {
  cdp = await chromium.connect();
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  // The page without an invite link asks the guest endpoints nothing by itself.
  await cdp.send("Page.navigate", { url: base + "/view" }, sessionId);
  await loaded;
  let answered = false;
  const session = cdp.evaluate(page_session, { sessionId }).finally(() => { answered = true; });
  if (go_file) {
    (async () => {
      while (!answered && !existsSync(go_file)) await sleep(50);
      if (!answered) await cdp.evaluate("globalThis.tf_leave = true", { sessionId });
    })().catch(() => {});
  }
  const answer = await Promise.race([
    session,
    sleep(hold_ms + 90000).then(() => { throw new Error("the page gave no answer in time"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  console.log("RESULT " + answer.result.value);
  return finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
