// The account's shared clips at the top of the Clips sheet, over the simulated bridge: clips I
// made and clips with my view, Remove my view, a reload on each clips event, and a clip's share
// sheet (its link, the view it opens on, Download, who can watch, Delete after 5 s).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
// Reads are left out: engine GETs, the shared clips list and the page's own refresh (every 10 s).
const steps = "window.calls.filter(([c, a]) => (c !== 'engine_call' || a.method !== 'GET') && !(c === 'clips_call' && a.operation === 'list') && c !== 'shell_state' && c !== 'take_pending_link').map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : `${c} ${JSON.stringify(a ?? {})}`)";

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
  await page.waitFor("document.querySelectorAll('#clips-list .row__title').length === 2", WAIT);
  await page.eval('window.calls.length = 0');
}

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
