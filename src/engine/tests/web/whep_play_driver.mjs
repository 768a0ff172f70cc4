// Headless Chromium as guests' pages that play the host's stream: every entry of TF_SESSIONS
// joins in a tab of its own at the same time, posts its offer (receive-only video and audio) to
// /whep, and waits until frames decode. Each page then reports what it played: the decoder's
// counts when the first frame was decoded (so whether that one was a key frame), the median
// colour of each region of TF_REGIONS in a frame copied from a <video> element to a canvas, and
// its inbound statistics. The audio track plays on an unmuted <audio> element (the browser's
// own output, never the test's sound server), without which the browser neither decodes it nor
// counts its energy. With TF_GO_FILE set, each page measures its audio energy over
// TF_QUIET_MS, the driver prints "WAITING_FOR_GO" and waits for that file (the test plays a tone
// and starts packet loss meanwhile), and the pages take their statistics again after
// TF_HOLD_MS, or, with TF_LATE_FRAMES, once that many more frames have decoded and a lost
// packet has been asked for again, however long a busy machine takes. The sessions end one after another, TF_GAP_MS apart, each by DELETE of its
// resource, the others' statistics taken just before each end; then the sessions of TF_AFTER
// play and end the same way. Prints "RESULT <json>" keyed by session name.
//
// Environment: TF_VIEWER_URL (https://<address>:<port>), TF_SESSIONS and TF_AFTER (JSON lists
// of {"name", "token"}), TF_REGIONS (JSON list of [x, y, width, height] fractions of the frame),
// TF_GO_FILE, TF_QUIET_MS, TF_HOLD_MS, TF_LATE_FRAMES, TF_GAP_MS, TF_CHROMIUM (optional).
import { existsSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";
import { post_offer_source } from "./whep_offer_source.mjs";

const base = process.env.TF_VIEWER_URL;
const sessions = JSON.parse(process.env.TF_SESSIONS || "[]");
const after = JSON.parse(process.env.TF_AFTER || "[]");
const regions = JSON.parse(process.env.TF_REGIONS || "[]");
const go_file = process.env.TF_GO_FILE || "";
const quiet_ms = Number(process.env.TF_QUIET_MS || 2000);
const hold_ms = Number(process.env.TF_HOLD_MS || 5000);
const late_frames = Number(process.env.TF_LATE_FRAMES || 0);
const gap_ms = Number(process.env.TF_GAP_MS || 1500);

const chromium = start_chromium("tf-play-chromium-", [
  "--autoplay-policy=no-user-gesture-required",
  // Tabs that wait in the background keep their timers.
  "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
  // Raw host addresses in candidates: there is no mDNS resolver in the room.
  "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
  // The viewer port's identity is the engine's own self-signed certificate.
  "--ignore-certificate-errors",
], {
  // The browser plays what it hears into no sound server of the test's (the host captures that
  // one), nor starts one of its own: it names a server that is not there.
  env: (profile) => ({ ...process.env, PULSE_SERVER: `unix:${join(profile, "no-sound-server")}` }),
});
const { profile } = chromium;

let cdp;
const finish = (code) => chromium.finish(code);

// The page's side, installed once per tab: each step is one call that returns JSON text.
const page_library = `(() => {
${post_offer_source}
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!(await test()) && Date.now() < end) await new Promise((r) => setTimeout(r, 40));
    return test();
  };
  const state = {};
  const inbound = async () => {
    const out = {};
    (await state.pc.getStats()).forEach((s) => {
      if (s.type !== "inbound-rtp") return;
      out[s.kind] = {
        framesDecoded: s.framesDecoded || 0, keyFramesDecoded: s.keyFramesDecoded || 0,
        framesReceived: s.framesReceived || 0, frameWidth: s.frameWidth || 0,
        frameHeight: s.frameHeight || 0, packetsReceived: s.packetsReceived || 0,
        packetsLost: s.packetsLost || 0, nackCount: s.nackCount || 0,
        retransmittedPacketsReceived: s.retransmittedPacketsReceived || 0,
        totalAudioEnergy: s.totalAudioEnergy || 0, totalSamplesDuration: s.totalSamplesDuration || 0,
      };
    });
    return out;
  };
  window.tf_start = async (name, token) => {
    const joined = await fetch("/guest/join", {
      method: "POST",
      headers: { "Authorization": "Bearer " + token, "Content-Type": "application/json" },
      body: JSON.stringify({ name }),
    });
    const guest = await joined.json().catch(() => ({}));
    const out = { join_status: joined.status };
    if (joined.status !== 201) return JSON.stringify(out);
    const pc = state.pc = new RTCPeerConnection();
    pc.createDataChannel("input-reliable", { ordered: true });
    pc.addTransceiver("video", { direction: "recvonly" });
    pc.addTransceiver("audio", { direction: "recvonly" });
    const posted = await tf_post_offer(pc, guest.session_token || token, guest.id);
    out.whep_status = posted.status;
    const answer = await posted.text();
    if (posted.status !== 201) { out.body = answer; return JSON.stringify(out); }
    state.resource = new URL(posted.headers.get("Location"), location.origin + "/whep").pathname;
    await pc.setRemoteDescription({ type: "answer", sdp: answer });
    await until(() => pc.connectionState === "connected", 20000);
    out.state = pc.connectionState;
    // The track's audio is only decoded, and its energy counted, while something plays it; a
    // muted element counts none.
    const audio = pc.getReceivers().find((r) => r.track.kind === "audio");
    if (audio) {
      state.speaker = new Audio();
      state.speaker.srcObject = new MediaStream([audio.track]);
      state.speaker.play().catch(() => {});
    }
    // The counts at the first sample that shows a decoded frame.
    await until(async () => {
      const now = (await inbound()).video;
      if (now && now.framesDecoded > 0 && !out.first) out.first = now;
      return !!out.first;
    }, 30000);
    await until(async () => ((await inbound()).video?.framesDecoded || 0) >= 30, 30000);
    out.playing = await inbound();
    return JSON.stringify(out);
  };
  // The median of each channel in each region of one frame the <video> element shows.
  window.tf_picture = async (regions) => {
    const receiver = state.pc.getReceivers().find((r) => r.track.kind === "video");
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.srcObject = new MediaStream([receiver.track]);
    document.body.appendChild(video);
    await video.play().catch(() => {});
    await until(() => video.videoWidth > 0 && video.readyState >= 2, 10000);
    // A frame or two more, so that the one copied is a fresh one.
    await new Promise((r) => setTimeout(r, 300));
    const width = video.videoWidth, height = video.videoHeight;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(video, 0, 0, width, height);
    const medians = regions.map(([x, y, w, h]) => {
      const data = context.getImageData(Math.round(x * width), Math.round(y * height),
                                        Math.max(1, Math.round(w * width)),
                                        Math.max(1, Math.round(h * height))).data;
      const channels = [[], [], []];
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; ++c) channels[c].push(data[i + c]);
      return channels.map((v) => v.sort((a, b) => a - b)[v.length >> 1]);
    });
    video.pause();
    video.remove();
    return JSON.stringify({ width, height, medians });
  };
  // Audio energy the track brought over ms milliseconds.
  window.tf_energy = async (ms) => {
    const before = (await inbound()).audio || {};
    await new Promise((r) => setTimeout(r, ms));
    const after = (await inbound()).audio || {};
    return JSON.stringify({
      energy: (after.totalAudioEnergy || 0) - (before.totalAudioEnergy || 0),
      seconds: (after.totalSamplesDuration || 0) - (before.totalSamplesDuration || 0),
      packets: (after.packetsReceived || 0) - (before.packetsReceived || 0),
    });
  };
  window.tf_stats = async () => JSON.stringify(await inbound());
  // The statistics once at least the given number more frames have decoded and a packet more
  // has been asked for again than in the earlier ones, or as they are when the limit is up.
  window.tf_stats_after = async (since, frames, limit_ms) => {
    const from = since.video || {};
    await until(async () => {
      const now = (await inbound()).video || {};
      return (now.framesDecoded || 0) >= (from.framesDecoded || 0) + frames &&
             (now.nackCount || 0) > (from.nackCount || 0);
    }, limit_ms);
    return JSON.stringify(await inbound());
  };
  window.tf_end = async () => {
    const last = await inbound();
    const status = (await fetch(state.resource, { method: "DELETE" })).status;
    state.speaker?.pause();
    state.pc.close();
    return JSON.stringify({ delete_status: status, at_end: last });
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

const call = async (tab, expression) => JSON.parse(await evaluate(tab.sessionId, expression));

// Opens a tab at the viewer page for each session, with the page's side installed.
async function open_tabs(list) {
  const tabs = [];
  for (const { name, token } of list) {
    const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    await cdp.send("Page.enable", {}, sessionId);
    const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
    // The page without an invite link asks the guest endpoints nothing by itself.
    await cdp.send("Page.navigate", { url: base + "/view" }, sessionId);
    await loaded;
    await evaluate(sessionId, page_library);
    tabs.push({ name, token, targetId, sessionId });
  }
  return tabs;
}

async function start_all(tabs, results) {
  await Promise.all(tabs.map(async (tab) => {
    results[tab.name] = await call(tab, `tf_start(${JSON.stringify(tab.name)}, ${JSON.stringify(tab.token)})`);
  }));
  return tabs.filter((tab) => results[tab.name].playing);
}

// Each ends in turn: the others' counts just before, its own at its end.
async function end_in_turn(tabs, results) {
  for (let i = 0; i < tabs.length; ++i) {
    for (const other of tabs.slice(i)) {
      results[other.name][`before_end_of_${tabs[i].name}`] = await call(other, "tf_stats()");
    }
    Object.assign(results[tabs[i].name], await call(tabs[i], "tf_end()"));
    await sleep(gap_ms);
  }
  for (const tab of tabs) await cdp.send("Target.closeTarget", { targetId: tab.targetId });
}

async function main() {
  cdp = await chromium.connect();
  const results = {};
  const tabs = await open_tabs(sessions);
  const playing = await start_all(tabs, results);
  for (const tab of playing) {
    results[tab.name].picture = await call(tab, `tf_picture(${JSON.stringify(regions)})`);
  }
  if (go_file) {
    await Promise.all(playing.map(async (tab) => {
      results[tab.name].quiet = await call(tab, `tf_energy(${quiet_ms})`);
    }));
    console.log("WAITING_FOR_GO");
    for (let i = 0; i < 600 && !existsSync(go_file); ++i) await sleep(50);
    await Promise.all(playing.map(async (tab) => {
      const early = await call(tab, "tf_stats()");
      results[tab.name].loud = await call(tab, `tf_energy(${hold_ms})`);
      results[tab.name].early = early;
      results[tab.name].late = late_frames > 0
        ? await call(tab, `tf_stats_after(${JSON.stringify(early)}, ${late_frames}, 80000)`)
        : await call(tab, "tf_stats()");
    }));
  }
  await end_in_turn(playing, results);
  // Sessions that come once every earlier one has ended.
  const later = await open_tabs(after);
  await end_in_turn(await start_all(later, results), results);
  console.log("RESULT " + JSON.stringify(results));
  return finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
