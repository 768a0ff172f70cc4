// Settings → Account over the simulated bridge: the name in place, the ID's copy button and
// this app's preferences.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

test('Account: the name saves on Enter, refuses empty, the ID copies, the theme applies and saves', async () => {
  const page = await web.open('/index.html?latency=0&static=1');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); };
    window.tallowfen.selectTab('settings'); })()`);
  await page.click('#seg-account');
  await page.waitFor("!!document.getElementById('account-name-field')");
    await page.eval("(() => { const f = document.getElementById('account-name-field'); f.focus(); f.select(); })()");
  await page.key('Backspace');
  await page.key('Enter');
  await page.waitFor("document.querySelector('#account-name .row__sub')?.textContent === 'Friends need something to call you.'");
  assert.equal(await page.eval("document.getElementById('account-name-field').value"), 'Wren');
  await page.eval("(() => { const f = document.getElementById('account-name-field'); f.focus(); f.select(); })()");
  await page.type('Wren B');
  await page.key('Enter');
  await page.waitFor(toast('Friends now see you as Wren B'));
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'identity_set_name').map(([, a]) => a.name)"), ['Wren B']);

  assert.equal(await page.eval("document.querySelector('#account-id .row__value').textContent"), '482193');
  await page.click('[data-key="copy-id"]');
  await page.waitFor(toast('Kestrove ID copied'));
  await page.waitFor("!!document.querySelector('[data-key=\"copy-id\"] use[href$=\"check\"], [data-key=\"copy-id\"] .icon')");

  await page.click('#account-theme-control [data-value="light"]');
  await page.waitFor("document.documentElement.dataset.theme === 'light'");
  await page.waitFor("window.calls.some(([c, a]) => c === 'prefs_set' && a.prefs.theme === 'light')");
  await page.eval("document.getElementById('account-sounds').scrollIntoView({ block: 'center' })");
  await page.click('#account-sounds .switch');
  await page.waitFor("window.calls.some(([c, a]) => c === 'prefs_set' && a.prefs.sounds === false)");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
