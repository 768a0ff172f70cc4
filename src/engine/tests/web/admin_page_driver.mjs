// Drives the engine's administration page in headless Chromium as an operator would:
// first-run account, pairing a waiting client by its PIN, adding an app, changing an option
// and unpairing. The test that starts it runs the engine and the GameStream client, and
// follows the lines this prints: "READY_TO_PAIR", "APP_ADDED" (then it waits for the go
// file), "DONE". Screenshots of every view go to the artefacts folder.
//
// Environment: TF_ADMIN_URL, TF_ARTEFACTS, TF_GO_FILE, TF_CHROMIUM (optional).
import { existsSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start_chromium } from "../../../testsupport/cdp/chromium.mjs";

const base = process.env.TF_ADMIN_URL;
const artefacts = process.env.TF_ARTEFACTS;
const go_file = process.env.TF_GO_FILE;
const user = "operator";
const password = "lantern-Quay-81";
mkdirSync(artefacts, { recursive: true });

const chromium = start_chromium("tf-admin-chromium-", [
  "--hide-scrollbars",
  "--disable-features=Translate,MediaRouter,OptimizationHints",
  // The engine's identity is its own self-signed certificate.
  "--ignore-certificate-errors",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
], { last: ["--window-size=1280,900"] });
const { profile } = chromium;

const problems = [];
let cdp;
const finish = (code) => chromium.finish(code);

async function main() {
  cdp = await chromium.connect();
  const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const send = (method, params) => cdp.send(method, params, sessionId);

  cdp.on((m) => {
    if (m.sessionId !== sessionId) return;
    // The browser's sign-in prompt, answered as the operator would.
    if (m.method === "Fetch.authRequired") {
      send("Fetch.continueWithAuth", { requestId: m.params.requestId,
        authChallengeResponse: { response: "ProvideCredentials", username: user, password } }).catch(() => {});
    } else if (m.method === "Fetch.requestPaused") {
      send("Fetch.continueRequest", { requestId: m.params.requestId }).catch(() => {});
    } else if (m.method === "Page.javascriptDialogOpening") {
      send("Page.handleJavaScriptDialog", { accept: true }).catch(() => {});
    } else if (m.method === "Runtime.exceptionThrown") {
      problems.push("page exception: " + JSON.stringify(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    } else if (m.method === "Network.requestWillBeSent") {
      const url = m.params.request.url;
      if (!url.startsWith(base) && !url.startsWith("data:")) problems.push("request to another origin: " + url);
    }
  });
  await send("Page.enable");
  await send("Runtime.enable");
  await send("Network.enable");
  await send("Fetch.enable", { handleAuthRequests: true, patterns: [{ urlPattern: "*" }] });

  const evaluate = async (expression) => {
    const r = await cdp.evaluate(expression, { sessionId });
    if (r.exceptionDetails) throw new Error("evaluate failed: " + expression + ": " + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const until = async (expression, what, timeout = 15000) => {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await evaluate(expression).catch(() => null);
      if (value) return value;
      if (Date.now() > end) {
        const text = await evaluate("document.body ? document.body.innerText : ''").catch(() => "");
        throw new Error("timed out waiting for " + what + "; the page shows:\n" + text);
      }
      await sleep(100);
    }
  };
  const text_shown = (text) => `document.body.innerText.includes(${JSON.stringify(text)})`;
  const open = async (path, ready) => {
    await send("Page.navigate", { url: base + path });
    await until(ready, path);
  };
  // Sets a control's value as typing would, so the page's listeners see it.
  const fill = (selector, value) => evaluate(`(() => { const el = document.querySelector(${JSON.stringify(selector)});
    el.value = ${JSON.stringify(value)}; el.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
  const click_button = (text, scope = "document") => evaluate(`(() => { const b = [...${scope}.querySelectorAll("button")]
    .find((x) => x.textContent.trim() === ${JSON.stringify(text)}); b.click(); return true; })()`);
  const shot = async (name) => {
    const { data } = await send("Page.captureScreenshot", { format: "png", captureBeyondViewport: true });
    writeFileSync(join(artefacts, name + ".png"), Buffer.from(data, "base64"));
  };

  // First run: the engine sends every page to /welcome until an account exists.
  await open("/", `!!document.querySelector("input[name=newUsername]")`);
  if (!(await evaluate("location.pathname")).startsWith("/welcome")) throw new Error("first run did not open /welcome");
  await fill("input[name=newUsername]", user);
  await fill("input[name=newPassword]", password);
  await fill("input[name=confirmNewPassword]", password + "x");
  await click_button("Create account");
  await until(text_shown("Password Mismatch"), "the mismatch message");
  await fill("input[name=confirmNewPassword]", password);
  await click_button("Create account");
  await until(text_shown("Account created"), "the account to be created");
  await shot("welcome");

  // Pairing: the client starts once the page is open, and appears by itself.
  await open("/pin", text_shown("No client is waiting to pair."));
  await shot("pairing-empty");
  console.log("READY_TO_PAIR");
  await until(`!!document.querySelector("form.pending input[name=pin]")`, "the waiting client", 60000);
  await fill("form.pending input[name=pin]", "48");
  await click_button("Pair", `document.querySelector("form.pending")`);
  await until(text_shown("PIN must contain exactly 4 numeric digits"), "the PIN message");
  await fill("form.pending input[name=pin]", "4821");
  await fill("form.pending input[name=name]", "Sofa Player");
  await shot("pairing");
  await click_button("Pair", `document.querySelector("form.pending")`);
  await until(text_shown("Paired."), "the pairing to finish", 90000);
  await shot("paired");

  // Apps: add one; the test then reads /applist as the paired client.
  await open("/apps", text_shown("Add an app"));
  await click_button("Add an app");
  await fill(".editor input", "Quillboard");
  await evaluate(`(() => { const f = document.querySelectorAll(".editor input"); f[1].value = "sleep 30"; return true; })()`);
  await fill(".editor textarea", "echo before => echo after");
  // A cover uploaded from a file, as the file chooser would give it.
  const { result } = await send("Runtime.evaluate", { expression: `document.querySelector(".editor input[type=file]")` });
  await send("DOM.setFileInputFiles", { objectId: result.objectId,
    files: [new URL("../../assets/web/images/logo-brindlow-45.png", import.meta.url).pathname] });
  await click_button("Store cover");
  await until(text_shown("Cover stored"), "the cover to be stored");
  await shot("app-editor");
  await click_button("Save", `document.querySelector(".editor")`);
  await until(`[...document.querySelectorAll(".app strong")].some((e) => e.textContent === "Quillboard")`, "the new app in the list");
  await until(`[...document.querySelectorAll(".app")].some((li) => li.textContent.includes("Quillboard") &&
    li.querySelector("img").complete && li.querySelector("img").naturalWidth > 0)`, "the new app's cover");
  await shot("apps");
  console.log("APP_ADDED");
  for (let i = 0; i < 1200 && !existsSync(go_file); ++i) await sleep(50);

  // Configuration: add an option and save it to the file.
  await open("/config", text_shown("Add an option"));
  await evaluate(`(() => { const s = document.getElementById("add-option"); s.value = "brindlow_name"; return true; })()`);
  await click_button("Add");
  await fill("input[name=brindlow_name]", "Den Host");
  // A refusal of the route shows beside the option it names.
  await evaluate(`(() => { const s = document.getElementById("add-option"); s.value = "audio_exclude_apps"; return true; })()`);
  await click_button("Add");
  await fill("input[name=audio_exclude_apps]", "[Inkpad, Loomer");
  await click_button("Save");
  await until(`(() => { const el = document.querySelector("input[name=audio_exclude_apps]");
    return document.getElementById(el.getAttribute("aria-describedby")).textContent
      .startsWith("Option 'audio_exclude_apps' cannot be saved"); })()`, "the refusal beside the field");
  await shot("config-refused");
  await fill("input[name=audio_exclude_apps]", "[Inkpad, Loomer]");
  await click_button("Save");
  await until(text_shown("Saved. The engine uses the new values"), "the configuration to be saved");
  await shot("config");

  // Paired clients: the one paired above, then unpaired (the confirmation is accepted).
  await open("/clients", text_shown("Sofa Player"));
  await shot("clients");
  await click_button("Unpair");
  await until(text_shown("No client is paired."), "the client to be unpaired");

  await open("/logs", `document.querySelector("pre.log") && document.querySelector("pre.log").textContent.length > 0`);
  await shot("logs");
  await open("/status", text_shown("Version"));
  await shot("status");
  // A narrow phone-sized window.
  await send("Emulation.setDeviceMetricsOverride", { width: 360, height: 740, deviceScaleFactor: 1, mobile: true });
  await open("/clients", text_shown("No client is paired."));
  const overflow = await evaluate("document.documentElement.scrollWidth > 360");
  if (overflow) problems.push("the page is wider than 360 px");
  await shot("clients-360");
  // A wide screen, in the system's dark preference.
  await send("Emulation.setDeviceMetricsOverride", { width: 1920, height: 1080, deviceScaleFactor: 1, mobile: false });
  await send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value: "dark" }] });
  await open("/status", text_shown("Version"));
  const dark = await evaluate("getComputedStyle(document.body).backgroundColor");
  if (dark !== "rgb(18, 21, 27)") problems.push("dark preference not followed: " + dark);
  await shot("status-1920-dark");
  if (problems.length) throw new Error(problems.join("\n"));
  console.log("DONE");
}

main().then(() => finish(0), (err) => {
  console.log("FAILED: " + (err && err.stack ? err.stack : err));
  if (chromium.errors() && /chromium exited/.test(String(err))) console.log(chromium.errors());
  finish(1);
});
