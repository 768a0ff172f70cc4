// Opens the fallback test page in headless Chromium, runs its `run()` (WebSocket, media
// messages, VideoDecoder) and prints "RESULT <json>" with what the page saw.
//
// Environment: TF_PAGE_URL, TF_CHROMIUM (optional).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Cdp } from "../../../testsupport/cdp/cdp.mjs";

const profile = mkdtempSync(join(tmpdir(), "tf-fallback-chromium-"));
const browser = spawn(process.env.TF_CHROMIUM || "/usr/bin/chromium", [
  "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--disable-extensions", "--disable-default-apps", "--mute-audio",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
  "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
  `--user-data-dir=${profile}`, "about:blank",
], { stdio: ["ignore", "ignore", "pipe"] });
let browser_errors = "";
browser.stderr.on("data", (d) => { browser_errors = (browser_errors + d).slice(-20000); });

let cdp;
async function finish(code) {
  const exited = browser.exitCode !== null ? Promise.resolve() : new Promise((resolve) => browser.once("exit", resolve));
  if (cdp) {
    await Promise.race([cdp.send("Browser.close").catch(() => {}), sleep(2000)]);
    cdp.close();
  }
  browser.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  process.exit(code);
}

async function main() {
  const port_file = join(profile, "DevToolsActivePort");
  for (let i = 0; i < 400 && !existsSync(port_file); ++i) await sleep(50);
  const [port, path] = readFileSync(port_file, "utf8").split("\n");
  cdp = await Cdp.connect(`ws://127.0.0.1:${port}${path}`);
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
  console.log("DRIVER_ERROR " + (error.stack || error) + "\n" + browser_errors);
  finish(1);
});
