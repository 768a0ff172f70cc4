// Device linking over the simulated bridge, both sides: the existing device's code (its QR read
// back by zbarimg from a screenshot), the look-ups, Confirm here with a right and a wrong pick,
// the receipt; the new device's link sheet, review, switching and the wait for approval.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWeb } from '../harness/harness.mjs';
import { toast } from '../harness/page_probes.mjs';

const { wordChoices, deviceLink } = await import('../../web/shell/dialogs.js');

let web;
let dir;
before(async () => {
  web = await startWeb();
  dir = mkdtempSync(join(tmpdir(), 'tf-link-'));
});
after(async () => {
  await web?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return (window.fakes?.[c] ?? real)(c, a, o); }; })()`;
const calls = (command) => `window.calls.filter(([c]) => c === ${JSON.stringify(command)}).map(([, a]) => a)`;
const text = (id) => `document.getElementById(${JSON.stringify(id)})?.textContent`;
const world = 'window.__TALLOWFEN_IPC__.world';
const pairing = 'window.__TALLOWFEN_IPC__.link';

async function openPage(query = '') {
  const page = await web.open(`/index.html?static=1&latency=0&${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(spy);
  await page.eval("window.copied = []; navigator.clipboard.writeText = async (t) => { window.copied.push(t); }");
  return page;
}

async function openLinkSheet(page) {
  await page.waitFor("!!document.getElementById('add-device-button')", WAIT);
  await page.click('#add-device-button');
  await page.waitFor("document.activeElement?.id === 'add-device-continue'", WAIT);
  await page.click('#add-device-continue');
  await page.waitFor(`/^\\d{3} \\d{3}$/.test(${text('link-code')}) && /^Expires in [45]:\\d\\d$/.test(${text('link-countdown')})`, WAIT);
}

function decodeQr(png) {
  const file = join(dir, 'qr.png');
  writeFileSync(file, png);
  return execFileSync('zbarimg', ['--raw', '-q', file]).toString().trim();
}

test('Add a device: the code as QR and links, a refused old device, and Confirm here with the right words', async () => {
  const page = await openPage('link=confirm');
  await openLinkSheet(page);
  assert.equal(await page.eval("document.activeElement.id"), 'link-done');
  const code = await page.eval(text('link-code'));
  assert.equal((await page.eval(calls('link_device_code'))).length, 1);

  // The QR image holds the web link, read back from the screen.
  const box = await page.eval("(() => { const r = document.getElementById('link-qr').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()");
  assert.ok(box.width >= 180 && box.width <= 210 && box.width === box.height, JSON.stringify(box));
  const decoded = decodeQr(await page.screenshot(box));
  const match = /^https:\/\/app\.kestrove\.example\/app\/#pair=1&account=482193&code=(\d{6})&expires=(\d{10})$/.exec(decoded);
  assert.ok(match, decoded);
  assert.equal(match[1], code.replace(' ', ''));

  // Other ways: both links and the code, copied without spaces.
  await page.click('#link-copy-code');
  await page.eval("document.getElementById('link-other').open = true");
  await page.click('#link-copy-web');
  await page.click('#link-copy-app');
  await page.waitFor('window.copied.length === 3', WAIT);
  assert.deepEqual(await page.eval('window.copied'), [match[1], decoded, deviceLink('482193', code, Number(match[2]), true, Number(match[2]) - 1)]);
  assert.equal(await page.eval(text('link-your-id')), 'Your ID #482193');

  // A device too old to wait tried the code: the status says so, the code still works.
  await page.eval(`${pairing}.refused.push({ at: Math.floor(Date.now() / 1000), reason: 'confirm_required', device: { name: 'Old box' } })`);
  await page.waitFor(`${text('link-status')} === 'Update Kestrove on the new device, then try again.'`, WAIT);

  // The new device waits: pick its words.
  const request = { id: 'r-right', device: { name: 'Wren’s slate', platform: 'Slatebox', browser: 'Quill' }, at: 1, expires_at: 2, words: ['harbor', 'velvet'] };
  await page.eval(`${pairing}.requests.push(${JSON.stringify(request)})`);
  await page.waitFor("!!document.getElementById('link-confirm')", WAIT);
  const { choices, answer } = wordChoices(request);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#link-words .row__title')].map((n) => n.textContent)"), choices);
  assert.equal(await page.eval("document.querySelector('#link-confirm-device .row__title').textContent"), 'Slatebox · Quill');
  assert.equal(await page.eval("document.getElementById('link-confirm-add').disabled"), true);
  await page.click(`#link-words-${answer}`);
  await page.waitFor("document.activeElement?.id === 'link-confirm-add'", WAIT);
  await page.click('#link-confirm-add');
  await page.waitFor("!!document.getElementById('link-receipt')", WAIT);
  assert.deepEqual(await page.eval(calls('device_link_answer')), [{ id: 'r-right', approve: true, words: ['harbor', 'velvet'] }]);
  assert.equal(await page.eval(text('link-receipt-name')), 'Wren’s slate');
  assert.equal(await page.eval(text('link-receipt-chip')), 'Trusted');
  assert.match(await page.eval(text('link-receipt-clock')), /^Account changes locked 2[34]:\d\d:\d\d$/);
  assert.equal(await page.eval(text('link-code')), 'Used');
  assert.equal(await page.eval(text('link-status')), 'Wren’s slate is linked');
  assert.equal(await page.eval("document.activeElement.id"), 'link-done');
  await page.waitFor(toast('Wren’s slate is trusted'), WAIT);
  assert.equal(await page.eval("document.getElementById('link-qr')"), null);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a wrong pick refuses at once and looks no more; Not mine refuses and closes', async () => {
  const page = await openPage('link=confirm');
  await openLinkSheet(page);
  const request = { id: 'r-wrong', device: { name: 'Stranger' }, words: ['tunnel', 'copper'] };
  await page.eval(`${pairing}.requests.push(${JSON.stringify(request)})`);
  await page.waitFor("!!document.getElementById('link-confirm')", WAIT);
  const { answer } = wordChoices(request);
  await page.click(`#link-words-${(answer + 1) % 3}`);
  await page.waitFor(`${text('link-confirm-error')} === 'No match. Nothing added.'`, WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#link-words input')].map((r) => r.disabled)"), [true, true, true]);
  assert.equal(await page.eval("document.getElementById('link-confirm-add').disabled"), true);
  await page.waitFor(`${calls('device_link_answer')}.length === 1`, WAIT);
  assert.deepEqual(await page.eval(calls('device_link_answer')), [{ id: 'r-wrong', approve: false }]);
  const looks = await page.eval(`${calls('devices_list')}.length`);
  await new Promise((done) => setTimeout(done, 3000));
  assert.equal(await page.eval(`${calls('devices_list')}.length`), looks, 'the look-ups stopped');
  await page.key('Escape');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);

  await openLinkSheet(page);
  await page.eval(`${pairing}.requests.push(${JSON.stringify({ ...request, id: 'r-not-mine' })})`);
  await page.waitFor("!!document.getElementById('link-not-mine')", WAIT);
  await page.click('#link-not-mine');
  await page.waitFor(`!document.getElementById('sheet').open && ${toast('Refused · nothing added')}`, WAIT);
  assert.deepEqual((await page.eval(calls('device_link_answer'))).at(-1), { id: 'r-not-mine', approve: false });
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a code that fails, one that expires, and a new key that waits for control', async () => {
  const page = await openPage();
  await page.eval(`window.fakes = { link_device_code: async () => { throw 'Kestrove Cloud is busy.'; } }`);
  await page.click('#add-device-button');
  await page.waitFor("document.activeElement?.id === 'add-device-continue'", WAIT);
  await page.click('#add-device-continue');
  await page.waitFor(`${text('link-countdown')} === 'Kestrove Cloud is busy.'`, WAIT);
  assert.equal(await page.eval("document.getElementById('link-new-code').hidden"), false);
  assert.equal(await page.eval("document.getElementById('link-copy-code').disabled"), true);

  await page.eval("window.fakes = { link_device_code: async () => ({ code: '111 222', expires_at: Date.now() / 1000 + 2 }) }");
  await page.click('#link-new-code');
  await page.waitFor(`${text('link-code')} === '111 222' && !document.getElementById('link-qr').hidden`, WAIT);
  await page.waitFor(`${text('link-countdown')} === 'Expired'`, WAIT);
  assert.equal(await page.eval(text('link-code')), '••• •••');
  assert.deepEqual(await page.eval("['link-qr', 'link-new-code'].map((id) => document.getElementById(id).hidden)"), [true, false]);
  assert.deepEqual(await page.eval("['link-copy-code', 'link-copy-web', 'link-copy-app'].map((id) => document.getElementById(id).disabled)"), [true, true, true]);

  await page.eval("window.fakes = {}");
  await page.click('#link-new-code');
  await page.waitFor(`/^Expires in/.test(${text('link-countdown')})`, WAIT);
  // Linked without confirming: the new key shows up on the account, not yet in control.
  await page.eval(`${world}.account_devices.push({ key: 'dk-new', name: 'Attic tablet', kind: 'desktop', added_at: Math.floor(Date.now() / 1000), control_after: Math.floor(Date.now() / 1000) + 3600 })`);
  await page.waitFor("!!document.getElementById('link-receipt')", WAIT);
  assert.equal(await page.eval(text('link-receipt-chip')), 'Waits');
  assert.match(await page.eval(text('link-receipt-clock')), /^Controls your computers in 0:59:\d\d$/);
  assert.equal(await page.eval(`${calls('device_link_requests')}.length`), 0, 'a cloud without confirming is not asked for requests');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the new device: a bad link, the link sheet, switching review and the wait for approval', async () => {
  const page = await openPage('link=confirm&linkwait=1');
  const link = deviceLink('555111', '987 654', Date.now() / 1000 + 200);
  await page.eval("import('/shell/device-link.js').then((m) => m.receiveDeviceLink('tallowfen://link-device#pair=1'))");
  await page.waitFor(toast('This device link is invalid. Ask for a new link on your other device.'), WAIT);

  // Settings → Account → Use a device link: the field empties after every try.
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.click('#seg-account');
  await page.waitFor("!!document.getElementById('account-link-device')", WAIT);
  await page.click('#account-link-device');
  await page.waitFor("document.activeElement?.id === 'device-link-field'", WAIT);
  assert.equal(await page.eval("document.getElementById('device-link-field').type"), 'password');
  await page.type(link.replace('&expires=', '&x=1&expires='));
  await page.click('#device-link-review');
  await page.waitFor(`${text('device-link-error')} === 'This device link is invalid. Ask for a new link on your other device.'`, WAIT);
  assert.equal(await page.eval("document.getElementById('device-link-field').value"), '');
  await page.eval(`document.getElementById('device-link-field').value = ${JSON.stringify(link)}`);
  await page.click('#device-link-review');
  await page.waitFor(`document.getElementById('sheet-title').textContent === 'Switch this device’s account?'`, WAIT);
  assert.equal(await page.eval("document.activeElement.id"), 'device-link-cancel');
  assert.equal(await page.eval("document.querySelector('#device-link-target .row__title').textContent"), 'Wren’s desk → #555111');
  assert.equal(await page.eval("document.querySelector('#device-link-previous .row__sub').textContent"), 'Now signed in to #482193');
  await page.click('#device-link-go');
  await page.waitFor("document.getElementById('sheet-title').textContent === 'Confirm on your other device'", WAIT);
  assert.deepEqual(await page.eval(calls('identity_link_device')), [{ account: '555111', code: '987654', replaceAccount: '482193' }]);
  assert.equal(await page.eval(text('link-wait-words')), 'maple · orbit');
  assert.match(await page.eval(text('link-wait-state')), /^Waiting · [45]:\d\d$/);
  assert.equal(await page.eval(text('link-wait-line')), 'Pick these words on your other device · #555111');
  await page.eval(`${pairing}.waitState = 'fail'`);
  await page.waitFor(`${text('link-wait-note')} === 'Can’t reach Kestrove Cloud · trying again'`, WAIT);
  await page.eval(`${pairing}.waitState = 'denied'`);
  await page.waitFor(`${text('link-wait-state')} === 'Not added'`, WAIT);
  assert.equal(await page.eval(text('link-wait-line')), 'Ask for a new code on your other device');
  assert.equal(await page.eval("document.querySelector('#link-wait-close .btn__label').textContent"), 'Close');
  await page.click('#link-wait-close');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  assert.equal(await page.eval(`${calls('identity_link_cancel')}.length`), 0, 'an ended wait is not cancelled');

  // Cancelling a live wait cancels the request; approval closes and says so.
  await page.eval(`import('/shell/device-link.js').then((m) => m.receiveDeviceLink(${JSON.stringify(link)}))`);
  await page.waitFor("document.getElementById('device-link-go') && document.getElementById('sheet').open", WAIT);
  await page.eval(`${pairing}.waitState = 'pending'`);
  await page.click('#device-link-go');
  await page.waitFor("document.getElementById('sheet-title').textContent === 'Confirm on your other device'", WAIT);
  await page.click('#link-wait-close');
  await page.waitFor(`${calls('identity_link_cancel')}.length === 1`, WAIT);
  await page.eval(`import('/shell/device-link.js').then((m) => m.receiveDeviceLink(${JSON.stringify(link)}))`);
  await page.waitFor("document.getElementById('device-link-go') && document.getElementById('sheet').open", WAIT);
  await page.eval(`${pairing}.waitState = 'approved'`);
  await page.click('#device-link-go');
  await page.waitFor(toast('Added to your account'), WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('switching on a cloud without safe switching is refused in the review', async () => {
  const page = await openPage();
  const link = deviceLink('555111', '987654', Date.now() / 1000 + 200);
  await page.eval(`import('/shell/device-link.js').then((m) => m.receiveDeviceLink(${JSON.stringify(link)}))`);
  await page.waitFor("document.getElementById('sheet-title')?.textContent === 'Switch this device’s account?'", WAIT);
  assert.equal(await page.eval("document.getElementById('device-link-go').disabled"), true);
  assert.match(await page.eval(text('device-link-review-error')), /^This cloud does not support safe account switching yet\./);
  const same = deviceLink('482193', '987654', Date.now() / 1000 + 200);
  await page.eval(`import('/shell/device-link.js').then((m) => m.receiveDeviceLink(${JSON.stringify(same)}))`);
  await page.waitFor("document.getElementById('sheet-title')?.textContent === 'Confirm device link'", WAIT);
  await page.click('#device-link-go');
  await page.waitFor(toast('Device linked to your account. Computer readiness is shown separately.'), WAIT);
  assert.deepEqual(await page.eval(calls('identity_link_device')), [{ account: '482193', code: '987654', replaceAccount: null }]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
