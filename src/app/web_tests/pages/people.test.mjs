// People & permissions over the simulated bridge's people scene: sections by tier, waiting
// requests with their Accept levels, a control request and the move it announces, the rights
// row's one-in-control preview, the people bar, focus from a dock avatar, the two-tap Remove
// and own recording.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const spy = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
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
  // A slow answer, so that the state before it stays on screen long enough to read on a busy machine.
  await page.eval('window.__TALLOWFEN_IPC__.latency = 4000');
  // The panel draws again between the press and its release, as any change of the state makes
  // it: the click still lands.
  const press = await page.pointerDown('#live-g-phone [data-right="kbm"]');
  await page.eval("import('/shell/store.js').then((m) => m.render())");
  await page.pointerUp(press);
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

test('the host card’s Record, its recording row, and own clips handed to the editor', async () => {
  const page = await openPage('latency=300');
  await page.eval("window.opened = []; import('/shell/recording.js').then((m) => { m.recordingHooks.openEditor = (clip, how) => window.opened.push([clip.id, how.mode, how.target, clip.guest_name ?? null]); })");
  await page.waitFor("!!document.getElementById('host-record')", WAIT);
  assert.equal(await page.eval("document.getElementById('host-record').title"), 'Keeps your last 30 s in memory · nothing shared or saved');
  assert.equal(await page.eval("document.getElementById('host-recording').hidden"), true, 'the row waits until recording is on');
  await page.click('#host-record');
  await page.waitFor("document.getElementById('host-record')?.getAttribute('aria-busy') === 'true'", WAIT);
  await page.waitFor("!document.getElementById('host-record') && document.querySelector('#host-recording:not([hidden]) .row__title')?.textContent === 'Recording 0:30'", WAIT);
  assert.deepEqual(await page.eval("window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST').map(([, a]) => [a.path, a.body])"), [['/api/tallowfen/recording', { enabled: true }]]);

  // The tray's notice finds no own clip in memory before Clip (a guest's clip doesn't count).
  assert.equal(await page.eval('window.tallowfen.openLatestClip().then(() => window.opened.length)'), 0);
  // The scene's request toasts stand over the card's right edge.
  await page.eval("document.getElementById('toasts').hidden = true");
  await page.click('#host-recording [data-key="host-clip"]');
  await page.waitFor('window.opened.length === 1', WAIT);
  const [made] = await page.eval('window.opened');
  assert.deepEqual(made.slice(1), ['own', 'desktop', null]);
  await page.eval('window.tallowfen.openLatestClip()');
  await page.waitFor('window.opened.length === 2', WAIT);
  assert.equal(await page.eval('window.opened[1][0]'), made[0], 'the newest own clip in memory');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Point & draw: its column once marks are on, a slot per person who has marks, and its words', async () => {
  const page = await openPage('latency=0');
  await page.click('#people-button');
  await page.waitFor("!!document.querySelector('#live-g-pell [data-right=\"draw\"]')", WAIT);
  assert.equal(await page.eval("document.querySelector('#live-g-pell [data-right=\"draw\"]').hidden"), true, 'no column while marks are unknown');
  await page.eval(`(async () => {
    const { coachHooks } = await import('/shell/people.js');
    const coach = { 'g-phone': { point_draw: false, sees: true, asks_draw: true }, 'g-pell': { point_draw: true, sees: true }, 'g-ostin': { point_draw: false, sees: false } };
    window.marks = { mode: 'draw' };
    window.given = [];
    Object.assign(coachHooks, {
      settings: () => window.marks, shown: (g) => coach[g.id] ?? null, busy: () => false, error: () => null,
      asks: (g) => Boolean(coach[g.id]?.asks_draw), set: async (g, on) => { window.given.push([g.id, on]); },
    });
    (await import('/shell/store.js')).render();
  })()`);
  await page.waitFor("document.querySelector('#live-g-pell [data-right=\"draw\"]')?.tagName === 'BUTTON'", WAIT);
  const draw = (id) => `document.querySelector('#live-${id} [data-right="draw"]')`;
  assert.deepEqual(await page.eval(`[${draw('g-pell')}.getAttribute('aria-pressed'), ${draw('g-phone')}.getAttribute('aria-pressed'), ${draw('g-phone')}.dataset.asked]`), ['true', 'false', 'true']);
  assert.equal(await page.eval(`${draw('g-phone')}.title`), 'Point & draw — Can point and draw on what you share · Asked for it');
  assert.deepEqual(await page.eval(`[${draw('g-ostin')}.disabled, ${draw('g-ostin')}.title]`), [true, 'Point & draw — Can’t see marks on their device']);
  assert.deepEqual(await page.eval(`[${draw('g-link')}.tagName, ${draw('g-link')}.hidden]`), ['SPAN', false], 'no marks: an empty slot kept in place');
  await page.click('#live-g-phone [data-right="draw"]');
  await page.click('#live-g-ostin [data-right="draw"]');
  await page.waitFor('window.given.length === 1', WAIT);
  assert.deepEqual(await page.eval('window.given'), [['g-phone', true]]);
  await page.eval("window.marks = { mode: 'off' }; import('/shell/store.js').then((m) => m.render())");
  await page.waitFor(`${draw('g-pell')}?.tagName === 'SPAN' && ${draw('g-pell')}.hidden`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
