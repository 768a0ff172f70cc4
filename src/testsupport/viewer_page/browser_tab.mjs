// One tab of a headless browser, driven as a user drives it: it opens addresses, reads what
// the page shows (its DOM and window.kestroveViewerStats()), clicks and types through the
// browser's own input, and takes screenshots. Chromium goes through the DevTools protocol,
// Firefox ESR through WebDriver BiDi; nothing is added to the page.
//
//   const tab = await open_tab('chromium', { flags: [...], size: [1280, 800] });
//   await tab.navigate(url); await tab.click('#join'); await tab.type('Wren');
//   const png = await tab.screenshot(); await tab.finish(0);

import { existsSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { start_chromium } from '../cdp/chromium.mjs';
import { start_firefox } from '../bidi/firefox.mjs';

// The key a character is typed with on a US keyboard: its code, key and Windows key code.
export function key_of(character) {
  if (/^[a-z]$/.test(character)) {
    return { code: `Key${character.toUpperCase()}`, key: character, vk: character.toUpperCase().charCodeAt(0) };
  }
  if (/^[A-Z]$/.test(character)) {
    return { code: `Key${character}`, key: character, vk: character.charCodeAt(0), shift: true };
  }
  if (/^[0-9]$/.test(character)) return { code: `Digit${character}`, key: character, vk: character.charCodeAt(0) };
  if (character === ' ') return { code: 'Space', key: ' ', vk: 32 };
  if (character === '\n') return { code: 'Enter', key: 'Enter', vk: 13, text: '\r' };
  if (character === '.') return { code: 'Period', key: '.', vk: 190 };
  if (character === '-') return { code: 'Minus', key: '-', vk: 189 };
  // A backspace writes nothing: the key alone.
  if (character === '\b') return { code: 'Backspace', key: 'Backspace', vk: 8, text: '' };
  // A letter of another language comes from a key of the user's layout, which writes it.
  if ([...character].length === 1 && /\p{L}/u.test(character)) return { code: '', key: character, vk: 0 };
  throw new Error(`no key for ${JSON.stringify(character)}`);
}

const chromium_flags = [
  '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows',
  // Candidates with the room's addresses rather than mDNS names nothing resolves there.
  '--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints',
  // The viewer port's identity is the engine's own self-signed certificate.
  '--ignore-certificate-errors',
  '--autoplay-policy=no-user-gesture-required',
];

async function chromium_tab({ flags = [], size, env, downloads: download_path }) {
  const chromium = start_chromium('tf-tab-chromium-', [...chromium_flags, `--window-size=${size[0]},${size[1]}`, ...flags],
                                  { env });
  const cdp = await chromium.connect();
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const problems = [];
  // The browser's own account of each file the page saved: its name and how it stands
  // ("inProgress", "completed" or "canceled").
  const downloads = new Map();
  cdp.on((m) => {
    if (m.method === 'Browser.downloadWillBegin') {
      downloads.set(m.params.guid, { name: m.params.suggestedFilename, state: 'inProgress', bytes: 0 });
    } else if (m.method === 'Browser.downloadProgress' && downloads.has(m.params.guid)) {
      Object.assign(downloads.get(m.params.guid), { state: m.params.state, bytes: m.params.receivedBytes });
    }
    if (m.sessionId !== sessionId) return;
    if (m.method === 'Runtime.exceptionThrown') {
      problems.push('exception: ' + (m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
      problems.push(`log ${m.params.entry.level}: ${m.params.entry.text}`);
    } else if (m.method === 'Runtime.consoleAPICalled' && ['error', 'warning'].includes(m.params.type)) {
      problems.push(`console ${m.params.type}: ` + m.params.args.map((a) => a.value ?? a.description).join(' '));
    }
  });
  for (const domain of ['Page', 'Runtime', 'Log']) await cdp.send(`${domain}.enable`, {}, sessionId);
  await cdp.send('Emulation.setDeviceMetricsOverride',
                 { width: size[0], height: size[1], deviceScaleFactor: 1, mobile: false }, sessionId);
  await cdp.send('Browser.grantPermissions', { permissions: ['audioCapture'] }).catch(() => {});
  // Files the page saves land in the user's download folder, as the browser asks no question.
  if (download_path) {
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: download_path, eventsEnabled: true });
  }
  const mouse = (type, x, y, extra = {}) => cdp.send('Input.dispatchMouseEvent', { type, x, y, ...extra }, sessionId);
  let other = null;
  const key = (type, k) => cdp.send('Input.dispatchKeyEvent', {
    type: type === 'keyDown' && k.text === '' ? 'rawKeyDown' : type,
    code: k.code, key: k.key, windowsVirtualKeyCode: k.vk, nativeVirtualKeyCode: k.vk,
    modifiers: k.shift ? 8 : 0, ...(type === 'keyDown' ? { text: k.text ?? k.key } : {}),
  }, sessionId);
  return {
    kind: 'chromium',
    problems,
    errors: chromium.errors,
    downloads: () => [...downloads.values()].map((d) => ({ ...d })),
    async navigate(url) {
      const loaded = cdp.waitFor('Page.loadEventFired', { sessionId, timeout: 30000 });
      await cdp.send('Page.navigate', { url }, sessionId);
      await loaded;
    },
    async reload() {
      const loaded = cdp.waitFor('Page.loadEventFired', { sessionId, timeout: 30000 });
      await cdp.send('Page.reload', { ignoreCache: false }, sessionId);
      await loaded;
    },
    async value(expression) {
      const answer = await cdp.evaluate(expression, { sessionId });
      if (answer.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(answer.exceptionDetails)}`);
      return answer.result.value;
    },
    async move(x, y) { await mouse('mouseMoved', x, y); },
    async press(x, y, button = 'left', count = 1) {
      await mouse('mouseMoved', x, y);
      await mouse('mousePressed', x, y, { button, buttons: 1, clickCount: count });
      await mouse('mouseReleased', x, y, { button, buttons: 0, clickCount: count });
    },
    // ctrl: with the Control key held, as a zoom is asked for.
    async wheel(x, y, dy, ctrl = false) {
      await mouse('mouseWheel', x, y, { deltaX: 0, deltaY: dy, modifiers: ctrl ? 2 : 0 });
    },
    // From now on a touch screen, as a tablet's browser is.
    async touch_screen() {
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 }, sessionId);
    },
    async tap(x, y) {
      const points = [{ x, y, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points }, sessionId);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }, sessionId);
    },
    // The left button held along the points, a short beat between them as a hand moves.
    async drag(points) {
      const [first, ...rest] = points;
      await mouse('mouseMoved', ...first);
      await mouse('mousePressed', ...first, { button: 'left', buttons: 1, clickCount: 1 });
      for (const p of rest) {
        await mouse('mouseMoved', ...p, { button: 'left', buttons: 1 });
        await sleep(15);
      }
      await mouse('mouseReleased', ...points[points.length - 1], { button: 'left', buttons: 0, clickCount: 1 });
    },
    async type(text) {
      for (const c of text) {
        const k = key_of(c);
        await key('keyDown', k);
        await key('keyUp', k);
      }
    },
    // One key held, or let go, as a hand does.
    async key_down(c) { await key('keyDown', key_of(c)); },
    async key_up(c) { await key('keyUp', key_of(c)); },
    // Another tab in front, which hides this one; and this one in front again.
    async hide() {
      other = other || (await cdp.send('Target.createTarget', { url: 'about:blank' })).targetId;
      await cdp.send('Target.activateTarget', { targetId: other });
    },
    async show() { await cdp.send('Target.activateTarget', { targetId }); },
    async screenshot() {
      const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' }, sessionId);
      return Buffer.from(data, 'base64');
    },
    finish: (code) => chromium.finish(code),
  };
}

// Firefox saves into the folder without asking; a file is whole once its ".part" is gone.
const firefox_download_prefs = (folder) => (folder ? {
  'browser.download.folderList': 2, 'browser.download.dir': folder, 'browser.download.useDownloadDir': true,
  'browser.download.always_ask_before_handling_new_types': false, 'browser.download.alwaysOpenPanel': false,
} : {});

function firefox_downloads(folder) {
  if (!folder || !existsSync(folder)) return [];
  const names = readdirSync(folder);
  return names.filter((name) => !name.endsWith('.part'))
    .map((name) => ({ name, state: names.includes(`${name}.part`) ? 'inProgress' : 'completed' }));
}

async function firefox_tab({ prefs = {}, size, env, downloads: download_path }) {
  const firefox = start_firefox('tf-tab-firefox-', { prefs: { ...firefox_download_prefs(download_path), ...prefs },
                                                     size, env });
  const { bidi, context } = await firefox.connect();
  await bidi.send('browsingContext.setViewport', { context, viewport: { width: size[0], height: size[1] }, devicePixelRatio: 1 });
  const problems = [];
  await bidi.send('session.subscribe', { events: ['log.entryAdded'] }).catch(() => {});
  bidi.on((m) => {
    if (m.method === 'log.entryAdded' && ['error', 'warn'].includes(m.params.level)) {
      problems.push(`${m.params.type} ${m.params.level}: ${m.params.text}`);
    }
  });
  const pointer = (actions) => bidi.send('input.performActions', {
    context, actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
  const at = (x, y) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y) });
  let other = null;
  return {
    kind: 'firefox',
    problems,
    errors: firefox.errors,
    downloads: () => firefox_downloads(download_path),
    async navigate(url) {
      await bidi.send('browsingContext.navigate', { context, url, wait: 'complete' });
    },
    async reload() {
      await bidi.send('browsingContext.reload', { context, wait: 'complete' });
    },
    value: (expression) => bidi.evaluate(context, expression),
    async move(x, y) { await pointer([at(x, y)]); },
    async press(x, y, button = 'left', count = 1) {
      const b = { left: 0, middle: 1, right: 2 }[button];
      const clicks = [];
      for (let i = 0; i < count; ++i) clicks.push({ type: 'pointerDown', button: b }, { type: 'pointerUp', button: b });
      await pointer([at(x, y), ...clicks]);
    },
    async drag(points) {
      const [first, ...rest] = points;
      await pointer([at(...first), { type: 'pointerDown', button: 0 },
                     ...rest.map((p) => ({ ...at(...p), duration: 15 })), { type: 'pointerUp', button: 0 }]);
    },
    async wheel(x, y, dy) {
      await bidi.send('input.performActions', {
        context, actions: [{ type: 'wheel', id: 'wheel', actions: [
          { type: 'scroll', x: Math.round(x), y: Math.round(y), deltaX: 0, deltaY: dy }] }],
      });
    },
    async type(text) {
      const keys = [...text].map((c) => (c === '\n' ? '\uE007' : c === '\b' ? '\uE003' : c));
      await bidi.send('input.performActions', {
        context, actions: [{ type: 'key', id: 'keyboard',
                             actions: keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
      });
    },
    async key_down(c) {
      await bidi.send('input.performActions', {
        context, actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: c }] }],
      });
    },
    async key_up(c) {
      await bidi.send('input.performActions', {
        context, actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: c }] }],
      });
    },
    async hide() {
      other = other || (await bidi.send('browsingContext.create', { type: 'tab' })).context;
      await bidi.send('browsingContext.activate', { context: other });
    },
    async show() { await bidi.send('browsingContext.activate', { context }); },
    async screenshot() {
      const { data } = await bidi.send('browsingContext.captureScreenshot', { context });
      return Buffer.from(data, 'base64');
    },
    finish: (code) => firefox.finish(code),
  };
}

// kind: "chromium" or "firefox"; flags (Chromium's) or prefs (Firefox's) of the driver;
// size: the page's viewport in CSS pixels, at one device pixel each; downloads: the folder
// the browser saves files into.
export function open_tab(kind, { flags, prefs, size = [1280, 800], env, downloads } = {}) {
  if (kind === 'firefox') return firefox_tab({ prefs, size, env, downloads });
  return chromium_tab({ flags, size, env, downloads });
}

// Polls an expression until it gives a truthy value; its last value when time runs out.
export async function until(tab, expression, timeout_ms = 20000, every_ms = 100) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const v = await tab.value(expression);
    if (v || Date.now() > end) return v;
    await sleep(every_ms);
  }
}
