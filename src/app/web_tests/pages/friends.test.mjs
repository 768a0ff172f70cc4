// The Friends tab over the simulated bridge: adding by name or #ID with its refusals,
// requests both ways, the list and a friend's detail with levels locked on a new device,
// Point & draw, and Unfriend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const text = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;

async function openPage(query) {
  const page = await web.open(`/index.html?static=1&latency=0&${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(spy);
  await page.eval("window.tallowfen.selectTab('friends')");
  await page.waitFor("document.querySelectorAll('#friends-list [data-key^=\"friend:\"]').length > 0", WAIT);
  return page;
}

test('add, requests and the list', async () => {
  const page = await openPage('scene=people');
  await page.click('#add-friend-send');
  await page.waitFor(`${text('add-friend-error')} === 'Type a friend’s name or their #ID.'`, WAIT);
  await page.eval("document.getElementById('add-friend-input').focus()");
  await page.type('#482193');
  await page.key('Enter');
  await page.waitFor(`${text('add-friend-error')} === 'That’s your own ID.'`, WAIT);
  await page.eval("(() => { const f = document.getElementById('add-friend-input'); f.value = ''; f.focus(); })()");
  await page.type('#660210');
  await page.key('Enter');
  await page.waitFor(`${text('add-friend-success')} === 'Request sent to Tamsin.'`, WAIT);
  await page.waitFor("!!document.querySelector('#requests-list [data-key=\"request:r-out-1\"]')", WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#requests-list .row__sub')].map((n) => n.textContent)"), ['Request', 'Sent']);
  assert.equal(await page.eval(text('requests-count')), '1');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#friends-list [data-key^=\"friend:\"] .row__sub')].map((n) => n.textContent)"),
    ['Hosting Ostin’s rig · Moss Harbour', 'Online', 'Offline']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a friend’s detail: levels locked on a new device, Point & draw, Unfriend', async () => {
  const page = await openPage('scene=people&new=1');
  await page.click('#friends-list [data-key="friend:550120"]');
  await page.waitFor("!!document.getElementById('friend-level')", WAIT);
  await page.click('#friends-list [data-key="friend:731004"]');
  await page.waitFor("!!document.getElementById('friend-new-device') && document.querySelector('#friend-detail .row__title')?.textContent === 'Ostin #731004'", WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#friend-level [data-value]')].map((b) => [b.dataset.value, b.disabled])"),
    [['view', false], ['gamepad', false], ['kbm', true]]);
  assert.equal(await page.eval("!!document.getElementById('friend-draw')"), false, 'no coach, no Point & draw row');
  await page.click('#friends-list [data-key="friend:550120"]');
  await page.waitFor("!!document.getElementById('friend-draw')", WAIT);
  assert.equal(await page.eval("document.querySelector('#friend-without .row__value').textContent"), 'Clips');
  await page.click('#friend-draw .switch');
  await page.waitFor("window.calls.some(([c]) => c === 'friend_set_defaults')", WAIT);
  assert.deepEqual(await page.eval("window.calls.find(([c]) => c === 'friend_set_defaults')[1]"),
    { friendId: '550120', defaults: { gamepad: true, keyboard: true, mouse: true }, autoApprove: false, coach: { point_draw: true } });
  await page.click('#friend-unfriend');
  await page.waitFor("document.getElementById('decision').open", WAIT);
  await page.click('#decision-go');
  await page.waitFor("!document.querySelector('#friends-list [data-key=\"friend:550120\"]') && document.getElementById('friends-layout').dataset.detail === 'false'", WAIT);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'friend_remove').map(([, a]) => a)"), [{ friendId: '550120' }]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
