// Coach marks on the host over the simulated bridge's marks scene and its in-memory Coach: the
// Marks switch in People & permissions, a person's draw request answered and refused, "Can’t
// see marks", the host card's Draw / Clear, the settings' Marks group, a new engine process
// and an engine without Coach.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const posts = "window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST').map(([, a]) => [a.path, a.body])";
const calls = (command) => `window.calls.filter(([c]) => c === ${JSON.stringify(command)}).map(([, a]) => a)`;
const text = (selector) => `document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`;
const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title, #toasts .toast__text')].some((t) => t.textContent === ${JSON.stringify(words)})`;
// The engine or the app changed something by itself: the bridge pushes the world as it is.
const push = (change) => `(() => { const b = window.__TALLOWFEN_IPC__; const world = b.world; const coach = b.coach; ${change};
  window.shell.update(JSON.parse(JSON.stringify(world))); })()`;
const draw = (id) => `document.querySelector('#live-${id} [data-right="draw"]')`;

async function openPage(query = '') {
  const page = await web.open(`/index.html?scene=marks&static=1&latency=0${query}`);
  await page.waitFor("document.querySelectorAll('#people .people__person').length === 5", WAIT);
  await page.eval(spy);
  return page;
}

async function openPanel(page) {
  await page.click('#people-button');
  await page.waitFor("!!document.getElementById('live-trusted')", WAIT);
}

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('the Marks switch: a saved point shows on, off drops the column and the words, on sends draw', async () => {
  const page = await openPage();
  await openPanel(page);
  await page.waitFor("document.getElementById('live-marks')?.hidden === false", WAIT);
  assert.equal(await page.eval("document.getElementById('live-marks-switch').getAttribute('aria-checked')"), 'true', 'mode point reads as on');
  assert.equal(await page.eval("document.getElementById('live-marks-row').title"), 'On: people can point, and each person’s pen decides who draws. Off: no marks for anyone.');
  await page.waitFor(`${draw('g-pell')}?.tagName === 'BUTTON'`, WAIT);
  assert.equal(await page.eval(`${draw('g-pell')}.getAttribute('aria-pressed')`), 'true');
  assert.equal(await page.eval(text('#live-g-ostin .person__status')), 'Can’t see marks');
  assert.match(await page.eval("document.querySelector('#live-g-ostin .person__name').title"), / · Can’t see marks$/);
  assert.equal(await page.eval(text('#live-g-link .person__status')), 'Rewinding · −1:15', 'rewinding goes first');
  assert.deepEqual(await page.eval(`[${draw('g-squad')}.tagName, ${text('#live-g-squad .person__status')}]`), ['SPAN', 'Squad · Small']);

  await page.click('#live-marks-switch');
  await page.waitFor(`${draw('g-pell')}?.tagName === 'SPAN' && ${draw('g-pell')}.hidden`, WAIT);
  assert.equal(await page.eval(text('#live-g-ostin .person__status')), 'Watching');
  assert.equal(await page.eval("document.querySelector('#live-g-phone .person__draw-ask').childElementCount"), 0, 'no request while marks are off');
  await page.click('#live-marks-switch');
  await page.waitFor(`${draw('g-pell')}?.tagName === 'BUTTON'`, WAIT);
  assert.deepEqual(await page.eval(posts), [['/api/tallowfen/coach', { mode: 'off' }], ['/api/tallowfen/coach', { mode: 'draw' }]]);
  assert.equal(await page.eval('window.__TALLOWFEN_IPC__.coach.mode'), 'draw');

  // A refused change goes back and says why.
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => (c === 'engine_call' && a.method === 'POST' ? Promise.resolve({ status: 409, body: { error: 'Marks are locked.' } }) : real(c, a, o)); })()`);
  await page.click('#live-marks-switch');
  await page.waitFor(toast('Couldn’t change marks: Marks are locked.'), WAIT);
  await page.waitFor("document.getElementById('live-marks-switch').getAttribute('aria-checked') === 'true'", WAIT);
  assert.equal(await page.eval(`${draw('g-pell')}.tagName`), 'BUTTON');
  await done(page);
});

test('a draw request: Allow gives Point & draw, Not now’s refusal shows under the person, a squad view never asks', async () => {
  const page = await openPage('&latency=300');
  await openPanel(page);
  await page.waitFor("!!document.querySelector('#live-g-phone .person__draw-ask [data-key=\"draw-allow:g-phone\"]')", WAIT);
  assert.match(await page.eval(text('#live-g-phone .person__draw-ask .row__sub')), /Asks to draw$/);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#live-g-phone .person__draw-ask .btn')].map((b) => b.getAttribute('aria-label'))"),
    ['Allow Wren’s phone Point & draw', 'Deny Wren’s phone Point & draw']);
  assert.equal(await page.eval(`${draw('g-phone')}.dataset.asked`), 'true');
  assert.equal(await page.eval("document.querySelectorAll('#live-g-squad .person__draw-ask .btn, #live-g-ostin .person__draw-ask .btn').length"), 0);

  await page.click('#live-g-phone [data-key="draw-allow:g-phone"]');
  await page.waitFor(`${draw('g-phone')}.getAttribute('aria-pressed') === 'true'`, WAIT);
  await page.waitFor("!document.querySelector('#live-g-phone .person__draw-ask .btn')", WAIT);
  assert.deepEqual(await page.eval(calls('guest_set_coach')), [{ guestId: 'g-phone', pointDraw: true }]);

  // Pell asks too; the app refuses the dismissal.
  await page.eval(push("world.guests.find((g) => g.id === 'g-pell').coach = { point_draw: false, sees: true, asks_draw: true }"));
  await page.waitFor("!!document.querySelector('#live-g-pell [data-key=\"draw-deny:g-pell\"]')", WAIT);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => (c === 'guest_dismiss_draw' ? Promise.reject('That guest has left.') : real(c, a, o)); })()`);
  await page.click('#live-g-pell [data-key="draw-deny:g-pell"]');
  await page.waitFor("document.querySelector('#live-g-pell .person__error')?.textContent === 'That guest has left.'", WAIT);
  assert.equal(await page.eval("!!document.querySelector('#live-g-pell [data-key=\"draw-allow:g-pell\"]')"), true, 'the request stays');
  await done(page);
});

test('the host’s Draw and Clear, the settings’ Marks group, and a new engine process', async () => {
  const page = await openPage();
  // The scene's request toasts stand over the card's right edge.
  await page.eval("document.getElementById('toasts').hidden = true");
  await page.waitFor("!!document.getElementById('host-draw')", WAIT);
  assert.deepEqual(await page.eval("[document.getElementById('host-draw').textContent, document.getElementById('host-draw').title, !!document.getElementById('host-draw-clear')]"),
    ['Draw', 'Draw on your screen · Ctrl+Alt+Shift+P', false]);
  await page.click('#host-draw');
  await page.waitFor("document.getElementById('host-draw')?.textContent === 'Done' && !!document.getElementById('host-draw-clear')", WAIT);
  await page.eval(push("world.engine.platform = 'macos'"));
  await page.waitFor("document.getElementById('host-draw')?.title === 'Stop drawing on your screen · ⌃⌥⇧P'", WAIT);
  assert.equal(await page.eval("document.getElementById('host-draw-clear').getAttribute('aria-label')"), 'Clear every mark');
  await page.click('#host-draw-clear');
  await page.waitFor(toast('Cleared every mark'), WAIT);
  assert.deepEqual(await page.eval(posts), [['/api/tallowfen/coach/draw', { on: true }], ['/api/tallowfen/coach/clear', {}]]);

  await page.eval("window.tallowfen.selectTab('settings')");
  await page.waitFor("!!document.querySelector('#pane-host .pane__title')", WAIT);
  await page.click('#host-advanced');
  await page.waitFor("document.getElementById('marks-settings')?.hidden === false", WAIT);
  assert.deepEqual(await page.eval("[document.getElementById('marks-host-screen').getAttribute('aria-checked'), document.getElementById('marks-ink-hold').dataset.value, document.getElementById('marks-screen-row').title]"),
    ['true', '4000', 'Others’ marks over what you share, on your own screen']);
  await page.eval("document.getElementById('marks-ink-hold').scrollIntoView({ block: 'center' })");
  await page.click('#marks-ink-hold [data-value="0"]');
  await page.click('#marks-host-screen');
  await page.waitFor(`${posts}.length === 4`, WAIT);
  assert.deepEqual((await page.eval(posts)).slice(2), [['/api/tallowfen/coach', { ink_hold_ms: 0 }], ['/api/tallowfen/coach', { host_screen: false }]]);
  // The engine has taken both changes (the page counts a post when it sends it), so that the
  // new process's settings below are not overwritten by a change still on its way.
  await page.waitFor('window.__TALLOWFEN_IPC__.coach.ink_hold_ms === 0 && window.__TALLOWFEN_IPC__.coach.host_screen === false', WAIT);

  // A new engine process on a screen that can't show marks: the old settings go and are read again.
  await page.eval(push("Object.assign(coach, { host_screen: true, host_screen_supported: false, ink_hold_ms: 3000 }); world.engine.instance_id = 'mock-2'"));
  await page.waitFor("document.getElementById('marks-host-screen')?.disabled === true", WAIT);
  assert.deepEqual(await page.eval("[document.getElementById('marks-host-screen').getAttribute('aria-checked'), document.getElementById('marks-screen-line').textContent, document.getElementById('marks-ink-hold').dataset.value]"),
    ['false', 'Your screen can’t show marks', '4000']);
  await page.eval("window.tallowfen.selectTab('computers')");
  await page.waitFor("!!document.getElementById('share-button')", WAIT);
  assert.equal(await page.eval("!!document.getElementById('host-draw')"), false, 'no Draw where the screen can’t show marks');
  await done(page);
});

test('an engine without Coach shows none of it', async () => {
  const page = await openPage('&coach=none');
  await openPanel(page);
  await page.waitFor("window.calls.some(([c, a]) => c === 'engine_call' && a.path === '/api/tallowfen/coach') || !!document.getElementById('live-clips')", WAIT);
  await page.waitFor("!!document.getElementById('live-clips')", WAIT);
  assert.deepEqual(await page.eval(`[!!document.getElementById('live-marks') && !document.getElementById('live-marks').hidden, ${draw('g-pell')}.hidden, ${text('#live-g-ostin .person__status')}, !!document.getElementById('host-draw')]`),
    [false, true, 'Watching', false]);
  assert.equal(await page.eval("document.querySelectorAll('.person__draw-ask .btn').length"), 0);
  await done(page);
});
