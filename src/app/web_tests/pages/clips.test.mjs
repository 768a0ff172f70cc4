// The Clips sheet over the simulated bridge: its entry in the Host pane (or the unavailable row),
// held and saved clips with Save, Show in, Remove, Discard with Undo, the Save to this computer
// switch, Clip last 30 s, and a change of managed computer refusing actions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { clipboardStub, toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const status = "document.getElementById('clips-status')?.textContent";
// Reads are left out: engine GETs, the shared clips list and the page's own refresh (every 10 s).
const steps = "window.calls.filter(([c, a]) => (c !== 'engine_call' || a.method !== 'GET') && !(c === 'clips_call' && a.operation === 'list') && c !== 'shell_state' && c !== 'take_pending_link').map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : `${c} ${JSON.stringify(a ?? {})}`)";
const rowTitles = "[...document.querySelectorAll('#clips-list .row__title')].map((n) => n.textContent)";

async function hostPane(query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); };
    window.tallowfen.selectTab('settings'); })()`);
  await page.waitFor("!!document.querySelector('#pane-host .pane__title')", WAIT);
  return page;
}

async function openClips(page) {
  await page.waitFor("!!document.getElementById('clips-settings-row')", WAIT);
  await page.click('#clips-settings-row');
  await page.waitFor(`${rowTitles}.length === 2`, WAIT);
  await page.eval('window.calls.length = 0');
}

test('held and saved clips: rows, Save, Show in, Remove and the switch', async () => {
  const page = await hostPane();
  await openClips(page);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Clips');
  const saved = await page.eval("document.querySelector('#clip-h2 .row__title').textContent");
  assert.match(saved, /^[A-Z][a-z]{2} \d{1,2}, \d{2}:\d{2}$/);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#clips-list .row__sub')].map((n) => n.textContent)"),
    ['Ostin · 0:30 · 1080p60', 'You · 0:30 · 1080p60 · Saved']);
  assert.equal(await page.eval("document.getElementById('clip-h1').title"), 'clip-h1 · 22 MB in memory');
  assert.equal(await page.eval("document.querySelector('.group__hint[role=status]')?.textContent"), '1 in memory · 22 MB');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#clip-h2 button')].map((b) => b.textContent.trim())"), ['Show in Files', 'Remove']);

  await page.eval("[...document.querySelectorAll('#clip-h1 button')].find((b) => b.textContent.trim() === 'Save').click()");
  await page.waitFor(`${status} === 'Saved · clip-h1.mp4'`, WAIT);
  await page.waitFor("document.querySelector('#clip-h1 .row__sub')?.textContent.endsWith('· Saved')", WAIT);
  await page.eval("[...document.querySelectorAll('#clip-h2 button')].find((b) => b.textContent.trim() === 'Show in Files').click()");
  await page.eval("[...document.querySelectorAll('#clip-h2 button')].find((b) => b.textContent.trim() === 'Remove').click()");
  await page.waitFor(`${status} === 'Removed from the list · the file stays'`, WAIT);
  await page.waitFor(`${rowTitles}.length === 1`, WAIT);
  await page.click('#clips-save-local');
  await page.waitFor("document.querySelector('#clips-save-local')?.getAttribute('aria-checked') === 'false' && document.body.textContent.includes('Off · clips stay in memory only')", WAIT);
  assert.deepEqual(await page.eval(steps), [
    'clip_save {"id":"h1"}', 'clip_reveal {"id":"h2"}', 'DELETE /api/tallowfen/clips/h2 {}', 'POST /api/tallowfen/rewind {"save_local":false}',
  ]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('discard waits 5 s: Undo keeps the clip, else it is deleted; a changed computer keeps it', async () => {
  const page = await hostPane();
  await openClips(page);
  const discard = "[...document.querySelectorAll('#clip-h1 button')].find((b) => b.textContent.trim() === 'Discard').click()";
  await page.eval(discard);
  await page.waitFor("document.querySelector('#clip-h1 .row__title')?.textContent === 'Clip will be deleted'", WAIT);
  await page.waitFor(toast('Clip will be deleted'), WAIT);
  await page.eval("[...document.querySelectorAll('#clip-h1 button')].find((b) => b.textContent.trim() === 'Undo').click()");
  await page.waitFor("document.querySelector('#clip-h1 .row__title')?.textContent === 'Bridge jump'", WAIT);
  await page.waitFor(`!${toast('Clip will be deleted')}`, WAIT);
  await new Promise((resolve) => setTimeout(resolve, 5500));
  assert.deepEqual(await page.eval(steps), []);

  await page.eval(discard);
  await page.waitFor(`${status} === 'Clip deleted'`, { timeout: 20000 });
  assert.deepEqual(await page.eval(rowTitles), [await page.eval("document.querySelector('#clip-h2 .row__title').textContent")]);
  assert.deepEqual(await page.eval(steps), ['DELETE /api/tallowfen/clips/h1 {}']);

  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('on the web: a change of managed computer keeps a waiting discard and refuses actions', async () => {
  const page = await hostPane('&client=web');
  await openClips(page);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#clip-h1 button')].map((b) => b.textContent.trim())"), ['Edit', 'Discard']);
  await page.eval("[...document.querySelectorAll('#clip-h1 button')].find((b) => b.textContent.trim() === 'Discard').click()");
  await page.eval("(() => { const b = window.__TALLOWFEN_IPC__; b.world.client.managed = 'c-attic'; return b.invoke('computers_reload'); })()");
  await page.waitFor(`${status} === 'The managed computer changed. The clip was not deleted.'`, { timeout: 20000 });
  await page.eval("[...document.querySelectorAll('#clip-h2 button')].find((b) => b.textContent.trim() === 'Remove').click()");
  await page.waitFor(`${status} === 'The managed computer changed. Close Clips and open it again.'`, WAIT);
  assert.deepEqual(await page.eval(steps).then((list) => list.filter((c) => !c.startsWith('computers_reload'))), []);
  await page.close();
});

test('Clip last 30 s shares a link; a host without Rewind shows one row and no Clips', async () => {
  const page = await hostPane();
  await page.eval(clipboardStub);
  await openClips(page);
  await page.click('#clips-share-last');
  await page.waitFor(`${status} === 'Link copied · the clip uploads from memory'`, WAIT);
  const calls = await page.eval(steps);
  assert.equal(calls.length, 2);
  assert.match(calls[0], /^clips_call \{"operation":"create","body":\{"kind":"single","audience":"link","parts":\[\{"computer":"[^"]+","start_us":0,"end_us":30000000\}\]\}\}$/);
  assert.match(calls[1], /^POST \/api\/tallowfen\/clips \{"seconds":30,"cloud_clip":"[a-z2-7]{12}","part_index":0,"account":"[^"]*"\}$/);
  const copied = await page.eval('window.copied');
  assert.equal(copied.length, 1);
  assert.match(copied[0], /^https:\/\/app\.kestrove\.example\/c\/[a-z2-7]{12}$/);
  await page.waitFor("[...document.querySelectorAll('#sheet .row__title')].some((t) => t.textContent === 'Your clip · uploading 0%')", WAIT);
  await page.close();

  for (const [query, words] of [['&rewind=off', 'Not available on this host'], ['&rewind=none', 'Not available on this host']]) {
    const bare = await hostPane(query);
    await bare.waitFor("!!document.getElementById('rewind-unavailable')", WAIT);
    assert.equal(await bare.eval("document.querySelector('#rewind-unavailable .row__sub').textContent"), words);
    assert.equal(await bare.eval("!!document.getElementById('clips-settings-row')"), false);
    await bare.close();
  }
});
