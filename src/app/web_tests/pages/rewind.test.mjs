// Rewind over the simulated bridge: the host poll with its one-time notice and clip-request
// toasts (answered ones never return from an older poll, closed ones stay closed), cloud
// requests with Include my sound and Always, the requests answered in the Host pane and the
// panel's Rewind section, and the Rewind settings sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
// Reads are left out: engine GETs and the page's own refresh (every 10 s).
const steps = "window.calls.filter(([c, a]) => (c !== 'engine_call' || a.method !== 'GET') && c !== 'shell_state' && c !== 'take_pending_link').map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : `${c} ${JSON.stringify(a ?? {})}`)";
const toastTitles = "[...document.querySelectorAll('#toasts > .toast:not(.toast--leaving) .toast__title')].map((t) => t.textContent)";
const clipToast = (id) => `document.querySelector('#toasts > .toast[data-id="local-clip-${id}"]:not(.toast--leaving)')`;
const press = (scope, label) => `[...document.querySelectorAll('${scope} button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click()`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Brings a request into the engine's list as a guest would (the same id again: a poll that
// started before an answer).
const addRequest = (id, name = 'Pell') => `(() => { const r = window.__TALLOWFEN_IPC__.rewind;
  r.requests.push({ id: '${id}', name: '${name}', duration_ms: 20000, end_unix_ms: Date.now() - 1000, expires_in_ms: 300000, cloud: null }); })()`;

async function openPage(query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`);
  return page;
}

test('the poll: the notice once, a request toast answered never returns, a closed one stays closed', async () => {
  const page = await openPage('&clipreq=file');
  await page.waitFor(`${toastTitles}.includes('Rewind keeps your last 60 s · private apps never')`, WAIT);
  assert.equal(await page.eval("localStorage.getItem('kestrove-rewind-notice')"), '1');
  await page.waitFor(`!!${clipToast('cr-1')}`, WAIT);
  assert.equal(await page.eval(`${clipToast('cr-1')}.querySelector('.toast__title').textContent`), 'Ostin wants a clip');
  assert.match(await page.eval(`${clipToast('cr-1')}.querySelector('.toast__text').textContent`), /^0:30$/);
  assert.deepEqual(await page.eval(`[...${clipToast('cr-1')}.querySelectorAll('.toast__actions button')].map((b) => b.textContent.trim())`),
    ['Preview', 'Deny', 'Allow']);

  await page.eval(`[...${clipToast('cr-1')}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Allow').click()`);
  await page.waitFor(`!${clipToast('cr-1')}`, WAIT);
  // The engine lists it again (a poll that started before the answer): it stays answered.
  await page.eval(addRequest('cr-1', 'Ostin'));
  await page.eval(addRequest('cr-2'));
  await page.waitFor(`!!${clipToast('cr-2')}`, WAIT);
  await pause(1500);
  assert.equal(await page.eval(`!!${clipToast('cr-1')}`), false);

  // × closes cr-2 for good while it waits; the Host pane still answers it.
  await page.eval(`${clipToast('cr-2')}.querySelector('.toast__close').click()`);
  await page.waitFor(`!${clipToast('cr-2')}`, WAIT);
  await pause(1500);
  assert.equal(await page.eval(`!!${clipToast('cr-2')}`), false);
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor("!!document.getElementById('settings-clip-cr-2')", WAIT);
  assert.equal(await page.eval("!!document.getElementById('settings-clip-cr-1')"), false);
  assert.match(await page.eval("document.querySelector('#settings-clip-cr-2 .row__sub').textContent"), /^0:20 · \d{2}:\d{2}/);
  await page.eval(press('#settings-clip-cr-2', 'Deny'));
  await page.waitFor("!document.getElementById('settings-clip-cr-2')", WAIT);

  assert.deepEqual(await page.eval(steps), [
    'POST /api/tallowfen/clips/requests/cr-1 {"allow":true}', 'POST /api/tallowfen/clips/requests/cr-2 {"allow":false}',
  ]);
  assert.deepEqual(await page.eval('window.__TALLOWFEN_IPC__.rewind.requests.map((r) => r.id)'), ['cr-1']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a cloud request: the toast while away, none while the Host pane shows it; Include my sound and Always', async () => {
  const page = await openPage('&clipreq=cloud');
  await page.waitFor(`!!${clipToast('cr-1')}`, WAIT);
  assert.equal(await page.eval(`${clipToast('cr-1')}.querySelector('.toast__title').textContent`), 'Ostin wants to share a clip');
  assert.equal(await page.eval(`${clipToast('cr-1')}.querySelector('.toast__text').textContent`),
    '0:30 · Anyone with the link · for 30 days · nothing is saved on this PC');
  assert.deepEqual(await page.eval(`[...${clipToast('cr-1')}.querySelectorAll('.toast__actions button')].map((b) => b.textContent.trim())`),
    ['Preview', 'Deny', 'Always for Ostin', 'Allow']);

  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor(`!${clipToast('cr-1')} && !!document.getElementById('settings-clip-cr-1')`, WAIT);
  assert.match(await page.eval("document.getElementById('settings-clip-cr-1').title"),
    /^Held in memory 5:00 — nothing is saved on this PC · You can take your view out of it later in Clips; copies people saved stay$/);
  await page.eval("window.tallowfen.selectTab('computers')");
  await page.waitFor(`!!${clipToast('cr-1')}`, WAIT);

  await page.eval(`${clipToast('cr-1')}.querySelector('[role=switch]').click()`);
  await page.eval(`[...${clipToast('cr-1')}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Always for Ostin').click()`);
  await page.waitFor(`!${clipToast('cr-1')}`, WAIT);
  assert.deepEqual(await page.eval(steps), [
    'clip_always {"friendId":"731004","on":true}',
    'POST /api/tallowfen/clips/requests/cr-1 {"allow":true,"always":true,"sound":false}',
  ]);
  assert.equal(await page.eval("window.__TALLOWFEN_IPC__.world.friends.find((f) => f.id === '731004').clip_without_approval"), true);
  await page.close();
});

test('the panel’s Rewind section: the window, a request denied, Clear', async () => {
  const page = await openPage('&clipreq=file&scene=people');
  await page.waitFor("document.querySelectorAll('#people .people__person').length === 4", WAIT);
  await page.click('#people-button');
  await page.waitFor("document.querySelector('#live-rewind-row .row__title')?.textContent === 'Last minute'", WAIT);
  assert.equal(await page.eval("document.querySelector('#live-rewind-row .row__sub').textContent"), 'In memory only · 0 rewinding');
  await page.waitFor("!!document.getElementById('live-clip-cr-1')", WAIT);
  await page.eval(press('#live-clip-cr-1', 'Deny'));
  await page.waitFor("!document.getElementById('live-clip-cr-1')", WAIT);
  await page.click('#live-rewind-clear');
  await page.waitFor("document.getElementById('live-rewind-status')?.textContent === 'Rewind cleared · everyone back to live'", WAIT);
  assert.deepEqual(await page.eval(steps), ['POST /api/tallowfen/clips/requests/cr-1 {"allow":false}', 'POST /api/tallowfen/rewind/clear {}']);

  // Turned off elsewhere: the section follows within a second.
  await page.eval("window.__TALLOWFEN_IPC__.rewind.settings.seconds = 0; window.__TALLOWFEN_IPC__.rewind.settings.enabled = false");
  await page.waitFor("document.querySelector('#live-rewind-row .row__title')?.textContent === 'Off' && document.querySelector('#live-rewind-row .row__sub').textContent === 'Nothing recorded'", WAIT);
  assert.equal(await page.eval("!!document.getElementById('live-rewind-clear')"), false);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the Rewind sheet: each change posts its key, the quality picked stays, the folder and Clear', async () => {
  const page = await openPage();
  await page.eval("window.__TALLOWFEN_IPC__.rewind.settings.quality = 'high'");
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor("!!document.getElementById('rewind-settings-row')", WAIT);
  await page.click('#rewind-settings-row');
  await page.waitFor("!!document.getElementById('rewind-window')", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Rewind');
  assert.equal(await page.eval("document.querySelector('#rewind-memory .group__hint').textContent.trim()"), 'High needs more memory than this computer allows · Standard is used');
  await page.click('#rewind-quality');
  const options = await page.eval("[...document.querySelectorAll('[role=option]')].map((o) => o.textContent)");
  assert.equal(options.length, 3);
  assert.match(options[2], /^High.*300 MB\/min · 1440p120 · 40 Mbps · more than this computer allows$/);
  await page.eval("[...document.querySelectorAll('[role=option]')].find((o) => o.textContent.startsWith('Standard')).click()");
  await page.waitFor("document.getElementById('rewind-status')?.textContent === 'Saved'", WAIT);

  await page.click('#rewind-window');
  await page.eval("[...document.querySelectorAll('[role=option]')].find((o) => o.textContent.startsWith('2 minutes')).click()");
  await page.waitFor("document.querySelector('#rewind-memory .group__hint')?.textContent === 'About 180 MB of memory'", WAIT);
  await page.eval("document.querySelector('#rewind-before [data-value=everyone]').click()");
  await page.waitFor("window.__TALLOWFEN_IPC__.rewind.settings.before_join === 'everyone'", WAIT);
  assert.equal(await page.eval("document.getElementById('rewind-folder').querySelector('.row__sub').textContent.replace(/\\u200b/g, '')"), '/home/wren/Videos/Kestrove');
  await page.click('#rewind-folder-choose');
  await page.waitFor("document.querySelector('#rewind-folder .row__sub')?.textContent.replace(/\\u200b/g, '') === '/home/wren/Videos/Kestrove/Chosen'", WAIT);
  assert.equal(await page.eval("document.getElementById('rewind-private').querySelector('.row__sub').textContent"), 'Keyring Vault');
  await page.click('#rewind-clear');
  await page.waitFor("document.getElementById('rewind-status')?.textContent === 'Rewind cleared · everyone back to live'", WAIT);
  await page.click('#rewind-save-local');
  await page.waitFor("!document.getElementById('rewind-folder') && document.body.textContent.includes('Off · clips stay in memory only')", WAIT);

  assert.deepEqual(await page.eval(steps), [
    'clip_folder_default {}',
    'POST /api/tallowfen/rewind {"quality":"standard"}', 'POST /api/tallowfen/rewind {"seconds":120}', 'POST /api/tallowfen/rewind {"before_join":"everyone"}',
    'clip_folder_choose {"current":"/home/wren/Videos/Kestrove"}', 'POST /api/tallowfen/rewind {"clip_dir":"/home/wren/Videos/Kestrove/Chosen"}',
    'POST /api/tallowfen/rewind/clear {}', 'POST /api/tallowfen/rewind {"save_local":false}',
  ]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('without Rewind: one row, no requests, no toasts', async () => {
  const page = await openPage('&rewind=off&clipreq=file');
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor("!!document.getElementById('rewind-unavailable')", WAIT);
  await pause(1200);
  assert.equal(await page.eval("!!document.getElementById('rewind-settings-row') || !!document.getElementById('settings-clip-cr-1')"), false);
  await page.eval("window.tallowfen.selectTab('computers')");
  await pause(1200);
  assert.equal(await page.eval(`!!${clipToast('cr-1')}`), false);
  await page.close();
});

test('a friend’s squad watch: Always tells how far back they see', async () => {
  const page = await openPage();
  await page.eval("import('/shell/rewind.js').then((m) => { window.rewindHost = m; })");
  const watch = (id, seconds) => `(() => { const b = window.__TALLOWFEN_IPC__; Object.assign(b.rewind.settings, { enabled: true, seconds: ${seconds}, before_join: 'everyone' });
    const world = b.world; world.notifications = [{ id: '${id}', kind: 'connection_request', guest_id: 'g-1', name: 'Ostin', friend_id: '731004', intent: 'watch',
      expires_at: Math.floor(Date.now() / 1000) + 60 }]; })()`;
  const push = "(() => { const { window: _w, ...state } = window.__TALLOWFEN_IPC__.world; window.shell.update(JSON.parse(JSON.stringify(state))); })()";
  for (const [id, seconds, words] of [['cr-w-1', 120, 'Always lets them see the last 2 minutes too'], ['cr-w-2', 30, 'Always lets them see the last 30 seconds too']]) {
    await page.eval(watch(id, seconds));
    await page.waitFor(`window.rewindHost.alwaysLookBackLine() === ${JSON.stringify(words)}`, WAIT);
    await page.eval(push);
    await page.waitFor(`!!document.querySelector('#toasts [data-id="${id}"]')`, WAIT);
    assert.equal(await page.eval(`[...document.querySelectorAll('#toasts [data-id="${id}"] .toast__actions .btn')].find((b) => b.textContent === 'Always').title`), words);
  }
  await page.close();
});
