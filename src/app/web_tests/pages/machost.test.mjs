// Mac hosting in the page over the simulated bridge: the host card's Allow row, the switch in
// Settings → Host, and the permissions under Advanced; an engine without the routes shows
// neither.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function open(query) {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  return page;
}

test('the host card asks for Screen Recording; Allow requests it and the row goes', async () => {
  const page = await open('&mac=on');
  await page.waitFor("!!document.getElementById('mac-allow')");
  assert.deepEqual(await page.eval(`[document.getElementById('mac-allow').title,
    [...document.querySelectorAll('#mac-allow .row__title')].map((n) => n.textContent)]`), ['Screen recording', ['Screen recording']]);
  await page.click('[data-key="permission:screen_recording"]');
  await page.waitFor("window.calls.some(([c, a]) => c === 'engine_call' && a.path === '/api/permissions/request')");
  assert.deepEqual(await page.eval("window.calls.find(([c, a]) => a?.path === '/api/permissions/request')[1].body"), { id: 'screen_recording', action: 'request' });
  await page.waitFor("!document.getElementById('mac-allow')");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Settings → Host: the switch, its line, and the permissions under Advanced', async () => {
  const page = await open('&mac=on');
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor("!!document.getElementById('mac-host')");
  assert.equal(await page.eval("document.querySelector('#mac-host .row__sub').textContent"), 'On while Kestrove is open');
  await page.click('#host-advanced');
  await page.waitFor("!!document.getElementById('mac-permissions')");
  await page.waitFor("document.querySelector('#mac-permissions .row__value').textContent === '2 not allowed'");
  await page.click('#mac-permissions');
  assert.deepEqual(await page.eval(`[...document.querySelectorAll('.row[id^="permission-"]')].map((r) => [r.querySelector('.row__title').textContent,
    r.querySelector('.row__sub').textContent, r.querySelector('.row__control').textContent])`), [
    ['Screen Recording', 'denied', 'Open'],
    ['Accessibility', 'not_determined', 'Open'],
    ['System audio', 'on_use', 'Open'],
    ['Microphone', 'not_determined · not needed now', 'Open'],
  ]);
  await page.click('[data-key="permission:input"]');
  await page.waitFor("document.querySelector('#mac-permissions .row__value').textContent === '1 not allowed'");
  assert.equal(await page.eval("document.querySelector('#permission-input .row__control').textContent"), 'Allowed');
  // Turning hosting this Mac off stops the engine: the pane keeps only the switch and the card.
  await page.click('#mac-host .switch');
  await page.waitFor("window.calls.some(([c]) => c === 'mac_host_set')");
  await page.waitFor("document.querySelector('#mac-host .row__sub')?.textContent === 'Off' && !!document.querySelector('#pane-host .pane__lead')");
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'mac_host_set').map(([, a]) => a)"), [{ enabled: false }]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a copy without an engine inside, and an engine without the permission routes', async () => {
  const nobundle = await open('&mac=nobundle');
  await nobundle.eval("window.tallowfen.selectTab('settings')");
  await nobundle.waitFor("!!document.getElementById('mac-host')");
  assert.deepEqual(await nobundle.eval("[document.querySelector('#mac-host .row__sub').textContent, document.querySelector('#mac-host .switch').disabled]"),
    ['This copy has no engine inside. Install the full Kestrove app.', true]);
  await nobundle.close();
  const older = await open('&mac=on&perms=none');
  await older.waitFor("!!document.getElementById('host-status')");
  await older.eval("window.tallowfen.selectTab('settings')");
  await older.click('#host-advanced');
  await new Promise((done) => setTimeout(done, 200));
  assert.deepEqual(await older.eval("[!!document.getElementById('mac-allow'), !!document.getElementById('mac-permissions')]"), [false, false]);
  await older.close();
});
