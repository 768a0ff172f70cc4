// Settings → Access over the simulated bridge: rows of devices, trusted friends, Farrowick
// pairings (masks written through /api/clients/update) and the count that can control without
// asking; turning a friend's right off at once and Trust a friend raising one.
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
const pressed = (sel) => `[...document.querySelectorAll('${sel} .rights__toggle')].map((t) => t.getAttribute('aria-pressed'))`;

test('Access: rows, the count, a friend right off, a pairing mask, Trust a friend', async () => {
  const page = await web.open('/index.html?scene=people&static=1&latency=0');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval(spy);
  await page.eval("window.tallowfen.selectTab('settings')");
  await page.click('#seg-access');
  await page.waitFor("!!document.querySelector('[data-key=\"device:dk-phone\"]') && !!document.querySelector('[data-key^=\"pairing:C0FFEE\"]')", WAIT);
  assert.equal(await page.eval("document.getElementById('access-count').textContent"), '5');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#access-devices [data-key^=\"device:\"]')].map((r) => r.dataset.key)"), ['device:dk-desk', 'device:dk-phone', 'device:dk-tab']);
  assert.equal(await page.eval("document.querySelector('[data-key=\"device:dk-desk\"] .row__sub').textContent"), 'This device');
  assert.match(await page.eval("document.querySelector('[data-key=\"device:dk-tab\"] .row__sub').textContent"), /^Controls in /);
  assert.equal(await page.eval("document.querySelector('#access-friends [data-key=\"friend:550120\"] .row__sub').textContent"), 'Asked to join');
  assert.deepEqual(await page.eval(pressed('#access-friends [data-key="friend:550120"]')), ['false', 'false', 'true']);
  assert.equal(await page.eval("document.querySelector('[data-key^=\"pairing:FACADE\"]').dataset.off"), 'true');
  assert.equal(await page.eval("document.querySelectorAll('[data-key^=\"pairing:FACADE\"] .rights__toggle').length"), 0);

  await page.click('[data-key="clip:550120"]');
  await page.waitFor("window.calls.some(([c]) => c === 'friend_set_defaults')", WAIT);
  assert.deepEqual(await page.eval("window.calls.find(([c]) => c === 'friend_set_defaults')[1]"),
    { friendId: '550120', defaults: { gamepad: true, keyboard: true, mouse: true }, autoApprove: false, always: { watch: false, clip: false } });
  await page.waitFor("!document.querySelector('#access-friends [data-key=\"friend:550120\"]')", WAIT);

  await page.click('[data-key="pad:C0FFEE00C0FFEE00C0FFEE00C0FFEE00"]');
  await page.waitFor("window.calls.some(([c, a]) => c === 'engine_call' && a.path === '/api/clients/update')", WAIT);
  assert.deepEqual(await page.eval("window.calls.find(([c, a]) => c === 'engine_call' && a.path === '/api/clients/update')[1].body"),
    { uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00', enabled: true, permissions: 3 });
  await page.waitFor(`${pressed('[data-key="pairing:C0FFEE00C0FFEE00C0FFEE00C0FFEE00"]')}[0] === 'false'`, WAIT);

  await page.click('#access-trust');
  await page.waitFor("!!document.querySelector('[data-key=\"trust-pick:731004\"]')", WAIT);
  await page.click('[data-key="trust-pick:731004"]');
  await page.waitFor("!!document.getElementById('trust-join')", WAIT);
  assert.equal(await page.eval("document.getElementById('trust-save').disabled"), true, 'nothing changed yet');
  await page.click('#trust-join [data-value="gamepad"]');
  await page.click('#trust-save');
  await page.waitFor(toast('Ostin is trusted'), WAIT);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'friend_set_defaults').at(-1)[1]"),
    { friendId: '731004', defaults: { gamepad: true, keyboard: false, mouse: false }, autoApprove: true, always: { watch: false, clip: false } });
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
