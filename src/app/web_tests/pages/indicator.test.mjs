// The live status pill's window page (index.html?indicator=1) with an app bridge over the
// simulated world's pill scenes: only the pill on a transparent page, its size through
// indicator_layout, pushes through window.indicator.update, the panel with its people, rights,
// requests and numbers, the host's Draw and Clear, Stop sharing asked first (and its failure),
// hover, drag and fading; then the preview over a fake desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };

// The app's side of the pill window: the simulated world answers the pill's commands, and
// every change is pushed to the page as the app pushes the pill's view.
const appBridge = (search) => `(() => {
  const calls = [];
  let stopFails = null;
  let mock = null;
  const ready = import('/mock-ipc.js').then((m) => {
    mock = m.createMock({ search: ${JSON.stringify(search)}, push: () => {
      mock.invoke('indicator_state').then((view) => window.indicator && window.indicator.update(view));
    } });
    return mock;
  });
  window.__TALLOWFEN_IPC__ = {
    calls,
    world: () => mock.world,
    failStop: (text) => { stopFails = text; },
    async invoke(command, args) {
      calls.push([command, args ?? null]);
      const m = await ready;
      if (command === 'indicator_stop_sharing' && stopFails) throw stopFails;
      return m.invoke(command, args);
    },
  };
})();`;

const calls = (command) => `window.__TALLOWFEN_IPC__.calls.filter(([c]) => c === ${JSON.stringify(command)}).map(([, a]) => a)`;
const text = (selector) => `(document.querySelector(${JSON.stringify(selector)})?.textContent ?? null)`;

async function openPill(scene, extra = '') {
  const page = await web.open('/icons/manifest.json');
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: appBridge(`?scene=${scene}&latency=20&static=1${extra}`) });
  await page.navigate('/index.html?indicator=1&static=1');
  await page.waitFor("!!document.querySelector('.pill__bar')?.getAttribute('aria-label')?.includes('watching')", WAIT);
  return page;
}

// The last size sent, against the pill's own box plus its 4 px margin on each side.
async function sizeReported(page) {
  return page.waitFor(`(() => {
    const sent = ${calls('indicator_layout')}.at(-1);
    const box = document.querySelector('.pill').getBoundingClientRect();
    return sent && sent.width === Math.ceil(box.width) + 8 && sent.height === Math.ceil(box.height) + 8 ? sent : null;
  })()`, WAIT);
}

test('the pill page: only the pill on a transparent page, its size reported, and pushed views', async () => {
  const page = await openPill('crowd');
  assert.equal(await page.eval('document.documentElement.dataset.role'), 'indicator');
  assert.deepEqual(await page.eval('[...document.body.children].map((c) => c.getAttribute("class"))'), ['glyph-sprite', 'pill']);
  assert.equal(await page.eval('getComputedStyle(document.body).backgroundColor'), 'rgba(0, 0, 0, 0)');
  assert.equal(await page.eval("document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }))"), false, 'no context menu');
  assert.equal(await page.eval("document.querySelector('.pill__bar').getAttribute('aria-label')"), 'Live, 3 watching, Ostin has control. Show details');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('.pill__mark')].map((m) => [m.dataset.mark, m.title])"), [['control', 'Ostin has control']]);
  const collapsed = await sizeReported(page);
  assert.ok(collapsed.width <= 368 && collapsed.height >= 48, JSON.stringify(collapsed));

  await page.click('.pill__bar');
  await page.waitFor("document.querySelector('.pill').dataset.open === 'true'", WAIT);
  const opened = await sizeReported(page);
  assert.equal(opened.width, 360, 'open it is 352 px wide');
  assert.ok(opened.height > collapsed.height);
  assert.equal(await page.eval("document.querySelector('.pill__bar').getAttribute('aria-label')"), 'Live, 3 watching, Ostin has control. Hide details');
  await page.key('Escape');
  await page.waitFor("document.querySelector('.pill').dataset.open === 'false'", WAIT);

  // The app pushes: a theme, an edge, a new request.
  await page.eval(`(async () => {
    const view = await window.__TALLOWFEN_IPC__.invoke('indicator_state');
    window.indicator.update({ ...view, prefs: { ...view.prefs, theme: 'light' }, indicator: { ...view.indicator, edge: 'bottom' },
      guests: [...view.guests, { id: 'p-9', name: 'Sorrel', state: 'pending', permissions: {} }] });
  })()`);
  await page.waitFor("document.documentElement.dataset.theme === 'light' && document.querySelector('.pill').dataset.edge === 'bottom'", WAIT);
  assert.equal(await page.eval("document.querySelector('.pill__bar').title"), 'Live, 3 watching, 1 waiting, Ostin has control');
  await page.click('.pill__bar');
  await page.waitFor("document.querySelector('.pill').dataset.open === 'true'", WAIT);
  assert.equal(await page.eval("document.querySelector('.pill__panel').getBoundingClientRect().bottom <= document.querySelector('.pill__bar').getBoundingClientRect().top"), true,
    'on the bottom edge the panel opens above the bar');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a view pushed while the first answer is on its way is not undone by that older answer', async () => {
  const page = await web.open('/icons/manifest.json');
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: appBridge('?scene=watching&latency=1500&static=1') });
  await page.navigate('/index.html?indicator=1&static=1');
  await page.waitFor('!!window.indicator', WAIT);
  await page.eval("window.indicator.update({ engine: { state: 'ready' }, hosting: { enabled: true }, guests: [], indicator: { edge: 'right' } })");
  await page.waitFor("window.__TALLOWFEN_IPC__.calls.filter(([c]) => c === 'indicator_state').length === 1", WAIT);
  // The answer takes 1.5 s; give it time to land.
  await page.eval('new Promise((done) => setTimeout(done, 2500))');
  assert.deepEqual(await page.eval("[document.querySelector('.pill').dataset.edge, document.querySelector('.pill__bar').title]"), ['right', 'Sharing, Nobody watching']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the panel: people with tiers, slow streams and rights, requests, numbers, Draw and Clear', async () => {
  const page = await openPill('slow');
  await page.eval(`(() => {
    const world = window.__TALLOWFEN_IPC__.world();
    world.guests[0].rewind = { look_back: true, clip: false, mode: 'playing' };
    world.guests[0].coach = { point_draw: true, sees: true };
    world.guests[1].coach = { point_draw: false, sees: true, asks_draw: true };
    world.guests[1].intent = 'join';
    world.hosting.recording = { rewind: true, own: false, clip_requests: [], held_ms: 3723000 };
  })()`);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('indicator_state').then((v) => window.indicator.update(v))");
  await page.waitFor("document.querySelector('.pill__bar').title.includes('Rewind on')", WAIT);
  assert.equal(await page.eval("document.querySelector('.pill__bar').title"), 'Live, 2 watching, 1 waiting, Ostin has control, Rewind on, Slow for Juno');
  assert.equal(await page.eval("document.querySelector('[data-mark=\"rec\"]').title"), 'Rewind on · 1:02:03 held');

  await page.click('.pill__bar');
  await page.waitFor("!!document.querySelector('.pill__person')", WAIT);
  const people = await page.eval(`[...document.querySelectorAll('.pill__person')].map((p) => ({
    name: p.querySelector('.pill__name').textContent, line: p.querySelector('.pill__line').textContent,
    warn: p.querySelector('.pill__line').dataset.tone === 'warn', badge: p.querySelector('.pill__badge')?.title ?? null,
    rights: [...p.querySelectorAll('.pill__right')].map((r) => r.dataset.right + ':' + (r.dataset.empty ? '-' : r.dataset.on + (r.dataset.used ? '*' : ''))),
    label: p.getAttribute('aria-label') }))`);
  assert.deepEqual(people, [
    { name: 'Ostin', line: '1080p60 · 6 ms', warn: false, badge: null, rights: ['gamepad:true', 'kbm:false', 'draw:true', 'rewind:true*', 'clip:false'], label: 'Ostin, Gamepad, Point & draw, Rewind, has control, rewinding' },
    { name: 'Juno', line: 'Slow link · 3.4% lost', warn: true, badge: null, rights: ['gamepad:false', 'kbm:false', 'draw:false', 'rewind:-', 'clip:-'], label: 'Juno, View only, Slow link' },
  ]);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('.pill__request')].map((b) => b.textContent)"), ['JunoDraw']);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('.pill__number')].map((n) => n.textContent)"), ['Picture1080p60', 'Upload27 Mbps', 'Delay6–190 ms']);
  assert.equal(await page.eval(text('.pill__rec')), 'Rewind on · 1:02:03 held');

  await page.click('.pill__request');
  await page.waitFor(`${calls('indicator_open_people')}.length === 1`, WAIT);
  await page.click('[data-key="people"]');
  await page.waitFor(`${calls('indicator_open_people')}.length === 2`, WAIT);

  // The host's own drawing: Draw, then Done and Clear every mark.
  assert.equal(await page.eval("document.querySelector('[data-key=\"draw\"]').title"), 'Draw on your screen · Ctrl+Alt+Shift+P');
  await page.click('[data-key="draw"]');
  await page.waitFor("document.querySelector('[data-key=\"draw\"]')?.getAttribute('aria-pressed') === 'true'", WAIT);
  assert.equal(await page.eval(text('[data-key="draw"]')), 'Done');
  assert.deepEqual(await page.eval(calls('indicator_draw')), [{ on: true }]);
  await page.click('[data-key="clear"]');
  await page.waitFor(`${calls('indicator_clear_marks')}.length === 1`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Stop sharing asks first, goes back on its own, shows a failure, then stops', async () => {
  const page = await openPill('crowd');
  await page.click('.pill__bar');
  await page.waitFor("!!document.querySelector('[data-key=\"stop\"]')", WAIT);
  await page.click('[data-key="stop"]');
  await page.waitFor("!!document.querySelector('.pill__question')", WAIT);
  assert.deepEqual(await page.eval("[document.querySelector('.pill__question').textContent, document.querySelector('.pill__question').title]"),
    ['Disconnect all?', 'Hosting turns off and 3 people are disconnected']);
  // Left unanswered, the question goes back (after 8 s).
  await page.waitFor("!document.querySelector('.pill__question') && !!document.querySelector('[data-key=\"stop\"]')", { timeout: 30000, interval: 200 });
  assert.deepEqual(await page.eval(calls('indicator_stop_sharing')), []);

  await page.eval("window.__TALLOWFEN_IPC__.failStop('The engine didn’t answer.')");
  await page.click('[data-key="stop"]');
  await page.waitFor("!!document.querySelector('[data-key=\"stop-confirm\"]')", WAIT);
  await page.click('[data-key="stop-confirm"]');
  await page.waitFor(`${text('.pill__error')} === 'Couldn’t stop'`, WAIT);
  assert.equal(await page.eval("document.querySelector('.pill__error').title"), 'The engine didn’t answer.');

  await page.eval('window.__TALLOWFEN_IPC__.failStop(null)');
  await page.click('[data-key="stop"]');
  await page.waitFor("!!document.querySelector('[data-key=\"stop-confirm\"]')", WAIT);
  await page.click('[data-key="stop-confirm"]');
  await page.waitFor(`${text('.pill__empty')} === 'Nobody watching' && !document.querySelector('[data-key^="stop"]')`, WAIT);
  assert.equal(await page.eval("document.querySelector('.pill__bar').title"), 'Sharing, Nobody watching');
  assert.equal(await page.eval('window.__TALLOWFEN_IPC__.world().hosting.enabled'), false);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('hover opens and leaving closes, a drag goes to the window, and a quiet pill fades until something changes', async () => {
  const page = await openPill('watching');
  const bar = await page.center('.pill__bar');
  await page.mouse('mouseMoved', bar.x, bar.y);
  await page.waitFor("document.querySelector('.pill').dataset.open === 'true'", WAIT);
  await page.mouse('mouseMoved', bar.x, bar.y + 400);
  await page.waitFor("document.querySelector('.pill').dataset.open === 'false'", WAIT);

  await page.drag(bar, { x: bar.x + 30, y: bar.y + 5 });
  await page.waitFor(`${calls('indicator_drag')}.length === 1`, WAIT);
  // The press that dragged was no click: nothing pinned the pill open.
  await page.mouse('mouseMoved', bar.x, bar.y + 400);
  await page.waitFor("document.querySelector('.pill').dataset.open === 'false'", WAIT);

  await page.waitFor("document.querySelector('.pill').dataset.idle === 'true'", { timeout: 30000, interval: 200 });
  // A delay alone keeps it faded; a new request brings it back.
  await page.eval("window.__TALLOWFEN_IPC__.world().guests[0].rtt_ms = 9; window.__TALLOWFEN_IPC__.invoke('indicator_state').then((v) => window.indicator.update(v))");
  await page.eval('new Promise((done) => setTimeout(done, 300))');
  assert.equal(await page.eval("document.querySelector('.pill').dataset.idle"), 'true');
  await page.eval("window.__TALLOWFEN_IPC__.world().guests.push({ id: 'p-7', name: 'Pell', state: 'pending', permissions: {} }); window.__TALLOWFEN_IPC__.invoke('indicator_state').then((v) => window.indicator.update(v))");
  await page.waitFor("document.querySelector('.pill').dataset.idle === 'false'", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the preview: scenes, why the pill is or is not up, and a drag that snaps to an edge', async () => {
  const page = await web.open('/index.html?indicator=preview&scene=request&static=1&latency=0');
  assert.equal(await page.eval('document.documentElement.dataset.role'), 'preview');
  await page.waitFor("document.querySelector('.pill__bar')?.title === 'Live, 1 watching, 1 waiting, Ostin has control'", WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('.preview__links a')].map((a) => a.textContent)"),
    ['Nobody watching', '1 watching', '3 watching', 'Request', 'Recording', 'Slow stream', 'Dark', 'Light']);
  // This simulated desktop can't keep a window out of capture and nothing was chosen: Off.
  assert.equal(await page.eval(text('#preview-why')), 'Pill hidden · set to Off');
  const desk = await page.eval("(() => { const r = document.getElementById('preview-desk').getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left }; })()");
  const bar = await page.center('.pill__bar');
  await page.drag(bar, { x: desk.left + 300, y: desk.bottom - 10 }, 12);
  await page.waitFor("document.querySelector('.pill').dataset.edge === 'bottom'", WAIT);
  const box = await page.eval("(() => { const r = document.querySelector('.pill').getBoundingClientRect(); return { bottom: r.bottom }; })()");
  assert.equal(Math.round(desk.bottom - box.bottom), 12, 'snapped 12 px from the bottom edge');
  // Where the policy refuses frames the app frame stays empty; nothing else may go wrong.
  assert.deepEqual((await page.problems()).filter((p) => !p.includes('frame-src')), []);
  await page.close();
});

test('Settings → Host → Live status: blocked at Off until viewers may see the pill, then the modes; a refused save is a toast', async () => {
  const page = await web.open('/index.html?latency=100&static=1');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; window.refuse = null; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); if (c === 'prefs_set' && window.refuse) return Promise.reject(window.refuse); return real(c, a); };
    window.tallowfen.selectTab('settings'); })()`);
  await page.waitFor("!!document.querySelector('#live-status .seg')", WAIT);
  const shown = `(() => { const seg = document.getElementById('live-status-modes'); return [seg.dataset.value, seg.getAttribute('aria-disabled'),
    document.querySelector('#live-status-mode .notice-line')?.textContent.trim() ?? null, document.querySelector('#live-status-viewers .row__sub').textContent,
    document.getElementById('live-status-switch').getAttribute('aria-checked')]; })()`;
  // This simulated desktop can't keep a window out of capture.
  assert.deepEqual(await page.eval(shown), ['off', 'true', 'Can’t hide from viewers', 'Off', 'false']);
  assert.equal(await page.eval("document.querySelector('#live-status-mode .notice-line').title"), 'This desktop can’t keep a window out of screen capture.');

  // (The switch is busy while the save is under way, but a page drawn once a frame may show the
  // save's end first on a loaded machine, so only the outcome is waited for.)
  await page.click('#live-status-switch');
  await page.waitFor(`JSON.stringify(${shown}) === JSON.stringify(['off', null, null, 'In stream', 'true'])`, WAIT);
  await page.click('#live-status-modes [data-value="watching"]');
  await page.waitFor("window.calls.filter(([c]) => c === 'prefs_set').length === 2", WAIT);
  const saved = await page.eval("window.calls.filter(([c]) => c === 'prefs_set').map(([, a]) => a.prefs.indicator)");
  assert.deepEqual(saved, [{ mode: null, show_viewers: true }, { mode: 'watching', show_viewers: true }]);
  assert.equal(await page.eval("window.calls.find(([c]) => c === 'prefs_set')[1].prefs.theme"), 'system', 'the whole preferences object');
  await page.waitFor(`(${shown})[0] === 'watching' && (${shown})[1] === null`, WAIT);

  await page.eval("window.refuse = 'Preferences couldn’t be saved.'");
  // On a loaded machine the click can land on the choices while the last save's outcome is
  // being drawn over them; one that reached nothing is clicked again.
  const saves = "window.calls.filter(([c]) => c === 'prefs_set').length";
  for (let tries = 0; ; tries++) {
    await page.click('#live-status-modes [data-value="always"]');
    try {
      await page.waitFor(`${saves} >= 3`, { timeout: 2000 });
      break;
    } catch (error) {
      if (tries >= 7) throw error;
    }
  }
  await page.waitFor(toastShown('Preferences couldn’t be saved.'), WAIT);
  await page.waitFor(`(${shown})[0] === 'watching'`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
