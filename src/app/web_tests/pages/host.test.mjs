// The Host pane's sound, screen, guest and input rows over the simulated bridge's in-memory
// engine: what friends hear and the app sheet, the never-heard list, the owner's microphone,
// guest ceilings, exclusive input with its hold time, and an engine without the live routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function hostPane(query = '', advanced = false) {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); };
    window.tallowfen.selectTab('settings'); })()`);
  await page.waitFor("!!document.querySelector('#pane-host .pane__title')");
  if (advanced) {
    await page.click('#host-advanced');
    await page.waitFor("!!document.getElementById('host-never-heard')");
  }
  return page;
}

const posts = (path) => `window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST' && a.path === '${path}').map(([, a]) => a.body)`;
const text = (selector) => `document.querySelector('${selector}')?.textContent ?? null`;

async function pick(page, menu, label) {
  await page.eval(`document.getElementById('${menu}').scrollIntoView({ block: 'center' })`);
  await page.click(`#${menu}`);
  await page.waitFor(`[...document.querySelectorAll('[role="option"]')].some((o) => o.textContent.startsWith(${JSON.stringify(label)}))`);
  await page.eval(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith(${JSON.stringify(label)})).click()`);
}

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('Sharing: the sound switch, One app through the app sheet, and sound off', async () => {
  const page = await hostPane();
  await page.waitFor(`${text('#host-sound-choice .select__value')} === 'Automatic'`);
  assert.deepEqual(await page.eval(`[${text('#host-sound .row__sub')}, ${text('#host-sound-choice .row__sub')}]`), ['This PC’s sound', 'Sound: all']);
  await pick(page, 'host-sound-choice-menu', 'One app');
  await page.waitFor("document.querySelector('dialog[open]')?.textContent.includes('App friends hear')");
  assert.deepEqual(await page.eval("[...document.querySelectorAll('dialog[open] input[name=\"audio-app\"]')].map((r) => r.value)"),
    ['lanterndrift.exe', 'voicechat.exe', 'notes.exe'], 'playing first');
  const save = "[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent === 'Save').click()";
  await page.eval(save);
  await page.waitFor(`${text('dialog[open] .field-error')} === 'Pick an app or type its file name.'`);
  await page.eval("document.querySelector('dialog[open] input[placeholder=\"game.exe\"]').focus()");
  await page.type('c:\\game.exe');
  await page.eval(save);
  await page.waitFor(`${text('dialog[open] .field-error')} === 'Just the file name, like game.exe.'`);
  await page.eval("document.querySelector('dialog[open] input[placeholder=\"game.exe\"]').value = ''");
  await page.eval("document.querySelector('dialog[open] input[value=\"lanterndrift.exe\"]').click()");
  await page.eval(save);
  await page.waitFor(`${text('#host-sound-app .row__value')} === 'lanterndrift.exe'`);
  assert.deepEqual(await page.eval(posts('/api/tallowfen/audio')), [{ source: 'app', app: 'lanterndrift.exe' }]);
  assert.equal(await page.eval(text('#host-sound-choice .row__sub')), 'Sound: Lanterndrift');
  // Sound off writes the file and hides the choice.
  await page.click('#host-sound .switch');
  await page.waitFor("!document.getElementById('host-sound-choice')");
  assert.equal((await page.eval(posts('/api/config'))).at(-1).stream_audio, 'disabled');
  await done(page);
});

test('Never heard: add, refuse, remove, chips and the Everything-except switch', async () => {
  const page = await hostPane('', true);
  await page.waitFor("!!document.querySelector('[data-key=\"never:voicechat.exe\"]')");
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#host-never-heard .chip')].map((c) => [c.textContent, c.title])"),
    [['lanterndrift.exe', 'Playing sound now'], ['notes.exe', 'Running']]);
  await page.eval("document.getElementById('never-heard-field').scrollIntoView({ block: 'center' }); document.getElementById('never-heard-field').focus()");
  await page.type('a/b.exe');
  await page.key('Enter');
  assert.equal(await page.eval(text('#host-never-heard .field-error')), 'Just the file name, like voicechat.exe.');
  await page.eval("document.activeElement.blur()");
  await page.click('[data-key="chip:notes.exe"]');
  await page.waitFor("!!document.querySelector('[data-key=\"never:notes.exe\"]')");
  await page.click('[data-key="never-remove:voicechat.exe"]');
  await page.waitFor("!document.querySelector('[data-key=\"never:voicechat.exe\"]')");
  assert.deepEqual(await page.eval(posts('/api/tallowfen/audio')), [{ exclude: ['voicechat.exe', 'notes.exe'] }, { exclude: ['notes.exe'] }]);
  await page.click('#host-except .switch');
  await page.waitFor(`${text('#host-sound-choice .select__value')} === 'Everything except Notes'`);
  await page.waitFor(`${text('#host-sound-never .row__value')} === 'Notes'`);
  await done(page);
});

test('microphone, guest ceilings and the virtual screen', async () => {
  const page = await hostPane('', true);
  await page.waitFor(`${text('#host-mic .row__sub')} === 'Off'`);
  assert.equal(await page.eval(text('#host-vdisplay .row__sub')), 'Ready · Kestrove virtual screen');
  await page.eval("document.getElementById('host-mic').scrollIntoView({ block: 'center' })");
  await page.click('#host-mic .switch');
  await page.waitFor(`${text('#host-mic .row__sub')} === 'Ready · waiting for your voice'`);
  await page.waitFor("!!document.getElementById('host-mic-device')");
  assert.deepEqual(await page.eval(`[${text('#host-mic-device .row__sub')}, ${text('#host-mic-device .row__value')}, document.getElementById('host-mic-device').title]`),
    ['Kestrove Virtual Cable', 'Automatic', 'Pick “Kestrove Virtual Cable” in your voice chat or a game']);
  await page.waitFor(`${text('#host-guest-height .select__value')} === 'No limit'`);
  await pick(page, 'host-guest-height-menu', '1080p');
  await page.waitFor("document.getElementById('host-guest-height')?.title === 'Guests get at most 1080p'");
  assert.deepEqual(await page.eval(posts('/api/tallowfen/stream-budget')), [{ guest_max: { height: 1080 } }]);
  await page.eval("document.querySelector('#host-screen-mode [data-value=\"extend\"]').click()");
  await page.waitFor(`${posts('/api/config')}.length === 1`);
  assert.equal((await page.eval(posts('/api/config')))[0].virtual_display, 'extend');
  await done(page);
});

test('exclusive input and its hold time: steps save after a rest, typed values are checked', async () => {
  const page = await hostPane('', true);
  await page.waitFor("!!document.getElementById('host-hold-field')");
  assert.equal(await page.eval("document.getElementById('host-hold-field').disabled"), true, 'off while exclusive input is off');
  await page.eval("document.getElementById('host-exclusive').scrollIntoView({ block: 'center' })");
  await page.click('#host-exclusive .switch');
  await page.waitFor("document.getElementById('host-hold-field')?.disabled === false");
  // Two steps inside the rest before a save: both presses in one task, since two pointer
  // presses on a loaded machine cannot promise to land within the 450 ms rest.
  await page.eval("{ const more = document.querySelector('[data-key=\"hold-more\"]'); more.click(); more.click(); }");
  await page.waitFor(`${posts('/api/tallowfen/host-priority')}.length === 2`, { timeout: 3000 });
  assert.deepEqual(await page.eval(posts('/api/tallowfen/host-priority')), [{ enabled: true }, { enabled: true, hold_ms: 1000 }]);
  await page.waitFor("document.getElementById('host-hold-field').value === '1000' && document.querySelector('#host-hold .field__unit').title === '1 s'");
  await page.eval("document.getElementById('host-hold-field').focus(); document.getElementById('host-hold-field').select()");
  await page.type('5000');
  await page.key('Enter');
  assert.deepEqual(await page.eval(`[${text('#host-hold .field-error')}, document.getElementById('host-hold-field').getAttribute('aria-invalid')]`),
    ['Between 100 and 3000 ms (100 ms to 3 s).', 'true']);
  assert.equal((await page.eval(posts('/api/tallowfen/host-priority'))).length, 2);
  await done(page);
});

test('an engine without the live routes shows their unsupported rows', async () => {
  const page = await hostPane('&live=old', true);
  await page.waitFor("document.querySelectorAll('#pane-host [data-key=\"unsupported-row\"]').length >= 5");
  const rows = await page.eval("[...document.querySelectorAll('#pane-host [data-key=\"unsupported-row\"]')].map((r) => r.querySelector('.row__title').textContent + ' / ' + r.querySelector('.row__sub').textContent)");
  for (const row of [
    'What friends hear / Per-app audio selection needs a newer Kestrove engine on this computer.',
    'Apps friends never hear / Per-app sound needs a newer Kestrove engine on this computer.',
    'Talk through this PC / Owner microphone forwarding needs a newer Kestrove engine on this computer.',
    'Max quality for guests / Needs a newer Kestrove engine on this computer.',
    'Exclusive input / Engine update needed',
  ]) assert.ok(rows.includes(row), row);
  assert.equal(await page.eval(text('#host-vdisplay .row__sub')), 'Engine update needed');
  await done(page);
});

test('New guests: the one-in-control switch turns the rule off and on through setOneController', async () => {
  const page = await hostPane();
  await page.waitFor("!!document.getElementById('host-one-controller')");
  const section = "document.getElementById('host-one-controller').closest('.group')";
  assert.deepEqual(await page.eval(`[${section}.querySelector('.group__title > span').textContent, ${section}.querySelector('.group__help').title,
    document.getElementById('host-one-controller').title, ${text('#host-one-controller-title')}]`), [
    'New guests', 'Links start view only and ask you first · invited friends don’t ask · your devices get full control',
    'Giving someone input moves it from whoever has it', 'One in control',
  ]);
  const sw = "document.querySelector('#host-one-controller [role=switch]')";
  assert.equal(await page.eval(`${sw}.getAttribute('aria-checked')`), 'true');
  await page.eval(`${sw}.scrollIntoView({ block: 'center' })`);
  await page.click('#host-one-controller [role=switch]');
  await page.waitFor("window.__TALLOWFEN_IPC__.world.prefs.one_controller === false");
  await page.waitFor(`${sw}.getAttribute('aria-checked') === 'false' && !${sw}.hasAttribute('aria-busy')`);
  await page.click('#host-one-controller [role=switch]');
  await page.waitFor("window.__TALLOWFEN_IPC__.world.prefs.one_controller === true");
  await page.waitFor(`${sw}.getAttribute('aria-checked') === 'true' && !${sw}.hasAttribute('aria-busy')`);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'prefs_set').map(([, a]) => a.prefs.one_controller)"), [false, true]);
  await done(page);
});

test('New guests: a refused change flips the switch back and says why', async () => {
  const page = await hostPane();
  await page.waitFor("!!document.getElementById('host-one-controller')");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a) => (c === 'prefs_set' ? Promise.reject('Couldn’t save preferences.') : real(c, a)); })()`);
  await page.eval("document.querySelector('#host-one-controller [role=switch]').scrollIntoView({ block: 'center' })");
  await page.click('#host-one-controller [role=switch]');
  await page.waitFor(toastShown('Couldn’t save preferences.'));
  await page.waitFor("document.querySelector('#host-one-controller [role=switch]').getAttribute('aria-checked') === 'true'");
  await done(page);
});
