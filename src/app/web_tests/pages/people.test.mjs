// People & permissions over the simulated bridge's people scene: sections by tier, waiting
// requests with their Accept levels, a control request and the move it announces, the rights
// row's one-in-control preview, the people bar, focus from a dock avatar, the two-tap Remove
// and own recording.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title')].some((t) => t.textContent === ${JSON.stringify(words)})`;
const calls = (command) => `window.calls.filter(([c]) => c === ${JSON.stringify(command)}).map(([, a]) => a)`;

async function openPage(query) {
  const page = await web.open(`/index.html?scene=people&static=1&${query}`);
  await page.waitFor("document.querySelectorAll('#people .people__person').length === 4", WAIT);
  await page.eval(spy);
  return page;
}

test('the panel: tiers, waiting, a control request with its move, and recording', async () => {
  const page = await openPage('latency=0');
  await page.click('#people-button');
  await page.waitFor("!!document.getElementById('live-trusted')", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'People & permissions');
  const sections = await page.eval(`[...document.querySelectorAll('#sheet .sheet__body .group')].map((g) => g.querySelector('.group__title > span')?.textContent ?? '')`);
  assert.deepEqual(sections.filter((s) => ['Waiting', 'Trusted', 'Friends', 'Links', 'Gameplay clips'].includes(s)), ['Waiting', 'Trusted', 'Friends', 'Links', 'Gameplay clips']);
  const ids = (section) => page.eval(`[...document.querySelectorAll('#live-${section} .person')].map((p) => p.dataset.id)`);
  assert.deepEqual(await ids('trusted'), ['g-phone', 'g-pell']);
  assert.deepEqual(await ids('friends'), ['g-ostin']);
  assert.deepEqual(await ids('links'), ['g-link']);
  assert.equal(await page.eval("document.querySelector('#live-g-link .person__status').textContent"), 'Rewinding · −1:15');
  assert.equal(await page.eval("document.querySelector('#live-g-phone .person__status').textContent"), 'Your device · Watching');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#live-waiting .person .btn--primary')].map((b) => b.textContent.trim())"), ['Allow · K&M', 'Allow']);

  await page.click('#live-g-ostin [data-key="give:g-ostin"]');
  await page.waitFor(toast('Ostin has control · Pell → View'), WAIT);
  assert.deepEqual(await page.eval(calls('guest_answer_control')), [{ guestId: 'g-ostin', accept: true }]);
  await page.waitFor("document.querySelector('#live-g-pell [data-right=\"gamepad\"]').getAttribute('aria-pressed') === 'false'", WAIT);
  await page.waitFor("!document.querySelector('#live-g-ostin .person__ask .btn')", WAIT);

  await page.click('#live-waiting [data-key="allow:g-wait"]');
  await page.waitFor(`${calls('guest_answer')}.length === 1`, WAIT);
  assert.deepEqual(await page.eval(calls('guest_answer')), [{ guestId: 'g-wait', accept: true, permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false } }]);

  await page.waitFor("document.querySelector('#live-recording .row__title')?.textContent === 'Not recording'", WAIT);
  await page.click('#live-recording [data-key="live-record"]');
  await page.waitFor("document.querySelector('#live-recording .row__title')?.textContent === 'Recording 0:30'", WAIT);
  assert.equal(await page.eval("document.querySelector('#live-recording [data-key=\"live-clip\"]').getAttribute('aria-label')"), 'Clip the last 30 s');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('one in control: giving a right shows the holder at View before the answer', async () => {
  const page = await openPage('latency=600');
  await page.click('#people-button');
  await page.waitFor("!!document.querySelector('#live-g-phone [data-right=\"kbm\"]')", WAIT);
  assert.match(await page.eval("document.querySelector('#live-g-phone [data-right=\"kbm\"]').title"), /^Mouse & keys — Can use your keyboard and mouse \(and a gamepad\) · Pell → View$/);
  await page.click('#live-g-phone [data-right="kbm"]');
  await page.waitFor("document.querySelector('#live-g-phone [data-right=\"kbm\"]').getAttribute('aria-pressed') === 'true'", WAIT);
  // Before the answer: Pell already shows at View, the change busy.
  assert.equal(await page.eval("document.querySelector('#live-g-pell [data-right=\"gamepad\"]').getAttribute('aria-pressed')"), 'false');
  assert.equal(await page.eval("document.querySelector('#live-g-phone [data-right=\"kbm\"]').dataset.busy"), 'true');
  await page.waitFor(toast('Wren’s phone has control · Pell → View'), WAIT);
  assert.deepEqual(await page.eval(calls('guest_set_permissions')), [{ guestId: 'g-phone', permissions: { gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false } }]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the people bar: badges, focus from an avatar, and the two-tap Remove', async () => {
  const page = await openPage('latency=0');
  const bar = await page.eval("[...document.querySelectorAll('#people .people__person')].map((p) => [p.dataset.id, !!p.querySelector('.people__badge')])");
  assert.deepEqual(bar, [['g-phone', false], ['g-pell', true], ['g-ostin', false], ['g-link', false]]);
  assert.match(await page.eval("document.querySelector('#people [data-id=\"g-pell\"]').title"), /^Pell · Trusted · Controller · /);
  await page.click('#people [data-id="g-link"]');
  await page.waitFor("document.activeElement?.closest('#live-g-link') && document.activeElement.dataset.right === 'gamepad'", WAIT);
  const remove = '#live-g-link [data-key="kick:g-link"]';
  await page.click(remove);
  assert.equal(await page.eval(`document.querySelector('${remove}').getAttribute('aria-label')`), 'Remove Sorrel?');
  await page.click(remove);
  await page.waitFor("!document.getElementById('live-g-link')", WAIT);
  assert.deepEqual(await page.eval(calls('guest_kick')), [{ guestId: 'g-link' }]);
  await page.waitFor("document.querySelectorAll('#people .people__person').length === 3", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
