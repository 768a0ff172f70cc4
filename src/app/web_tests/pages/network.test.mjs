// Settings → Network and Farrowick over the simulated bridge's in-memory engine: guest reach,
// the private network row, the cloud link's enrolment sheet, the direct check, UPnP, and PIN
// pairing with its polling sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function pane(name, query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); };
    window.tallowfen.selectTab('settings'); })()`);
  await page.click(`#seg-${name}`);
  await page.waitFor(`!!document.querySelector('#pane-${name} .pane__title')`);
  return page;
}

const posts = (path) => `window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST' && a.path === '${path}').map(([, a]) => a.body)`;
const text = (selector) => `document.querySelector('${selector}')?.textContent ?? null`;
const sheetButton = (label) => `[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent === ${JSON.stringify(label)})`;

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('Network: reach, private network, direct check and UPnP', async () => {
  const page = await pane('network');
  await page.waitFor("!!document.querySelector('#network-reach-control') && !!document.getElementById('network-private')");
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#network-reach-control .seg__opt')].map((b) => [b.dataset.value, b.getAttribute('aria-checked')])"),
    [['wan', 'false'], ['lan', 'true']], 'This PC is offered only while it is the reach');
  assert.deepEqual(await page.eval(`[${text('#network-reach .row__sub')}, ${text('#network-private .row__sub')}, ${text('#network-private .row__value')}]`),
    ['Local & private network only', 'Private route', '100.64.0.7']);
  await page.click('#network-reach-control [data-value="wan"]');
  await page.waitFor(`${posts('/api/config')}.length === 1`);
  assert.equal((await page.eval(posts('/api/config')))[0].webrtc_allowed, 'wan');
  await page.waitFor(`${text('#network-reach .row__sub')} === 'Link or invite, anywhere'`);
  await page.click('[data-key="network-check"]');
  await page.waitFor(`${text('#network-direct .row__sub')} === 'Direct likely · Your router keeps one port per socket.'`);
  // The button keeps its label while it is busy and is drawn again once the check has ended.
  await page.waitFor(`(${text('[data-key="network-check"]')}) === 'Check again' && !!document.getElementById('network-check-details')`);
  await page.click('#network-check-details');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#network-check-details + .disclosure__panel .row__sub')].map((n) => n.textContent)"),
    ['203.0.113.7', 'Same port for all (good)', 'stun.kestrove.example:3478 24 ms']);
  await page.eval("document.getElementById('network-upnp').scrollIntoView({ block: 'center' })");
  await page.click('#network-upnp .switch');
  await page.waitFor(`${posts('/api/config')}.length === 2`);
  assert.equal((await page.eval(posts('/api/config')))[1].upnp, 'enabled');
  await done(page);
});

test('Network: the enrolment sheet shows the link server’s errors, then links', async () => {
  const page = await pane('network');
  await page.waitFor(`${text('#network-link .row__sub')} === 'Not linked'`);
  await page.click('[data-key="enroll"]');
  await page.waitFor("!!document.querySelector('dialog[open] input')");
  await page.type('abc');
  await page.eval(`${sheetButton('Save')}.click()`);
  await page.waitFor(`${text('dialog[open] .field-error')} === 'Looks like ABCDE-FGHJK'`);
  await page.eval("document.querySelector('dialog[open] input').value = ''");
  await page.type('timeout-code');
  await page.eval(`${sheetButton('Save')}.click()`);
  await page.waitFor(`${text('dialog[open] .field-error')} === 'The link server didn’t answer in time.'`);
  // The field is emptied and focused again, and the code typed in whole, before the save: a
  // loaded machine may still be drawing the last error when the typing starts.
  await page.eval("(() => { const input = document.querySelector('dialog[open] input'); input.value = ''; input.focus(); })()");
  await page.waitFor("document.activeElement === document.querySelector('dialog[open] input')");
  await page.type('abcde-fghjk');
  await page.waitFor("document.querySelector('dialog[open] input').value === 'abcde-fghjk'");
  // A busy Save refuses the click. Under a full run's load the Save was seen still busy here,
  // with the timed-out save's error already drawn: the click waits until Save takes it.
  await page.waitFor(`!${sheetButton('Save')}.disabled && ${sheetButton('Save')}.getAttribute('aria-busy') !== 'true'`);
  await page.eval(`${sheetButton('Save')}.click()`);
  await page.waitFor(toastShown('Linked as wren-desk'));
  assert.deepEqual((await page.eval(posts('/api/tallowfen/link/enroll'))).map((b) => b.code), ['TIMEOUT-CODE', 'ABCDE-FGHJK']);
  await page.waitFor(`${text('#network-link .row__sub')} === 'Online · wren-desk'`);
  assert.ok(await page.eval("!!document.getElementById('network-address')"));
  await done(page);
});

test('Farrowick: the pair sheet polls, keeps PIN digits, and pairs', async () => {
  const page = await pane('devices');
  await page.waitFor(`${text('#devices-access .row__value')} === '2'`);
  await page.click('#devices-pair');
  await page.waitFor("!!document.querySelector('dialog[open] [data-key=\"pairing:pr-1\"] input:checked')");
  assert.equal(await page.eval("document.getElementById('pair-name').value"), 'Den player');
  await page.eval("document.getElementById('pair-pin').focus()");
  await page.type('12a');
  assert.deepEqual(await page.eval("[document.getElementById('pair-pin').value, document.querySelector('[data-key=\"pair\"]').disabled]"), ['12', true]);
  await page.type('99');
  assert.deepEqual(await page.eval("[document.getElementById('pair-pin').value, document.querySelector('[data-key=\"pair\"]').disabled]"), ['1299', false]);
  await page.click('[data-key="pair"]');
  await page.waitFor(`${text('dialog[open] .group:last-child .field-error')} === 'PIN didn’t match · try again'`);
  await page.eval("document.getElementById('pair-pin').value = ''");
  await page.type('1234');
  await page.click('[data-key="pair"]');
  await page.waitFor(toastShown('Paired Den player'));
  assert.deepEqual(await page.eval(posts('/api/pin')).then((b) => b.map((x) => [x.pin, x.permissions])), [['1299', 63], ['1234', 63]]);
  await page.waitFor(`${text('#devices-access .row__value')} === '3'`);
  // Closed, the sheet no longer polls.
  const reads = "window.calls.filter(([c, a]) => c === 'engine_call' && a.path === '/api/pin' && a.method === 'GET').length";
  const count = await page.eval(reads);
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(await page.eval(reads), count);
  await done(page);
});

test('the device sheet: what a paired device may use, each change posted whole, and unpairing', async () => {
  const page = await pane('devices');
  await page.eval(`(async () => { const N = await import('/shell/settings.js');
    N.openDeviceSheet({ uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00', name: 'Living room box', enabled: true, permissions: 7 }, null); })()`);
  await page.waitFor("!!document.querySelector('dialog[open] #device-perm-gamepad')");
  const on = (key) => `document.querySelector('#device-perm-${key} .switch').getAttribute('aria-checked')`;
  assert.deepEqual(await page.eval(`[${on('launch')}, ${on('join')}, ${on('gamepad')}, ${on('keyboard')}, ${on('point_draw')}]`), ['true', 'true', 'true', 'false', 'false']);
  await page.click('#device-perm-gamepad .switch');
  await page.waitFor(`${posts('/api/clients/update')}.length === 1`);
  await page.click('#device-perm-point_draw .switch');
  await page.waitFor(`${posts('/api/clients/update')}.length === 2`);
  assert.deepEqual(await page.eval(posts('/api/clients/update')), [
    { uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00', enabled: true, permissions: 3 },
    { uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00', enabled: true, permissions: 3 + 768 },
  ]);
  await page.click('#device-enabled .switch');
  await page.waitFor("!document.querySelector('dialog[open] #device-perm-gamepad')");
  await page.click('[data-key="device-unpair"]');
  await page.waitFor(`${text('#decision-title')} === 'Unpair Living room box?'`);
  await page.click('#decision-go');
  await page.waitFor(toastShown('Unpaired Living room box'));
  assert.deepEqual(await page.eval(posts('/api/clients/unpair')), [{ uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00' }]);
  await page.waitFor(`${text('#devices-access .row__value')} === '1'`);
  await done(page);
});
