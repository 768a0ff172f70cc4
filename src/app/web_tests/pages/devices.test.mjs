// Settings → Account's own groups over the simulated bridge: devices and their sheet (rename,
// sign out a session, remove), Sign out everywhere else, recovery codes and the delete sheet
// that takes the ID typed back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { clipboardStub, toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const calls = (command) => `window.calls.filter(([c]) => c === ${JSON.stringify(command)}).map(([, a]) => a)`;

async function openAccount(query = '') {
  const page = await web.open(`/index.html?static=1&latency=0&${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(spy);
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.click('#seg-account');
  await page.waitFor("!!document.querySelector('[data-key=\"device:dk-phone\"]')", WAIT);
  return page;
}

test('devices: lines, the sheet (rename, a session, remove) and signing out the others', async () => {
  const page = await openAccount();
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#account-devices [data-key^=\"device:\"] .row__sub')].map((n) => n.textContent)"),
    ['This device', 'Active 5 min ago', 'New · Signed out · active 3 h ago']);
  assert.equal(await page.eval("document.querySelector('#sign-out-others .row__sub').textContent"), '2 other sessions');
  await page.click('[data-key="device:dk-phone"]');
  await page.waitFor("document.getElementById('sheet-title').textContent === 'Wren’s phone'", WAIT);
  await page.eval("(() => { const f = document.getElementById('device-name'); f.focus(); f.select(); })()");
  await page.type('Pocket');
  await page.click('#device-name-save');
  await page.waitFor(toast('Renamed to Pocket'), WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Pocket');
  await page.click('[data-key="sign-out:s-ph1"]');
  await page.click('[data-key="sign-out:s-ph1"]');
  await page.waitFor("!document.querySelector('#sheet [data-key=\"session:s-ph1\"]')", WAIT);
  await page.click('[data-key="remove:dk-phone"]');
  await page.click('[data-key="remove:dk-phone"]');
  await page.waitFor(toast('Pocket was removed and signed out'), WAIT);
  assert.deepEqual(await page.eval(calls('device_rename')), [{ key: 'dk-phone', name: 'Pocket' }]);
  assert.deepEqual(await page.eval(calls('session_revoke')), [{ id: 's-ph1' }]);
  assert.deepEqual(await page.eval(calls('device_revoke')), [{ key: 'dk-phone' }]);
  await page.waitFor("!document.querySelector('[data-key=\"device:dk-phone\"]')", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('recovery codes and deleting with the ID typed back', async () => {
  const page = await openAccount();
  assert.equal(await page.eval("document.querySelector('#recovery-codes .row__sub').textContent"), '3 of 10 left');
  assert.equal(await page.eval("document.getElementById('recovery-new').classList.contains('btn--primary')"), true, '3 left is low');
  await page.click('#recovery-new');
  await page.waitFor("document.getElementById('decision').open", WAIT);
  await page.click('#decision-go');
  await page.waitFor("document.getElementById('sheet-title').textContent === 'New recovery codes'", WAIT);
  assert.equal(await page.eval("document.querySelectorAll('#codes-list li').length"), 10);
  await page.click('#codes-done');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  await page.eval("document.getElementById('account-delete').scrollIntoView({ block: 'center' })");
  await page.click('#account-delete');
  await page.waitFor("document.activeElement?.id === 'delete-confirm'", WAIT);
  await page.type('#482 1937');
  await page.key('Enter');
  await page.waitFor("document.getElementById('delete-error').textContent === 'That isn’t #482193.'", WAIT);
  await page.eval("(() => { const f = document.getElementById('delete-confirm'); f.value = ''; f.focus(); })()");
  await page.type('# 482 193');
  await page.key('Enter');
  await page.waitFor(toast('Your account is deleted'), WAIT);
  assert.deepEqual(await page.eval(calls('account_delete')), [{ confirm: '482193' }]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a new device: locks with their unlock words', async () => {
  const page = await openAccount('new=1');
  assert.equal(await page.eval("document.querySelector('[data-key=\"device:dk-desk\"] .row__sub').textContent"), 'This device · new');
  assert.match(await page.eval("document.querySelector('#sign-out-others .row__sub').textContent"), /^Unlocks in \d+ h on this new device$/);
  assert.equal(await page.eval("document.getElementById('sign-out-others').disabled"), true);
  assert.equal(await page.eval("document.getElementById('recovery-new').disabled"), true);
  assert.equal(await page.eval("document.getElementById('account-delete').disabled"), true);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('notices: this device new, another device in its first day with Review; Add a device', async () => {
  const page = await openAccount('new=1');
  const notices = await page.eval("[...document.querySelectorAll('#account-notices .row')].map((r) => [r.querySelector('.row__title').textContent, r.querySelector('.row__sub').textContent])");
  assert.equal(notices.length, 2);
  assert.equal(notices[0][0], 'This device is new');
  assert.match(notices[0][1], /^Security changes unlock in \d+ h: removing devices, new codes, more access for friends, adding computers\. Use an older device, or a recovery code if you lost it\.$/);
  assert.deepEqual(notices[1], ['New device: Kitchen tablet', 'Linked 3 h ago']);
  assert.equal(await page.eval("document.querySelector('[data-key=\"notice:dk-tab\"]').title"), 'Not you? Review it, then remove it.');
  await page.click('[data-key="review:dk-tab"]');
  await page.waitFor("document.getElementById('sheet').open && document.getElementById('sheet-title').textContent === 'Kitchen tablet'", WAIT);
  await page.eval("document.querySelector('#sheet .device__foot .btn:last-child').click()");
  await page.waitFor("!document.getElementById('sheet').open", WAIT);

  // Add a device: what a linked device may do, and Continue handing over to device linking.
  await page.eval("window.handedOver = []; import('/shell/trusted.js').then((m) => { m.addDeviceHooks.openLinkSheet = (state, opener) => window.handedOver.push(opener?.id ?? null); })");
  await page.click('#account-add-device');
  await page.waitFor("document.getElementById('sheet-title')?.textContent === 'Add a device' && document.activeElement?.id === 'add-device-continue'", WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#add-device-rights li')].map((li) => li.textContent)"), ['Mouse & keys', 'Games', 'Settings', 'Sharing', 'Rewind']);
  assert.equal(await page.eval("document.querySelector('#add-device-control .row').title"), 'Even while you’re away, without asking.');
  await page.click('#add-device-continue');
  await page.waitFor("window.handedOver.length === 1 && !document.getElementById('sheet').open", WAIT);
  assert.deepEqual(await page.eval('window.handedOver'), ['account-add-device']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Add a device’s View link runs the host card’s Link flow under its button', async () => {
  const page = await web.open('/index.html?static=1&latency=0&reach=wan');
  await page.waitFor("!!document.getElementById('add-device-button') && !!document.getElementById('copy-link-button')", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(clipboardStub);
  await page.click('#add-device-button');
  await page.waitFor("document.getElementById('sheet-title')?.textContent === 'Add a device'", WAIT);
  await page.click('#add-device-view-link');
  await page.waitFor("!!document.getElementById('view-link-card') && window.copied.length === 1", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet').open"), false);
  const [card, link] = await page.eval("[document.getElementById('view-link-card').style.getPropertyValue('--view-link-y'), document.getElementById('copy-link-button').getBoundingClientRect().bottom + 8]");
  assert.equal(card, `${link}px`, 'the card sits under the host card’s Link');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('You’re back in: what a recovery removed, what to check, cancelled invites and low codes', async () => {
  const page = await web.open('/index.html?scene=welcome&static=1&latency=0&recovered=changes');
  await page.waitFor("!document.getElementById('welcome').hidden", WAIT);
  await page.click('#welcome-recover-toggle');
  await page.eval(`(() => { document.getElementById('welcome-recover-id').value = '482193';
    document.getElementById('welcome-recover-code').value = 'abcd-efgh-jkmn';
    document.getElementById('welcome-recover-go').click(); })()`);
  await page.waitFor("document.getElementById('sheet').open && document.getElementById('sheet-title').textContent === 'You’re back in'", WAIT);
  const section = (id) => page.eval(`[...document.querySelectorAll('#${id} .row__title')].map((n) => n.textContent)`);
  assert.deepEqual(await section('back-in-removed'), ['Wren’s old laptop']);
  assert.deepEqual(await section('back-in-check'), ['Ostin: access changed 2 h ago', 'Juno: became friends 3 h ago', 'Attic box: added 5 h ago', 'Pell asks before joining again']);
  assert.deepEqual(await section('back-in-invites'), ['Ostin · Wren’s desk', 'Pell']);
  assert.equal(await page.eval("document.getElementById('back-in-low').textContent"), '2 recovery codes left: make new ones.');
  assert.equal(await page.eval('document.activeElement.id'), 'back-in-done');
  await page.click('#back-in-done');
  await page.waitFor("!document.getElementById('sheet').open && document.activeElement?.id === 'tab-settings'", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
