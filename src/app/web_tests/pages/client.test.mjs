// Settings → Client over the simulated bridge: the viewer's own Stream quality saved whole into
// the Player preferences, the computers that keep their own, the live readout, the Player row
// and switches, Warp and full-screen joins; the web's smaller pane; the Account pane's web rows.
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

const text = (selector) => `document.querySelector('${selector}')?.textContent ?? null`;
const saved = "window.calls.filter(([c]) => c === 'prefs_set').map(([, a]) => a.prefs)";
const lastSaved = `${saved}.at(-1)`;
const checked = (id) => `document.querySelector('#${id} .switch')?.getAttribute('aria-checked') ?? null`;
const disabled = (id) => `document.querySelector('#${id} .switch')?.disabled ?? null`;

async function pick(page, menu, label) {
  await page.click(`#${menu}`);
  await page.waitFor(`[...document.querySelectorAll('[role="option"]')].some((o) => o.querySelector('.select__label')?.textContent === ${JSON.stringify(label)})`);
  await page.eval(`[...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.select__label').textContent === ${JSON.stringify(label)}).click()`);
}

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('Client in the app: the quality choice saves whole, the Player row and switches save one field each', async () => {
  const page = await pane('client');
  await page.waitFor("!!document.getElementById('sq-resolution-menu')");
  assert.equal(await page.eval("document.getElementById('client-get-app')"), null);
  assert.equal(await page.eval(text('#client-choice .row__sub')), 'Kestrove · Classic if it fails');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#pane-client .group__title > span:first-child')].map((n) => n.textContent)"),
    ['Stream quality', 'Kestrove Player', 'Compatibility window']);
  // The Player's options offer colour and HDR in the app.
  assert.ok(await page.eval("!!document.getElementById('sq-colour-menu') && !!document.getElementById('sq-hdr-menu')"));

  await pick(page, 'sq-resolution-menu', '1440p');
  await page.click('#sq-apply');
  await page.waitFor(`${saved}.length === 1`);
  const player = (await page.eval(lastSaved)).player;
  assert.equal(player.resolution, '1440');
  assert.equal(player.choice, 'auto', 'the rest of the Player preferences stay');
  assert.equal(player.view, 'auto');
  await page.waitFor("document.getElementById('sq-actions').hidden");
  assert.equal(await page.eval(text('#sq-resolution-menu .select__value')), '1440p');

  await page.click('#client-choice-control [data-value="classic"]');
  await page.waitFor(`${saved}.length === 2`);
  assert.equal((await page.eval(lastSaved)).player.choice, 'classic');
  assert.equal((await page.eval(lastSaved)).player.resolution, '1440');
  await page.waitFor(`${text('#client-choice .row__sub')} === 'Always the classic player.'`);

  await page.eval("document.getElementById('client-mic').scrollIntoView({ block: 'center' })");
  await page.click('#client-mic .switch');
  await page.waitFor(`${saved}.length === 3`);
  assert.equal((await page.eval(lastSaved)).player.mic, true);
  await page.eval("document.getElementById('client-fullscreen-join').scrollIntoView({ block: 'center' })");
  await page.click('#client-fullscreen-join .switch');
  await page.waitFor(`${saved}.length === 4`);
  assert.equal((await page.eval(lastSaved)).fullscreen_join, true);
  await page.click('#client-warp .switch');
  await page.waitFor(`${saved}.length === 5`);
  assert.equal((await page.eval(lastSaved)).player.warp, true);
  await done(page);
});

test('Client: computers that keep their own picture, and Use these', async () => {
  const page = await pane('client');
  await page.eval(`window.__TALLOWFEN_IPC__.invoke('prefs_set', { prefs: { player: { ...window.__TALLOWFEN_IPC__.world.prefs.player,
    pictures: { 'c-attic': { resolution: '720' } } } } })`);
  await page.waitFor(`${text('#client-pictures .row__title')} === 'Attic box keeps its own'`);
  assert.equal(await page.eval(text('#client-pictures .row__sub')), 'Chosen while playing on it');
  await page.eval(`window.__TALLOWFEN_IPC__.invoke('prefs_set', { prefs: { player: { ...window.__TALLOWFEN_IPC__.world.prefs.player,
    pictures: { 'c-attic': { resolution: '720' }, 'link-den.example': { rate: '30' } } } } })`);
  await page.waitFor(`${text('#client-pictures .row__title')} === '2 computers keep their own'`);
  assert.equal(await page.eval(text('#client-pictures .row__sub')), 'Attic box, den.example');
  await page.click('[data-key="use-these"]');
  await page.waitFor("!document.getElementById('client-pictures')");
  assert.deepEqual((await page.eval(lastSaved)).player.pictures, {});
  // Leaving the pane closes its open value menu.
  await page.click('#sq-resolution-menu');
  await page.waitFor("document.querySelectorAll(':popover-open').length === 1");
  await page.eval("document.getElementById('seg-account').click()");
  await page.waitFor("document.querySelectorAll(':popover-open').length === 0");
  await done(page);
});

test('Client: the Player row’s words, one Player, none, and the live readout', async () => {
  let page = await pane('client', '&players=nomic');
  await page.waitFor("!!document.getElementById('client-choice')");
  await page.click('#client-choice-control [data-value="kestrove"]');
  await page.waitFor(`${text('#client-choice .row__sub')} === 'Always the new player.'`);
  await page.eval("document.getElementById('client-mic').scrollIntoView({ block: 'center' })");
  await page.click('#client-mic .switch');
  await page.waitFor(`${text('#client-choice .row__sub')} === 'Always the new player. It can’t send your microphone yet.'`);
  await done(page);

  page = await pane('client', '&players=fallback');
  await page.waitFor(`${text('#client-choice .row__sub')} === 'Now: Classic · the new player didn’t start on this computer'`);
  await done(page);

  page = await pane('client', '&players=classic');
  await page.waitFor("!!document.getElementById('client-enabled')");
  assert.equal(await page.eval("document.getElementById('client-choice')"), null, 'one Player: no Player row');
  await done(page);

  page = await pane('client', '&players=none');
  await page.waitFor(`${text('#client-no-player .row__title')} === 'Kestrove Player isn’t installed'`);
  assert.deepEqual(await page.eval(`[${disabled('client-enabled')}, ${disabled('client-fullscreen')}, ${disabled('client-fullscreen-join')},
    document.getElementById('sq-resolution-menu').disabled]`), [true, true, false, true]);
  await done(page);

  page = await pane('client', '&scene=playing');
  await page.waitFor(`${text('#client-now .row__title')} === 'Now on Attic box'`);
  assert.equal(await page.eval(text('#client-now .row__sub')), '2560×1440 · 120 fps · 38 Mbps · HEVC');
  // Below the readout, the action strip still comes last in the card.
  assert.deepEqual(await page.eval(`(() => { const strip = document.getElementById('sq-actions');
    return [strip.nextElementSibling, Boolean(document.getElementById('client-now').compareDocumentPosition(strip) & Node.DOCUMENT_POSITION_FOLLOWING)]; })()`),
  [null, true]);
  await done(page);
});

test('Client on the web: Get the app, no Colour, HDR or Auto view, the Web viewer with Warp', async () => {
  const page = await pane('client', '&client=web');
  await page.waitFor("!!document.getElementById('client-get-app')");
  assert.deepEqual(await page.eval("(() => { const a = document.querySelector('[data-key=\"get-app\"]'); return [a.getAttribute('href'), a.target, a.rel]; })()"),
    ['/download', '_blank', 'noopener noreferrer']);
  assert.deepEqual(await page.eval("[!!document.getElementById('sq-colour-menu'), !!document.getElementById('sq-hdr-menu'), document.querySelector('#sq-view-menu .select__value').textContent]"),
    [false, false, 'Fit']);
  await page.click('#sq-advanced');
  await page.click('#sq-view-menu');
  await page.waitFor("document.querySelectorAll('[role=\"option\"]').length > 0");
  assert.deepEqual(await page.eval("[...document.querySelectorAll('[role=\"option\"] .select__label')].map((n) => n.textContent)"), ['Fit', 'Fill']);
  await page.key('Escape');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#pane-client .group__title > span:first-child')].map((n) => n.textContent)"),
    ['Stream quality', 'Web viewer']);
  assert.ok(await page.eval("!!document.getElementById('client-warp') && !document.getElementById('client-enabled')"));
  await done(page);
});

test('Account on the web: notifications, and signing out asks first', async () => {
  let page = await pane('account', '&client=web');
  await page.waitFor("!!document.getElementById('account-notifications')");
  assert.equal(await page.eval(text('#account-notifications .row__sub')), 'See requests and invites while this tab is in the background.');
  assert.equal(await page.eval("document.getElementById('account-sounds')"), null, 'a browser has no app sounds');
  await page.click('[data-key="notifications-on"]');
  await page.waitFor(`${text('#account-notifications .row__value')} === 'On'`);
  assert.equal(await page.eval(text('#account-notifications .row__sub')), 'On: requests and invites show up while this tab is in the background.');

  await page.eval("document.getElementById('account-sign-out').scrollIntoView({ block: 'center' })");
  await page.click('#account-sign-out');
  await page.waitFor("document.getElementById('decision').open");
  assert.equal(await page.eval(text('#decision-title')), 'Sign out of this browser?');
  await page.click('#decision-go');
  await page.waitFor("window.calls.some(([c]) => c === 'web_sign_out')");
  await done(page);

  page = await pane('account', '&client=web&notify=denied');
  await page.waitFor(`${text('#account-notifications .row__sub')} === 'Blocked in this browser. Allow notifications for this site in the browser’s settings.'`);
  assert.equal(await page.eval("document.querySelector('[data-key=\"notifications-on\"]')"), null);
  await done(page);

  page = await pane('account', '&client=web&notify=refuse');
  await page.click('[data-key="notifications-on"]');
  await page.waitFor(toastShown('This browser didn’t allow notifications.'));
  await page.close();

  page = await pane('account');
  await page.waitFor("!!document.getElementById('account-sounds')");
  assert.deepEqual(await page.eval("[document.getElementById('account-notifications'), document.getElementById('account-sign-out')]"), [null, null]);
  // Device linking gives the row its receiver; the row opens whichever receiver is registered.
  assert.equal(await page.eval(text('#account-link-device .row__title')), 'Use a device link');
  await page.eval(`(async () => { const { settingsHooks } = await import('/shell/settings.js');
    settingsHooks.openDeviceLinkReceiver = (opener) => { window.receiverOpenedBy = opener.id; };
    (await import('/shell/store.js')).render(); })()`);
  await page.waitFor(`${text('#account-link-device .row__title')} === 'Use a device link'`);
  await page.click('#account-link-device');
  assert.equal(await page.eval('window.receiverOpenedBy'), 'account-link-device');
  await done(page);
});
