// The Clips sheet over the simulated bridge: its entry in the Host pane (or the unavailable row),
// held and saved clips with Save, Show in, Remove, Discard with Undo, the Save to this computer
// switch, Clip last 30 s, a change of managed computer refusing actions, and the account's
// shared clips with their share sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const status = "document.getElementById('clips-status')?.textContent";
// Reads are left out: engine GETs, the shared clips list and the page's own refresh (every 10 s).
const steps = "window.calls.filter(([c, a]) => (c !== 'engine_call' || a.method !== 'GET') && !(c === 'clips_call' && a.operation === 'list') && c !== 'shell_state' && c !== 'take_pending_link').map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : `${c} ${JSON.stringify(a ?? {})}`)";
const rowTitles = "[...document.querySelectorAll('#clips-list .row__title')].map((n) => n.textContent)";
const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title')].some((t) => t.textContent === ${JSON.stringify(words)})`;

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
  await page.eval("navigator.clipboard.writeText = async (t) => { window.copied = t; }");
  await openClips(page);
  await page.click('#clips-share-last');
  await page.waitFor(`${status} === 'Link copied · the clip uploads from memory'`, WAIT);
  const calls = await page.eval(steps);
  assert.equal(calls.length, 2);
  assert.match(calls[0], /^clips_call \{"operation":"create","body":\{"kind":"single","audience":"link","parts":\[\{"computer":"[^"]+","start_us":0,"end_us":30000000\}\]\}\}$/);
  assert.match(calls[1], /^POST \/api\/tallowfen\/clips \{"seconds":30,"cloud_clip":"[a-z2-7]{12}","part_index":0,"account":"[^"]*"\}$/);
  assert.match(await page.eval('window.copied'), /^https:\/\/app\.kestrove\.example\/c\/[a-z2-7]{12}$/);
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

const sharedRow = (id) => `document.getElementById('cloud-${id}')`;

test('shared clips: mine and my view, a squad clip’s share sheet, Remove my view, reloads on a clips event', async () => {
  const page = await hostPane();
  await openClips(page);
  await page.waitFor(`!!${sharedRow('qrstuvwx6723')}`, WAIT);
  assert.deepEqual(await page.eval(`[${sharedRow('abcdefgh2345')}, ${sharedRow('qrstuvwx6723')}].map((r) => [r.closest('section').id, r.querySelector('.row__title').textContent, r.querySelector('.row__sub').textContent])`), [
    ['shared-mine', 'Lantern Drift clip', '0:30 · Link'],
    ['shared-in', 'Lantern Drift clip', 'Ostin · 2 views · 0:30 · Friends'],
  ]);
  assert.match(await page.eval(`${sharedRow('qrstuvwx6723')}.title`), /^By Ostin · 2 views · 0:30 · Friends · Goes away [A-Z][a-z]{2} \d{1,2} · in 2 days$/);
  assert.equal(await page.eval(`${sharedRow('qrstuvwx6723')}.querySelector('[aria-label="Remove my view"]').title`), 'Remove my view · copies people saved stay');
  assert.equal(await page.eval(`!!${sharedRow('abcdefgh2345')}.querySelector('[aria-label="Remove my view"]')`), false);

  // Another's squad clip: the link, the switch that opens it on the first view, Download.
  await page.eval(`[...${sharedRow('qrstuvwx6723')}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Share').click()`);
  await page.waitFor("!!document.getElementById('share-clip-link')", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Share clip');
  assert.equal(await page.eval("document.getElementById('share-clip-link').value"), 'https://app.kestrove.example/c/qrstuvwx6723');
  assert.equal(await page.eval("document.querySelector('#share-clip-start .row__title').textContent"), 'Start on Ostin’s view at 0:00');
  await page.click('#share-clip-start-switch');
  await page.waitFor("document.getElementById('share-clip-link')?.value === 'https://app.kestrove.example/c/qrstuvwx6723?v=qrstuvwx6723-0&t=0'", WAIT);
  assert.equal(await page.eval("document.getElementById('share-clip-download').href"), 'https://app.kestrove.example/c/qrstuvwx6723/v/qrstuvwx6723-0/main.mp4?dl=1');
  assert.equal(await page.eval("document.getElementById('share-clip-download').target"), '_blank');
  assert.equal(await page.eval("!!document.getElementById('share-clip-delete') || !!document.getElementById('share-clip-audience')"), false);
  assert.equal(await page.eval("document.querySelector('#share-clip-expiry .row__sub').textContent"), 'Download it to keep it');

  await page.eval("window.tallowfen.selectTab('settings')");
  await page.eval("document.querySelector('#sheet .sheet__close')?.click()");
  await openClips(page);
  await page.waitFor(`!!${sharedRow('qrstuvwx6723')}`, WAIT);
  await page.eval(`${sharedRow('qrstuvwx6723')}.querySelector('[aria-label="Remove my view"]').click()`);
  await page.waitFor("document.getElementById('shared-clips-status')?.textContent === 'Your view is out of this clip. Copies people saved can’t be recalled.'", WAIT);
  await page.waitFor(`!${sharedRow('qrstuvwx6723')}.querySelector('[aria-label="Remove my view"]')`, WAIT);
  assert.deepEqual(await page.eval(steps), ['clips_call {"operation":"remove_part","id":"qrstuvwx6723","part":1}']);

  const lists = "window.calls.filter(([c, a]) => c === 'clips_call' && a.operation === 'list').length";
  const before = await page.eval(lists);
  await page.eval("window.dispatchEvent(new Event('clips-event'))");
  await page.waitFor(`${lists} >= ${before + 2}`, WAIT);
  await page.close();
});

test('my clip’s share sheet: who can watch, and Delete after 5 s; no cloud says so', async () => {
  const page = await hostPane();
  await openClips(page);
  await page.waitFor(`!!${sharedRow('abcdefgh2345')}`, WAIT);
  await page.eval(`[...${sharedRow('abcdefgh2345')}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Share').click()`);
  await page.waitFor("!!document.getElementById('share-clip-audience')", WAIT);
  assert.equal(await page.eval("!!document.getElementById('share-clip-start')"), false);
  assert.equal(await page.eval("document.querySelector('#share-clip-who .row__sub').textContent"), 'Anyone with the link · unlisted');
  await page.eval("document.querySelector('#share-clip-audience [data-value=friends]').click()");
  await page.waitFor("document.getElementById('share-clip-status')?.textContent === 'Saved'", WAIT);
  assert.equal(await page.eval("document.querySelector('#share-clip-who .row__sub').textContent"), 'Your friends who are signed in');
  await page.eval("document.querySelector('#share-clip-audience [data-value=link]').click()");
  await page.waitFor("document.getElementById('share-clip-status')?.textContent === 'Views shared for friends only are asked again'", WAIT);

  await page.click('#share-clip-delete');
  await page.waitFor("document.getElementById('share-clip-delete')?.disabled && document.getElementById('share-clip-delete').textContent.includes('Deleting in 5 s')", WAIT);
  await page.waitFor(toast('Clip will be deleted'), WAIT);
  await page.waitFor(toast('Clip deleted'), { timeout: 20000 });
  assert.equal(await page.eval("document.getElementById('sheet').open"), false);
  assert.deepEqual(await page.eval(steps), [
    'clips_call {"operation":"patch","id":"abcdefgh2345","body":{"audience":"friends"}}',
    'clips_call {"operation":"patch","id":"abcdefgh2345","body":{"audience":"link"}}',
    'clips_call {"operation":"delete","id":"abcdefgh2345"}',
  ]);
  await page.close();

  const down = await hostPane('&clips=nocloud');
  await down.waitFor("!!document.getElementById('clips-settings-row')", WAIT);
  await down.click('#clips-settings-row');
  await down.waitFor("document.querySelector('#shared-clips-error .row__title')?.textContent === 'Shared clips aren’t available: Kestrove Cloud is unreachable. Check your connection.'", WAIT);
  await down.close();
});
