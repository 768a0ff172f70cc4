// Headless Chromium as the browser end of one peer connection: writes its offer to
// $TF_EXCHANGE/offer.sdp, takes the answer from answer.sdp, and prints "RESULT <json>" with
// what the page saw: connection state, channel states, messages from the host, decoded frames
// and audio packets, the video SSRC's packets and NACKs. Its fake microphone goes to the host
// on the audio section.
//
// Environment: TF_EXCHANGE, TF_CHROMIUM, TF_WATCH_MS (how long to watch the media).
import { readFileSync, writeFileSync, existsSync, renameSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../../testsupport/cdp/chromium.mjs";

const exchange = process.env.TF_EXCHANGE;
const watch_ms = Number(process.env.TF_WATCH_MS || 4000);
const chromium = start_chromium("tf-rtc-chromium-", [
  "--autoplay-policy=no-user-gesture-required",
  // A microphone of a steady tone, given without asking.
  "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
  // Raw host addresses in candidates: there is no mDNS resolver in the room.
  "--disable-features=WebRtcHideLocalIpsWithMdns",
]);
const { profile } = chromium;

let cdp;
const finish = (code) => chromium.finish(code);

// The page's side, run in the browser.
const page_offer = `(async () => {
  const pc = new RTCPeerConnection();
  window.tf = { pc, channels: {}, messages: {}, closed: [] };
  const open = (label, options) => {
    const channel = pc.createDataChannel(label, options);
    channel.binaryType = "arraybuffer";
    window.tf.channels[label] = channel;
    window.tf.messages[label] = [];
    channel.onmessage = (e) => {
      const bytes = new Uint8Array(e.data);
      window.tf.messages[label].push({ size: bytes.length, first: bytes[0], last: bytes[bytes.length - 1] });
    };
    channel.onclose = () => window.tf.closed.push(label);
  };
  open("input-reliable", { ordered: true });
  open("input-fast", { ordered: false, maxRetransmits: 0 });
  open("tfrw", { ordered: true });
  // Channels the host refuses, many of them: each is closed as it opens, while the stack still
  // sends its acknowledgement.
  const strays = ["stray", ...Array.from({ length: 23 }, (_, i) => "stray-" + (i + 1))];
  strays.forEach((label) => open(label, { ordered: true }));
  window.tf.strays = strays;
  pc.addTransceiver("video", { direction: "recvonly" });
  // The owner's page sends its microphone on the audio section it receives on.
  const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
  pc.addTransceiver(microphone.getAudioTracks()[0], { direction: "sendrecv" });
  pc.ontrack = (e) => {
    const element = document.createElement(e.track.kind);
    element.muted = true;
    element.srcObject = new MediaStream([e.track]);
    document.body.appendChild(element);
    element.play().catch(() => {});
  };
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && resolve();
    setTimeout(resolve, 3000);
  });
  return pc.localDescription.sdp;
})()`;

const page_watch = (answer) => `(async () => {
  const { pc, channels, messages, closed, strays } = window.tf;
  await pc.setRemoteDescription({ type: "answer", sdp: ${JSON.stringify(answer)} });
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    return test();
  };
  await until(() => pc.connectionState === "connected", 15000);
  const state = pc.connectionState;
  await until(() => ["input-reliable", "input-fast", "tfrw"].every((l) => channels[l].readyState === "open"), 10000);
  const opened = Object.fromEntries(Object.entries(channels).map(([l, c]) => [l, c.readyState]));
  channels["input-reliable"].send(new Uint8Array([7, 1, 2, 3]));
  channels["input-fast"].send(new Uint8Array([9, 9]));
  const stats = async () => {
    const out = { video: {}, audio: {} };
    (await pc.getStats()).forEach((s) => {
      if (s.type === "inbound-rtp") {
        out[s.kind] = { ssrc: s.ssrc, framesDecoded: s.framesDecoded || 0, packetsReceived: s.packetsReceived || 0,
                        packetsLost: s.packetsLost || 0, nackCount: s.nackCount || 0,
                        retransmittedPacketsReceived: s.retransmittedPacketsReceived || 0 };
      }
    });
    return out;
  };
  await new Promise((r) => setTimeout(r, 500));
  const early = await stats();
  await new Promise((r) => setTimeout(r, ${watch_ms}));
  // The loss runs for the whole watch; past it, a loaded machine (or the race checker's slower
  // build) may still be decoding what the host sent, so the counts are waited for.
  const enough = (now) => now.video.framesDecoded > early.video.framesDecoded + 30 &&
                          now.audio.packetsReceived > early.audio.packetsReceived + 100;
  let late = await stats();
  for (const end = Date.now() + 30000; !enough(late) && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 100));
    late = await stats();
  }
  await until(() => messages["input-reliable"].length >= 2, 5000);
  await until(() => strays.every((l) => channels[l].readyState === "closed"), 20000);
  const stray = Object.fromEntries(strays.map((l) => [l, channels[l].readyState]));
  return JSON.stringify({ state, opened, closed, messages, early, late, stray });
})()`;

async function evaluate(sessionId, expression) {
  const answer = await Promise.race([
    cdp.evaluate(expression, { sessionId }),
    sleep(60000).then(() => { throw new Error("the page gave no answer within 60 s"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  return answer.result.value;
}

async function main() {
  cdp = await chromium.connect();
  // The microphone needs a secure context, which a local file is and about:blank is not.
  const page_file = join(profile, "page.html");
  writeFileSync(page_file, "<!doctype html><title>peer</title><body></body>");
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url: "file://" + page_file }, sessionId);
  await loaded;
  const offer = await evaluate(sessionId, page_offer);
  // Written whole, then renamed, so the test never reads half an offer.
  writeFileSync(join(exchange, "offer.tmp"), offer);
  renameSync(join(exchange, "offer.tmp"), join(exchange, "offer.sdp"));
  const answer_file = join(exchange, "answer.sdp");
  for (let i = 0; i < 400 && !existsSync(answer_file); ++i) await sleep(50);
  if (!existsSync(answer_file)) throw new Error("no answer");
  const result = await evaluate(sessionId, page_watch(readFileSync(answer_file, "utf8")));
  console.log("RESULT " + result);
  return finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
