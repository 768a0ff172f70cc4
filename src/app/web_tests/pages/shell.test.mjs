// The app shell in the page, over the simulated bridge: roles, rail keys and badge, the
// identity chip, first run, the hooks, the legacy fallback and the window chrome. Every page
// runs under the app's policy with no violation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function shell(query = '') {
  const page = await web.open(`/index.html?latency=0${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in' || !document.getElementById('welcome').hidden");
  return page;
}

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('rail keys move and wrap, Tab does not change the tab, the badge counts requests', async () => {
  const page = await shell('&static=1');
  assert.equal(await page.eval("document.getElementById('view-title').textContent"), 'Computers');
  await page.eval("document.getElementById('tab-computers').focus()");
  await page.key('ArrowUp');
  const after = await page.eval(`({ tab: document.querySelector('.rail').dataset.tab,
    focus: document.activeElement.id, title: document.getElementById('view-title').textContent,
    helpHidden: document.getElementById('view-help').hidden, computersHidden: document.getElementById('view-computers').hidden,
    selected: [...document.querySelectorAll('.rail [role=tab]')].map((t) => t.getAttribute('aria-selected') + t.tabIndex) })`);
  assert.deepEqual(after, { tab: 'help', focus: 'tab-help', title: 'Help', helpHidden: false, computersHidden: true,
    selected: ['false-1', 'false-1', 'false-1', 'true0'] });
  await page.key('ArrowDown');
  assert.equal(await page.eval('document.activeElement.id'), 'tab-computers');
  await page.key('End');
  await page.key('Home');
  await page.key('ArrowRight');
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'friends');
  await page.key('Tab');
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'friends');
  await page.click('#tab-settings');
  assert.equal(await page.eval("document.getElementById('view-title').textContent"), 'Settings');

  const badge = async (count) => page.eval(`(() => {
    const incoming = Array.from({ length: ${count} }, (_, i) => ({ id: 'r' + i, from: { id: '1', name: 'x' } }));
    window.shell.update({ requests: { incoming } });
    const b = document.getElementById('friends-badge');
    return [b.hidden, b.textContent, document.getElementById('tab-friends').getAttribute('aria-label')];
  })()`);
  assert.deepEqual((await badge(10)).slice(0, 2), [false, '9+']);
  assert.deepEqual(await badge(9), [false, '9', 'Friends, 9 requests']);
  assert.deepEqual(await badge(1), [false, '1', 'Friends, 1 request']);
  assert.deepEqual((await badge(0))[0], true);
  assert.equal(await page.eval("document.getElementById('tab-friends').getAttribute('aria-label')"), 'Friends');
  await done(page);
});

test('identity chip, cloud marker, Help line and copying the ID', async () => {
  const page = await shell('&static=1');
  const chip = await page.eval(`({ name: document.getElementById('identity-name').textContent,
    id: document.getElementById('identity-id-text').textContent, cloudHidden: document.getElementById('cloud').hidden,
    meta: document.getElementById('help-meta').textContent,
    keys: [...document.querySelectorAll('#help-tools-keys kbd')].map((k) => k.textContent) })`);
  assert.deepEqual(chip, { name: 'Wren', id: '#482193', cloudHidden: true, meta: 'App 0.9.0 · Engine 0.9.0 · ID #482193',
    keys: ['Ctrl', 'Alt', 'Shift', 'T'] });
  const offline = await page.eval(`(() => { window.shell.update({ identity: { cloud: 'offline' }, client: { kind: 'web' } });
    const c = document.getElementById('cloud');
    return [c.hidden, c.textContent, c.title, document.getElementById('identity-id').disabled,
      document.getElementById('identity-id-text').textContent, document.getElementById('help-meta').textContent,
      document.documentElement.dataset.client]; })()`);
  assert.deepEqual(offline, [false, 'Offline', 'Kestrove Cloud is unreachable. Friends and invites wait until it’s back.', true, '#——', 'Web app', 'web']);
  await page.eval("window.tallowfen.refresh()");
  await page.waitFor("document.getElementById('identity-id-text').textContent === '#482193'");
  await page.click('#identity-id');
  await page.waitFor("document.getElementById('identity-id').dataset.copied === 'true'");
  assert.equal(await page.eval("document.getElementById('identity-id').getAttribute('aria-label')"), 'Copied your Kestrove ID');
  await page.waitFor("document.getElementById('announcer').textContent === 'Kestrove ID copied'");
  await page.waitFor("!document.getElementById('identity-id').dataset.copied", { timeout: 4000 });
  assert.equal(await page.eval("document.getElementById('identity-id').getAttribute('aria-label')"), 'Copy your Kestrove ID');
  // A refusal shows in place, never as a toast.
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a) => c === 'identity_copy_id' ? Promise.reject('No clipboard here.') : real(c, a); })()`);
  await page.click('#identity-id');
  await page.waitFor("!document.getElementById('identity-copy-error').hidden");
  assert.deepEqual(await page.eval(`[document.getElementById('identity-copy-error').textContent,
    document.getElementById('identity-id').getAttribute('aria-label'), document.getElementById('identity-id').getAttribute('aria-describedby'),
    document.querySelectorAll('#toasts .toast[data-kind="local"]').length]`),
  ['No clipboard here. · Retry copy', 'Retry copying your Kestrove ID', 'identity-copy-error', 0]);
  await done(page);
});

test('first run: name, both disclosures, their messages and the signed-out notice', async () => {
  const page = await shell('&scene=signed_out&static=1');
  const start = await page.eval(`({ shown: !document.getElementById('welcome').hidden, value: document.getElementById('welcome-name').value,
    focus: document.activeElement.id, inert: document.querySelector('.rail').inert && document.querySelector('.main').inert,
    notice: document.getElementById('welcome-notice').textContent })`);
  assert.deepEqual(start, { shown: true, value: 'wren', focus: 'welcome-name', inert: true,
    notice: 'This device was removedRemoved from #482193 on another device' });

  await page.eval("document.getElementById('welcome-name').value = '   '");
  await page.click('#welcome-go');
  assert.equal(await page.eval("document.getElementById('welcome-error').textContent"), 'Friends need something to call you.');

  await page.click('#welcome-link-toggle');
  assert.deepEqual(await page.eval(`[document.getElementById('welcome-link').hidden, document.activeElement.id,
    document.getElementById('welcome-link-toggle').getAttribute('aria-expanded')]`), [false, 'welcome-link-id', 'true']);
  const linkCases = [
    ['12345', '123456', 'Your Kestrove ID has 6 digits, like #482193. Your other device shows it with the code.', 'welcome-link-id'],
    ['#482 193', '12345', 'The code has 6 digits. Get one on your other device: Computers → Play from another device.', 'welcome-link-code'],
  ];
  for (const [id, code, message, focus] of linkCases) {
    const shown = await page.eval(`(() => { document.getElementById('welcome-link-id').value = ${JSON.stringify(id)};
      document.getElementById('welcome-link-code').value = ${JSON.stringify(code)};
      document.getElementById('welcome-link-go').click();
      return [document.getElementById('welcome-link-error').textContent, document.activeElement.id,
        document.activeElement.getAttribute('aria-invalid')]; })()`);
    assert.deepEqual(shown, [message, focus, 'true']);
  }

  await page.click('#welcome-recover-toggle');
  assert.deepEqual(await page.eval(`[document.getElementById('welcome-link').hidden, document.getElementById('welcome-recover').hidden,
    document.getElementById('welcome-link-toggle').getAttribute('aria-expanded'), document.activeElement.id]`),
  [true, false, 'false', 'welcome-recover-id']);
  const calls = await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; return true; })()`);
  assert.equal(calls, true);
  // Eleven characters after blanks and dashes go: refused before any command.
  await page.eval(`(() => { document.getElementById('welcome-recover-id').value = '482193';
    document.getElementById('welcome-recover-code').value = 'abcd-efgh-jkm';
    document.getElementById('welcome-recover-go').click(); })()`);
  assert.equal(await page.eval("document.getElementById('welcome-recover-error').textContent"), 'Recovery codes look like 3PVC-N6LA-8WEY.');
  assert.deepEqual(await page.eval('window.calls.filter(([c]) => c === "recovery_sign_in")'), []);
  await page.eval(`(() => { document.getElementById('welcome-recover-code').value = ' abcd efgh jkmn ';
    document.getElementById('welcome-recover-go').click(); })()`);
  await page.waitFor("document.getElementById('welcome').hidden");
  assert.deepEqual(await page.eval('window.calls.find(([c]) => c === "recovery_sign_in")[1]'), { account: '482193', code: 'abcd efgh jkmn' });
  assert.deepEqual(await page.eval(`[document.querySelector('.rail').dataset.tab, document.getElementById('welcome-recover-code').value,
    document.querySelector('.rail').inert]`), ['settings', '', false]);
  // Nothing listed to review (an older cloud, or nothing changed): one toast says so.
  await page.waitFor(toastShown('You’re back in.'));
  await done(page);
});

test('a new name creates the account and leaves first run', async () => {
  const page = await shell('&scene=welcome&static=1');
  await page.eval("document.getElementById('welcome-name').value = ' Ada '");
  await page.click('#welcome-go');
  await page.waitFor("document.getElementById('welcome').hidden");
  assert.equal(await page.eval("document.getElementById('identity-name').textContent"), 'Ada');
  // The new account's receipt: its recovery codes, shown once, then back to Computers.
  await page.waitFor("document.getElementById('sheet').open && document.getElementById('sheet-title').textContent === 'Save your recovery codes'");
  assert.deepEqual(await page.eval("[document.querySelectorAll('#codes-list li').length, document.querySelector('#sheet .group__hint').textContent, document.activeElement.id]"),
    [10, 'Your ID + one code gets you back in', 'codes-done']);
  await page.click('#codes-done');
  await page.waitFor("!document.getElementById('sheet').open && document.activeElement.id === 'tab-computers'");
  await done(page);
});

test('the hooks, the legacy fallback and a failed refresh', async () => {
  const page = await shell('&static=1');
  await page.eval("window.tallowfen.selectTab('friends')");
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'friends');
  await page.eval("window.tallowfen.selectTab('nowhere')");
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'friends');
  await page.eval("window.tallowfen.showAccount()");
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'settings');
  await page.eval("window.tallowfen.focusJoin()");
  assert.equal(await page.eval("document.querySelector('.rail').dataset.tab"), 'computers');
  // An app build without shell_state: the engine status alone, and an error as the engine's state.
  const legacy = await page.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    let hostFails = false;
    b.invoke = (c, a) => c === 'shell_state' ? Promise.reject('Command shell_state not found')
      : c === 'host_status' && hostFails ? Promise.reject('No engine.') : real(c, a);
    await window.tallowfen.refresh();
    const first = document.getElementById('help-meta').textContent;
    hostFails = true;
    await window.tallowfen.refresh();
    return first; })()`);
  assert.equal(legacy, 'App 0.9.0 · Engine 0.9.0 · ID #482193');
  await done(page);

  const other = await shell('&static=1');
  const toast = await other.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a) => c === 'shell_state' ? Promise.reject('Kestrove Cloud is unreachable. Check your connection.') : real(c, a);
    await window.tallowfen.refresh();
    return document.getElementById('identity-name').textContent; })()`);
  assert.equal(toast, 'Wren', 'the last snapshot stays');
  await done(other);
});

test('window chrome: forced mode, maximise answers and controls', async () => {
  const page = await shell('&chrome=windows&static=1');
  await page.eval("window.shell.update({ client: { kind: 'web' } })");
  const forced = await page.eval(`[document.documentElement.dataset.windowChrome, document.getElementById('win-controls').hidden]`);
  assert.deepEqual(forced, ['windows', false], 'forced mode wins in the web app');
  await page.click('#win-maximize');
  await page.waitFor("document.getElementById('win-maximize').dataset.maximized === 'true'");
  assert.deepEqual(await page.eval(`[document.getElementById('win-maximize').getAttribute('aria-label'), document.getElementById('win-maximize').title]`),
    ['Restore window', 'Restore down']);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a) => c === 'window_toggle_maximize' ? Promise.resolve('yes') : real(c, a); })()`);
  await page.click('#win-maximize');
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(await page.eval("document.getElementById('win-maximize').dataset.maximized"), 'true', 'a non-boolean answer changes nothing');
  await page.eval("window.tallowfen.onWindowState({ fullscreen: true, maximized: false })");
  assert.deepEqual(await page.eval(`[document.documentElement.dataset.windowFullscreen, document.getElementById('win-controls').hidden,
    document.documentElement.dataset.windowChrome]`), ['true', true, 'windows']);
  await page.eval("window.tallowfen.onWindowState('nonsense')");
  await done(page);

  const plain = await shell('&static=1');
  assert.deepEqual(await plain.eval(`[document.documentElement.dataset.windowChrome ?? null, document.getElementById('win-controls').hidden]`), [null, true]);
  await done(plain);
});
