// The page-test harness of the web interface: the app's pages served on loopback by the test
// server (the app's own table, lookup and policy), Debian's headless Chromium started on a
// free port for each test file, and a page object that drives one tab with real key and
// pointer events.
//
//   const web = await startWeb({ fixtures: new URL('../fixtures/', import.meta.url) });
//   const page = await web.open('/__test/controls.html', { reducedMotion: false });
//   await page.click('#go'); await page.key('ArrowDown'); await page.eval('1 + 1');
//   assert.deepEqual(await page.problems(), []);   // no policy violation, no exception
//   await web.close();

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { before, after } from 'node:test';
import { Cdp } from '../../../testsupport/cdp/cdp.mjs';
import { startEngineProxy } from './engine_proxy.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));

function stopProcess(child, grace = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), grace);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// The test server: TF_WEB_SERVER names its binary (ctest sets it).
// `frameSrc`: the one loopback origin the app's page may frame; `framed`: loopback pages may
// frame this server's fixture pages.
export async function startServer({ fixtures, frameSrc, framed = false } = {}) {
  const binary = process.env.TF_WEB_SERVER;
  if (!binary) throw new Error('TF_WEB_SERVER is not set (the path of the web_server test binary)');
  const args = fixtures ? ['--fixtures', fixtures instanceof URL ? fileURLToPath(fixtures) : fixtures] : [];
  if (frameSrc) args.push('--frame-src', frameSrc);
  if (framed) args.push('--framed');
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /^port (\d+)$/m.exec(out);
      if (found) resolve(Number(found[1]));
    });
    child.once('exit', (code) => reject(new Error(`web_server exited with ${code} before listening`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => {
      child.stdin.end(); // the server stops when its input closes
      return stopProcess(child);
    },
  };
}

const CHROMIUM = process.env.TF_CHROMIUM || '/usr/bin/chromium';

// One headless Chromium on a free DevTools port, with a profile of its own.
// `args`: more switches (a room's browsers add fake media devices); `disableFeatures`: more
// features off (one --disable-features switch holds them all).
export async function startBrowser({ width = 1100, height = 800, args: extra = [], disableFeatures = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tf-web-chromium-'));
  const args = [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--disable-default-apps', '--mute-audio', '--hide-scrollbars',
    `--disable-features=${['Translate', 'MediaRouter', 'OptimizationHints', ...disableFeatures].join(',')}`,
    // Nothing but loopback literals resolves, inside or outside the test's network namespace.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, `--window-size=${width},${height}`, ...extra, 'about:blank',
  ];
  const child = spawn(CHROMIUM, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    if (errors.length < 20000) errors += chunk;
  });
  const portFile = join(profile, 'DevToolsActivePort');
  const deadline = Date.now() + 30000;
  while (!existsSync(portFile) || readFileSync(portFile, 'utf8').split('\n').length < 2) {
    if (child.exitCode !== null) throw new Error(`chromium exited (${child.exitCode}):\n${errors}`);
    if (Date.now() > deadline) {
      await stopProcess(child);
      throw new Error(`chromium did not open its DevTools port:\n${errors}`);
    }
    await sleep(25);
  }
  const [port, path] = readFileSync(portFile, 'utf8').split('\n');
  const cdp = await Cdp.connect(`ws://127.0.0.1:${port}${path}`);
  return {
    cdp,
    async close() {
      // Asked to close, the browser ends its helpers and lets go of the profile first.
      await Promise.race([cdp.send('Browser.close').catch(() => {}), sleep(2000)]);
      cdp.close();
      await stopProcess(child);
      for (let attempt = 0; ; attempt++) {
        try {
          rmSync(profile, { recursive: true, force: true });
          break;
        } catch (error) {
          if (attempt >= 20) throw error;
          await sleep(100);
        }
      }
    },
  };
}

// Keys as the DevTools protocol types them: key, code, Windows key code, text.
const KEYS = {
  Enter: ['Enter', 'Enter', 13, '\r'],
  Tab: ['Tab', 'Tab', 9, ''],
  Escape: ['Escape', 'Escape', 27, ''],
  Backspace: ['Backspace', 'Backspace', 8, ''],
  Space: [' ', 'Space', 32, ' '],
  ' ': [' ', 'Space', 32, ' '],
  ArrowUp: ['ArrowUp', 'ArrowUp', 38, ''],
  ArrowDown: ['ArrowDown', 'ArrowDown', 40, ''],
  ArrowLeft: ['ArrowLeft', 'ArrowLeft', 37, ''],
  ArrowRight: ['ArrowRight', 'ArrowRight', 39, ''],
  Home: ['Home', 'Home', 36, ''],
  End: ['End', 'End', 35, ''],
  PageUp: ['PageUp', 'PageUp', 33, ''],
  PageDown: ['PageDown', 'PageDown', 34, ''],
  F5: ['F5', 'F5', 116, ''],
};

function keyInfo(name) {
  if (KEYS[name]) return KEYS[name];
  if (name.length === 1) {
    const upper = name.toUpperCase();
    const code = /[A-Z]/.test(upper) ? `Key${upper}` : /[0-9]/.test(name) ? `Digit${name}` : '';
    return [name, code, upper.charCodeAt(0), name];
  }
  throw new Error(`unknown key ${name}`);
}

const MODIFIERS = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };

export class Page {
  constructor(cdp, sessionId, targetId, origin) {
    this.cdp = cdp;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.origin = origin;
    this.exceptions = [];
    this.logErrors = [];
    this.stop = cdp.on((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Runtime.exceptionThrown') {
        const details = message.params.exceptionDetails;
        this.exceptions.push(details.exception?.description || details.text);
      } else if (message.method === 'Log.entryAdded' && message.params.entry.level === 'error') {
        this.logErrors.push(message.params.entry.text);
      }
    });
  }

  send(method, params = {}) {
    return this.cdp.send(method, params, this.sessionId);
  }

  // Evaluates an expression (awaiting a promise) and returns its value as JSON.
  async eval(expression) {
    const result = await this.cdp.evaluate(expression, { sessionId: this.sessionId, userGesture: true });
    if (result.exceptionDetails) {
      const d = result.exceptionDetails;
      throw new Error(`page: ${d.exception?.description || d.text}`);
    }
    return result.result.value;
  }

  // Waits until `expression` is truthy; returns its value. The bound is for a page that never
  // gets there: a loaded machine (a whole test run beside the browser) can take seconds.
  async waitFor(expression, { timeout = 15000, interval = 20 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.eval(expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await sleep(interval);
    }
  }

  async navigate(path) {
    const loaded = this.cdp.waitFor('Page.loadEventFired', { sessionId: this.sessionId, timeout: 15000 });
    loaded.catch(() => {}); // a failed navigation reports itself below
    const result = await this.send('Page.navigate', { url: this.origin + path });
    if (result.errorText) throw new Error(`navigation to ${path} failed: ${result.errorText}`);
    await loaded;
  }

  async keyDown(name, modifiers = 0) {
    const [key, code, vk, text] = keyInfo(name);
    await this.send('Input.dispatchKeyEvent', {
      type: text ? 'keyDown' : 'rawKeyDown', key, code, windowsVirtualKeyCode: vk,
      nativeVirtualKeyCode: vk, text: modifiers & ~MODIFIERS.Shift ? '' : text, unmodifiedText: text, modifiers,
    });
  }

  async keyUp(name, modifiers = 0) {
    const [key, code, vk] = keyInfo(name);
    await this.send('Input.dispatchKeyEvent', {
      type: 'keyUp', key, code, windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk, modifiers,
    });
  }

  // One key press: "ArrowDown", "b", "Shift+Tab".
  async key(combo) {
    const parts = combo.split('+');
    const name = parts.pop() || '+';
    const modifiers = parts.reduce((all, m) => all | (MODIFIERS[m] ?? 0), 0);
    await this.keyDown(name, modifiers);
    await this.keyUp(name, modifiers);
  }

  async type(text) {
    for (const ch of text) await this.key(ch);
  }

  // The centre of the first element matching `selector`, in viewport pixels.
  async center(selector) {
    const point = await this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      const cover = hit && hit !== el && !el.contains(hit) ? hit.outerHTML.slice(0, 160) : null;
      return { x, y, cover };
    })()`);
    if (!point) throw new Error(`no element ${selector}`);
    return point;
  }

  async mouse(type, x, y, { button = 'left', clickCount = 1 } = {}) {
    const buttons = type === 'mouseReleased' || type === 'mouseMoved' ? 0 : 1;
    await this.send('Input.dispatchMouseEvent', { type, x, y, button, buttons, clickCount });
  }

  async pointerDown(selectorOrPoint) {
    let p = typeof selectorOrPoint === 'string' ? await this.center(selectorOrPoint) : selectorOrPoint;
    // A press on something drawn over the element (a toast, a list still sliding open) would go
    // to that instead: it waits a moment for the element to be the one there.
    for (const deadline = Date.now() + 5000; p.cover && Date.now() < deadline;) {
      await sleep(50);
      p = await this.center(selectorOrPoint);
    }
    if (p.cover) throw new Error(`${selectorOrPoint} is covered by ${p.cover}`);
    await this.mouse('mouseMoved', p.x, p.y);
    await this.mouse('mousePressed', p.x, p.y);
    return p;
  }

  async pointerUp(point) {
    await this.mouse('mouseReleased', point.x, point.y);
  }

  async click(selectorOrPoint) {
    const p = await this.pointerDown(selectorOrPoint);
    await this.pointerUp(p);
  }

  async drag(from, to, steps = 8) {
    await this.pointerDown(from);
    for (let i = 1; i <= steps; i++) {
      const x = from.x + ((to.x - from.x) * i) / steps;
      const y = from.y + ((to.y - from.y) * i) / steps;
      await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, button: 'left', buttons: 1 });
    }
    await this.pointerUp(to);
  }

  // A PNG of the viewport (or of a clip {x, y, width, height}).
  async screenshot(clip) {
    const params = { format: 'png', captureBeyondViewport: false };
    if (clip) params.clip = { ...clip, scale: 1 };
    const { data } = await this.send('Page.captureScreenshot', params);
    return Buffer.from(data, 'base64');
  }

  // Content security violations, uncaught exceptions and console errors seen so far.
  async problems() {
    const violations = (await this.eval('window.__tfViolations || []')).map(
      (v) => `policy: ${v.directive} blocked ${v.blocked || 'inline'} ${v.sample || ''}`.trim());
    return [...violations, ...this.exceptions.map((e) => `exception: ${e}`),
      ...this.logErrors.map((e) => `console: ${e}`)];
  }

  async close() {
    this.stop();
    await this.cdp.send('Target.closeTarget', { targetId: this.targetId }).catch(() => {});
  }
}

// Collects the page's policy violations from the first script on.
const WATCH_VIOLATIONS = `
  window.__tfViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__tfViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });`;

// Records each toast title the page shows from its first script on, so that a test sees a
// toast that came and went between two of its looks on a loaded machine.
const RECORD_TOASTS = `
  window.__tfToastsShown = new Set();
  new MutationObserver(() => {
    for (const t of document.querySelectorAll('#toasts .toast__title')) window.__tfToastsShown.add(t.textContent);
  }).observe(document, { subtree: true, childList: true, characterData: true });`;

// Starts the server and the browser for one test file; `open` makes a fresh tab per case.
// With `engine` ({port, tokenFile, certFile}), a real engine answers under /engine/… of the
// page's origin (engine_proxy.mjs).
export async function startWeb({ fixtures, width, height, engine, frameSrc } = {}) {
  const direct = await startServer({ fixtures, frameSrc });
  let server = direct;
  let browser;
  try {
    if (engine) {
      const proxy = await startEngineProxy({ upstream: direct.origin, engine });
      server = { origin: proxy.origin, close: async () => { await proxy.close(); await direct.close(); } };
    }
    browser = await startBrowser({ width, height });
  } catch (error) {
    await server.close();
    throw error;
  }
  const pages = new Set();
  return {
    origin: server.origin,
    cdp: browser.cdp,
    // Options: reducedMotion (true / false), theme ('dark' / 'light' as the system preference),
    // viewport {width, height}.
    async open(path, { reducedMotion = false, theme = 'dark', viewport } = {}) {
      const { targetId } = await browser.cdp.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await browser.cdp.send('Target.attachToTarget', { targetId, flatten: true });
      const page = new Page(browser.cdp, sessionId, targetId, server.origin);
      pages.add(page);
      await Promise.all([page.send('Page.enable'), page.send('Runtime.enable'), page.send('Log.enable')]);
      await page.send('Page.addScriptToEvaluateOnNewDocument', { source: WATCH_VIOLATIONS });
      await page.send('Page.addScriptToEvaluateOnNewDocument', { source: RECORD_TOASTS });
      await page.send('Emulation.setEmulatedMedia', {
        features: [
          { name: 'prefers-reduced-motion', value: reducedMotion ? 'reduce' : 'no-preference' },
          { name: 'prefers-color-scheme', value: theme },
        ],
      });
      if (viewport) {
        await page.send('Emulation.setDeviceMetricsOverride', {
          width: viewport.width, height: viewport.height, deviceScaleFactor: 1, mobile: false,
        });
      }
      await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
      await page.navigate(path);
      return page;
    },
    async close() {
      try {
        for (const page of pages) await page.close();
        await browser.close();
      } finally {
        await server.close();
      }
    },
  };
}

export const harnessDir = here;

// For a test file whose pages frame a second loopback origin serving the fixtures (a host's
// guest page): both servers start before the file's tests and close after them. The returned
// object holds `web` and `guest` once started.
export function framingSuite() {
  const suite = { web: null, guest: null };
  before(async () => {
    suite.guest = await startServer({ fixtures: new URL('../fixtures/', import.meta.url), framed: true });
    suite.web = await startWeb({ frameSrc: suite.guest.origin });
  });
  after(async () => {
    await suite.web?.close();
    await suite.guest?.close();
  });
  return suite;
}
