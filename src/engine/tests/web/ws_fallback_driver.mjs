// Opens the fallback test page in headless Chromium, runs its `run()` (WebSocket, media
// messages, VideoDecoder) and prints "RESULT <json>" with what the page saw.
//
// Environment: TF_PAGE_URL, TF_CHROMIUM (optional).
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";

const chromium = start_chromium("tf-fallback-chromium-", [
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
]);
const { profile } = chromium;

let cdp;
const finish = (code) => chromium.finish(code);

async function main() {
  cdp = await chromium.connect();
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  await cdp.send("Page.enable", {}, sessionId);
  const loaded = cdp.waitFor("Page.loadEventFired", { sessionId, timeout: 30000 });
  await cdp.send("Page.navigate", { url: process.env.TF_PAGE_URL }, sessionId);
  await loaded;
  // A page that never answers fails the run instead of holding the test.
  const answer = await Promise.race([
    cdp.evaluate("run()", { sessionId }),
    sleep(60000).then(() => { throw new Error("the page gave no answer within 60 s"); }),
  ]);
  if (answer.exceptionDetails) {
    console.log("PAGE_ERROR " + JSON.stringify(answer.exceptionDetails));
    return finish(1);
  }
  console.log("RESULT " + answer.result.value);
  return finish(0);
}

main().catch((error) => {
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + chromium.errors());
  finish(1);
});
