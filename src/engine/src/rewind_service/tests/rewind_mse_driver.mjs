// Headless Chromium playing what a rewind viewer was sent: $TF_EXCHANGE holds codecs.txt,
// init.mp4 and fragment1.mp4 .. fragmentN.mp4 (N in count.txt). The page appends them to a
// Media Source Extensions buffer in order, plays from the start of what is buffered, and the
// driver prints "RESULT <json>" with what it saw: errors, buffered ranges, the time moving.
//
// Environment: TF_EXCHANGE, TF_CHROMIUM.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../../testsupport/cdp/chromium.mjs";

const exchange = process.env.TF_EXCHANGE;
const chromium = start_chromium("tf-rewind-mse-", ["--autoplay-policy=no-user-gesture-required"]);

const codecs = readFileSync(join(exchange, "codecs.txt"), "utf8").trim();
const count = Number(readFileSync(join(exchange, "count.txt"), "utf8"));
const parts = [readFileSync(join(exchange, "init.mp4")).toString("base64")];
for (let i = 1; i <= count; ++i) {
  parts.push(readFileSync(join(exchange, `fragment${i}.mp4`)).toString("base64"));
}

const page_play = `(async () => {
  const codecs = ${JSON.stringify(codecs)};
  const parts = ${JSON.stringify(parts)};
  const supported = MediaSource.isTypeSupported(codecs);
  if (!supported) return JSON.stringify({ supported });
  const video = document.createElement("video");
  video.muted = true;
  document.body.appendChild(video);
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  await new Promise((r) => source.addEventListener("sourceopen", r, { once: true }));
  const buffer = source.addSourceBuffer(codecs);
  let errors = 0;
  buffer.addEventListener("error", () => errors++);
  video.addEventListener("error", () => errors++);
  for (const part of parts) {
    const bytes = Uint8Array.from(atob(part), (c) => c.charCodeAt(0));
    await new Promise((r) => {
      buffer.addEventListener("updateend", r, { once: true });
      buffer.addEventListener("error", r, { once: true });
      buffer.appendBuffer(bytes);
    });
    if (errors > 0) break;
  }
  const ranges = buffer.buffered.length;
  const first = ranges ? buffer.buffered.start(0) : -1;
  const last = ranges ? buffer.buffered.end(ranges - 1) : -1;
  if (errors > 0 || !ranges) return JSON.stringify({ supported, errors, ranges });
  source.endOfStream();
  video.currentTime = first;
  const start = first;
  const moved = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 20000);
    video.addEventListener("timeupdate", () => {
      if (video.currentTime > start + 0.1) { clearTimeout(timer); resolve(true); }
    });
    video.play().catch(() => {});
  });
  return JSON.stringify({ supported, errors, ranges, first, last, moved,
                          now: video.currentTime, width: video.videoWidth,
                          code: video.error ? video.error.code : 0 });
})()`;

async function main() {
  const cdp = await chromium.connect();
  const page_file = join(chromium.profile, "page.html");
  writeFileSync(page_file, "<!doctype html><title>rewind</title><body></body>");
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url: "file://" + page_file }, sessionId);
  await loaded;
  const answer = await Promise.race([
    cdp.evaluate(page_play, { sessionId }),
    sleep(60000).then(() => { throw new Error("the page gave no answer within 60 s"); }),
  ]);
  if (answer.exceptionDetails) throw new Error("page: " + JSON.stringify(answer.exceptionDetails));
  console.log("RESULT " + answer.result.value);
  return chromium.finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  chromium.finish(1);
});
