// The Share sheet over the simulated bridge: tabs, cards with thumbnails from the test
// server, privacy lines, the foot's states and its calls in order, the sound choice, app
// sharing without isolated capture, and a change of engine target closing the sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const steps = "window.calls.filter(([c, a]) => c !== 'engine_call' || a.method !== 'GET').map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : `${c} ${JSON.stringify(a ?? {})}`)";
const names = "[...document.querySelectorAll('#share-grid .share__card .share__name')].map((n) => n.textContent)";

async function openPage(query) {
  const page = await web.open(`/index.html?static=1&latency=0&${query}`);
  await page.waitFor("!!document.getElementById('share-button') && !document.getElementById('share-button').disabled", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(spy);
  return page;
}

async function openSheet(page) {
  await page.click('#share-button');
  await page.waitFor("document.querySelectorAll('#share-grid .share__card:not(.share__card--wait)').length > 0", WAIT);
}

test('screens: cards with thumbnails, the live one, switching and the toast', async () => {
  const page = await openPage('');
  await page.eval("(() => { const b = window.__TALLOWFEN_IPC__; b.world.engine.api_origin = location.origin; return b.invoke('computers_reload'); })()");
  await openSheet(page);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Share');
  assert.deepEqual(await page.eval(names), ['Wide screen', 'Screen 2']);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#share-grid .share__card .row__sub')].map((n) => n.textContent)"), ['2560×1440 · Main', '1920×1080']);
  await page.waitFor("[...document.querySelectorAll('#share-grid img.share__thumb')].every((i) => i.complete && i.naturalWidth > 0)", WAIT);
  assert.match(await page.eval("document.querySelector('#share-grid img').src"), /\/_app\/thumbnail\?type=display&id=d-1&w=640$/);
  assert.equal(await page.eval("document.querySelector('.share__privacy').textContent"), 'Whole screenPop-ups too');
  assert.equal(await page.eval("document.getElementById('share-status')?.textContent"), 'Sharing Wide screen');
  await page.click('#share-grid [data-key="source:display:d-2"]');
  await page.waitFor("document.getElementById('share-go')?.textContent.trim() === 'Switch to Screen 2'", WAIT);
  await page.click('#share-go');
  await page.waitFor(toast('Now sharing Screen 2'), WAIT);
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  assert.deepEqual(await page.eval(steps), ['computers_reload {}', 'POST /api/tallowfen/share {"source":{"type":"display","id":"d-2"}}']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('apps and sound: twins by title, hosting, source and sound in order; the primary display posts null', async () => {
  const page = await openPage('');
  await page.eval("window.__TALLOWFEN_IPC__.invoke('hosting_set', { enabled: false })");
  await page.waitFor("!document.getElementById('hosting-toggle')?.querySelector('input')?.checked", WAIT);
  await openSheet(page);
  await page.click('#share-tabs [data-value="windows"]');
  await page.waitFor(`${names}.length === 3`, WAIT);
  assert.deepEqual(await page.eval(names), ['Lantern Drift', 'Harbour charts', 'Tide tables']);
  assert.equal(await page.eval("document.querySelector('.share__privacy').textContent"), 'Only this app');
  await page.click('#share-grid [data-key="source:window:w-1"]');
  await page.waitFor("document.getElementById('share-go')?.textContent.trim() === 'Start sharing'", WAIT);
  await page.click('#share-sound-choice');
  await page.waitFor("[...document.querySelectorAll('[role=\"option\"]')].some((o) => o.textContent.startsWith('Everything'))", WAIT);
  await page.eval("[...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.startsWith('Everything')).click()");
  await page.waitFor("document.querySelector('#share-sound .row__sub')?.textContent === 'Everything · voice chat too'", WAIT);
  await page.eval('window.calls.length = 0');
  await page.click('#share-go');
  await page.waitFor(toast('Sharing Lantern Drift'), WAIT);
  assert.deepEqual(await page.eval(steps), [
    'hosting_set {"enabled":true}', 'POST /api/tallowfen/share {"source":{"type":"window","id":"w-1"}}', 'POST /api/tallowfen/audio {"source":"system"}',
  ]);
  await openSheet(page);
  await page.click('#share-tabs [data-value="screens"]');
  await page.click('#share-grid [data-key="source:display:d-1"]');
  await page.waitFor("document.getElementById('share-go')?.textContent.trim() === 'Switch to Wide screen'", WAIT);
  await page.eval('window.calls.length = 0');
  await page.click('#share-go');
  await page.waitFor(toast('Now sharing Wide screen'), WAIT);
  assert.deepEqual(await page.eval(steps), ['POST /api/tallowfen/share {"source":null}']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a window opened since the sheet last read its sources is offered when it opens again', async () => {
  const page = await openPage('');
  await openSheet(page);
  await page.click('#share-tabs [data-value="windows"]');
  await page.waitFor(`${names}.length === 3`, WAIT);
  await page.click('.sheet__close');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.people.sources.windows.push({ id: 'w-4', title: 'Kettle log', app_name: 'Kettle', exe: 'kettle.exe' })");
  await openSheet(page);
  await page.click('#share-tabs [data-value="windows"]');
  await page.waitFor(`${names}.includes('Kettle')`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('without isolated capture apps are not offered; a new engine target closes the sheet', async () => {
  const page = await openPage('capture=desktop&client=web');
  await openSheet(page);
  await page.click('#share-tabs [data-value="windows"]');
  await page.waitFor("document.querySelector('#share-grid .share__notice')?.textContent === 'Engine update needed'", WAIT);
  assert.equal(await page.eval("document.querySelector('.share__privacy').textContent"), 'App sharing unavailable');
  await page.eval("(() => { const b = window.__TALLOWFEN_IPC__; b.world.client.managed = 'c-attic'; return b.invoke('computers_reload'); })()");
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('sound details: the left-out browsers, Never heard with its Change, and the words per choice', async () => {
  const page = await openPage('');
  // No browser is named in this build; the test names one so the line has something to leave out.
  await page.eval(`(async () => {
    (await import('/shell/settings.js')).BROWSER_AUDIO_NAMES.add('webby');
    await window.__TALLOWFEN_IPC__.invoke('engine_call', { method: 'POST', path: '/api/tallowfen/audio', body: { exclude: ['voicechat.exe', 'webby.exe', 'notes.exe'] } });
    (await import('/shell/settings.js')).invalidate('audio');
  })()`);
  await openSheet(page);
  await page.waitFor("document.getElementById('share-left-out')?.textContent === 'Left out on screens: Webby'", WAIT);
  const summary = "document.getElementById('share-sound-details')";
  assert.deepEqual(await page.eval(`[${summary}.title, ${summary}.getAttribute('aria-expanded')]`), ['App sound for windows, all sound for screens', 'false']);
  await page.click('#share-sound-details');
  await page.waitFor("!!document.getElementById('share-never-heard')?.offsetParent", WAIT);
  assert.deepEqual(await page.eval("[document.querySelector('#share-never-heard .row__sub').textContent, document.getElementById('share-never-heard').title]"),
    ['Voicechat, Webby +1', 'Never heard: Voicechat, Webby, Notes on screens']);

  await page.click('#share-sound-choice');
  await page.waitFor("[...document.querySelectorAll('[role=\"option\"]')].some((o) => o.textContent.startsWith('Everything'))", WAIT);
  await page.eval("[...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.startsWith('Everything')).click()");
  await page.waitFor(`${summary}?.title === 'Everything, including voice chat.'`, WAIT);
  assert.deepEqual(await page.eval("[!!document.getElementById('share-left-out'), !!document.getElementById('share-never-heard')]"), [false, false]);
  assert.equal(await page.eval(`${summary}.getAttribute('aria-expanded')`), 'true', 'the disclosure stays open across redraws');

  await page.click('#share-sound-choice');
  await page.waitFor("[...document.querySelectorAll('[role=\"option\"]')].some((o) => o.textContent.startsWith('Automatic'))", WAIT);
  await page.eval("[...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.startsWith('Automatic')).click()");
  await page.waitFor("!!document.getElementById('share-never-change')", WAIT);
  await page.click('#share-never-change');
  await page.waitFor("!document.getElementById('sheet').open && document.querySelector('.rail').dataset.tab === 'settings'", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
