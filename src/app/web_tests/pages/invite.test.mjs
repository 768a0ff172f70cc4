// The Invite sheet and view links over the simulated bridge: friends one tap each after the
// fresh policy check, the gate line with its fix, made links (old ones, made elsewhere),
// the New link form's viewer clamp, the host card's Link reusing its view link within the
// hour, 1 day making a new one, Stop, and a copy that fails leaving its box under the card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { clipboardStub, toast } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const WAIT = { timeout: 15000 };
const setup = `(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
  b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); }; })()`;
const engineCalls = (method, path) => `window.calls.filter(([c, a]) => c === 'engine_call' && a.method === ${JSON.stringify(method)} && a.path === ${JSON.stringify(path)}).map(([, a]) => a.body ?? null)`;

async function openPage(query) {
  const page = await web.open(`/index.html?static=1&latency=0&${query}`);
  await page.waitFor("!!document.getElementById('invite-button') && !document.getElementById('invite-button').disabled", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.eval(setup);
  await page.eval(clipboardStub);
  return page;
}

test('Invite: a friend one tap after the fresh check; made links, the form and its clamp', async () => {
  const page = await openPage('reach=wan&links=made');
  await page.click('#invite-button');
  await page.waitFor("!!document.querySelector('#sheet [data-key=\"invite:731004\"]:not([disabled])')", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Invite');
  assert.equal(await page.eval("!!document.querySelector('#sheet [data-key=\"friend:204417\"] .btn')"), false, 'an offline friend has no button');
  await page.eval('window.calls.length = 0');
  await page.click('#sheet [data-key="invite:731004"]');
  await page.waitFor("document.querySelector('#sheet [data-key=\"invite:731004\"]')?.getAttribute('aria-label') === 'Invited Ostin'", WAIT);
  const order = await page.eval("window.calls.map(([c, a]) => c === 'engine_call' ? `${a.method} ${a.path}` : c)");
  const sent = order.indexOf('invite_send');
  assert.ok(sent > order.indexOf('GET /api/webrtc/invites') && sent > order.indexOf('GET /api/tallowfen/link'), order.join(', '));
  assert.deepEqual(await page.eval("window.calls.find(([c]) => c === 'invite_send')[1]"), { computerId: 'c-desk', friendIds: ['731004'] });

  await page.click('#sheet [data-key="link-options"]');
  await page.waitFor("!!document.querySelector('#sheet [data-key=\"link:inv-old\"]')", WAIT);
  assert.equal(await page.eval("document.querySelector('#sheet [data-key=\"link:inv-old\"] .row__sub').textContent"), 'Gave input · now view only');
  assert.equal(await page.eval("document.querySelector('#sheet [data-key=\"copy:inv-away\"]').disabled"), true);
  assert.equal(await page.eval("document.querySelector('#sheet [data-key=\"copy:inv-away\"]').title"), 'Made on another device');
  await page.click('#sheet [data-key="view-only:inv-old"]');
  await page.waitFor("document.querySelector('#sheet [data-key=\"link:inv-old\"] .row__sub')?.textContent.startsWith('View only')", WAIT);

  await page.click('#new-link-toggle');
  await page.waitFor("document.activeElement?.id === 'new-link-name'", WAIT);
  await page.type('Saturday');
  await page.click('#new-link-for [data-value="several"]');
  await page.click('#new-link-create');
  await page.waitFor(toast('Link copied · View only'), WAIT);
  const made = (await page.eval(engineCalls('POST', '/api/webrtc/invites')))[0];
  assert.deepEqual([made.label, made.max_viewers, made.role, made.require_approval, made.ttl_minutes], ['Saturday', 8, 'watch', true, 60]);
  assert.match(await page.eval('window.copied.at(-1)'), /\/j\/inv-m1$/);
  await page.waitFor("!!document.querySelector('#sheet [data-key=\"copy:inv-m1\"]:not([disabled])')", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Invite: the New link form keeps its button through a fresh read and its choices through a redraw', async () => {
  const page = await openPage('reach=wan&links=made');
  await page.click('#invite-button');
  await page.waitFor("!!document.querySelector('#sheet [data-key=\"link-options\"]')", WAIT);
  await page.click('#sheet [data-key="link-options"]');
  await page.waitFor("!!document.querySelector('#sheet [data-key=\"link:inv-old\"]')", WAIT);
  await page.click('#new-link-toggle');
  await page.waitFor("document.activeElement?.id === 'new-link-name'", WAIT);
  await page.type('Saturday');
  await page.click('#new-link-for [data-value="several"]');
  await page.click('#new-link-lasts [data-value="1440"]');
  // The links' read goes stale and is read again with the same answer: nothing to redraw, so a
  // press on Create & copy then is not lost to a button replaced under it.
  await page.eval(`(async () => { window.create = document.getElementById('new-link-create'); window.calls.length = 0;
    const { refreshRead } = await import('/shell/reads.js'); refreshRead('invites');
    (await import('/shell/store.js')).render(); })()`);
  await page.waitFor(`${engineCalls('GET', '/api/webrtc/invites')}.length > 0`, WAIT);
  await page.eval('new Promise((done) => setTimeout(done, 200))');
  assert.equal(await page.eval("document.getElementById('new-link-create') === window.create"), true);
  // A read that has to redraw the list keeps the form as the user left it.
  await page.eval(`(async () => { (await import('/shell/reads.js')).invalidate('invites');
    (await import('/shell/store.js')).render(); })()`);
  await page.waitFor("!!document.getElementById('new-link-create') && document.getElementById('new-link-create') !== window.create", WAIT);
  assert.equal(await page.eval("document.getElementById('new-link-name').value"), 'Saturday');
  await page.click('#new-link-create');
  await page.waitFor(toast('Link copied · View only'), WAIT);
  const made = (await page.eval(engineCalls('POST', '/api/webrtc/invites')))[0];
  assert.deepEqual([made.label, made.max_viewers, made.ttl_minutes], ['Saturday', 8, 1440]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Invite: what stops invites is one line with its fix', async () => {
  const page = await openPage('');
  await page.click('#invite-button');
  await page.waitFor("document.querySelector('#invite-friends .gate')?.dataset.kind === 'needs_internet'", WAIT);
  assert.equal(await page.eval("document.querySelector('#sheet [data-key=\"invite:731004\"]').disabled"), true);
  assert.equal(await page.eval("document.getElementById('invite-enable-wan').textContent.trim()"), 'Allow internet links');
  await page.click('#invite-enable-wan');
  await page.waitFor(`${engineCalls('POST', '/api/config')}.length === 1`, WAIT);
  assert.equal((await page.eval(engineCalls('POST', '/api/config')))[0].webrtc_allowed, 'wan');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('View link: the same link within its hour, 1 day makes a new one, Stop; a refused copy stays under the card', async () => {
  const page = await openPage('reach=wan');
  await page.click('#copy-link-button');
  await page.waitFor("!!document.getElementById('view-link-card')", WAIT);
  assert.equal(await page.eval("document.activeElement?.id"), 'view-link-copy');
  const chips = await page.eval("[...document.querySelectorAll('#view-link-card .chip')].map((c) => c.textContent)");
  assert.deepEqual(chips.slice(0, 2), ['View only', 'Asks first']);
  assert.match(chips[2], /^Ends in (60 min|1 h)$/);
  const first = await page.eval('window.copied[0]');
  await page.key('Escape');
  await page.waitFor("!document.getElementById('view-link-card') && document.activeElement?.id === 'copy-link-button'", WAIT);
  await page.click('#copy-link-button');
  await page.waitFor('window.copied.length === 2', WAIT);
  assert.equal(await page.eval('window.copied[1]'), first, 'clicking Link again copies the same link');
  assert.equal((await page.eval(engineCalls('POST', '/api/webrtc/invites'))).length, 1);
  await page.click('#view-link-lasts [data-value="1440"]');
  await page.waitFor("document.getElementById('view-link-ends')?.textContent === 'Ends in 24 h'", WAIT);
  assert.deepEqual((await page.eval(engineCalls('POST', '/api/webrtc/invites'))).map((b) => [b.label, b.ttl_minutes, b.max_viewers, b.require_approval]), [['View link', 60, 8, true], ['View link', 1440, 8, true]]);
  assert.equal((await page.eval(engineCalls('DELETE', '/api/webrtc/invites/inv-m1'))).length, 1);
  await page.click('#view-link-stop');
  await page.waitFor("!document.getElementById('view-link-card')", WAIT);
  assert.equal((await page.eval(engineCalls('DELETE', '/api/webrtc/invites/inv-m2'))).length, 1);

  await page.eval('window.refuseCopy = true');
  await page.click('#copy-link-button');
  await page.waitFor("document.getElementById('host-block')?.dataset.kind === 'copy_failed'", WAIT);
  assert.match(await page.eval("document.getElementById('host-block').textContent"), /Couldn’t copy/);
  await page.click('[data-key="host-block-dismiss"]');
  await page.waitFor("!document.getElementById('host-block')", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Link with internet links off shows the gate under the card and makes nothing', async () => {
  const page = await openPage('');
  await page.eval("window.__TALLOWFEN_IPC__.invoke('engine_call', { method: 'POST', path: '/api/config', body: { webrtc_allowed: 'pc' } })");
  await page.click('#copy-link-button');
  await page.waitFor("document.getElementById('host-block')?.dataset.kind === 'pc_only'", WAIT);
  assert.equal(await page.eval("document.getElementById('copy-link-button').disabled"), true);
  assert.equal((await page.eval(engineCalls('POST', '/api/webrtc/invites'))).length, 0);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a new personal link: two taps, copied, the old one off; a gate stops it before the engine is asked', async () => {
  const page = await openPage('reach=wan');
  await page.click('#invite-button');
  await page.waitFor("!!document.getElementById('invite-copy-link')", WAIT);
  await page.click('#sheet [data-key="link-options"]');
  const rotate = '#sheet [data-key="rotate-personal"]';
  await page.waitFor(`!!document.querySelector('${rotate}')`, WAIT);
  await page.click(rotate);
  assert.equal(await page.eval(`document.querySelector('${rotate}').textContent.trim()`), 'Old link stops');
  assert.equal((await page.eval(engineCalls('POST', '/api/tallowfen/invite-link/rotate'))).length, 0, 'the first tap only asks');
  await page.click(rotate);
  await page.waitFor(toast('New link copied · old one off'), WAIT);
  const fresh = await page.eval('window.copied.at(-1)');
  assert.match(fresh, /\/j\/wren-personal-\d+$/);
  assert.equal(await page.eval("window.__TALLOWFEN_IPC__.invoke('engine_call', { method: 'GET', path: '/api/tallowfen/invite-link' }).then((a) => a.body.url)"), fresh);

  await page.eval('window.refuseCopy = true');
  await page.click(rotate);
  await page.click(rotate);
  await page.waitFor(toast('New link · not copied'), WAIT);
  assert.equal((await page.eval(engineCalls('POST', '/api/tallowfen/invite-link/rotate'))).length, 2);

  await page.eval("window.__TALLOWFEN_IPC__.invoke('engine_call', { method: 'POST', path: '/api/config', body: { webrtc_allowed: 'pc' } })");
  await page.eval("import('/shell/settings.js').then((m) => m.invalidate('config', 'invites'))");
  await page.click(rotate);
  await page.click(rotate);
  // The saved reach waits for a restart: the link gate says so and nothing is rotated.
  await page.waitFor("document.getElementById('invite-links-error')?.textContent === 'Saved · restart the engine before sharing a link'", WAIT);
  assert.equal((await page.eval(engineCalls('POST', '/api/tallowfen/invite-link/rotate'))).length, 2, 'a blocked link asks the engine nothing');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the host card’s blocker keeps the gate its fix started from until the fix answered', async () => {
  const page = await openPage('latency=400');
  await page.eval("window.__TALLOWFEN_IPC__.invoke('engine_call', { method: 'POST', path: '/api/config', body: { webrtc_allowed: 'pc' } })");
  await page.click('#copy-link-button');
  await page.waitFor("document.getElementById('host-block')?.dataset.kind === 'pc_only' && !!document.getElementById('host-enable-lan')", WAIT);
  assert.equal(await page.eval("document.activeElement?.id"), 'host-enable-lan', 'focus left a disabled Link for the fix');
  await page.eval(`(() => { window.kinds = []; const seen = () => { const k = document.getElementById('host-block')?.dataset.kind ?? 'none';
    if (window.kinds.at(-1) !== k) window.kinds.push(k); }; new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true }); })()`);
  await page.click('#host-enable-lan');
  await page.waitFor("document.getElementById('host-enable-lan')?.getAttribute('aria-busy') === 'true'", WAIT);
  await page.waitFor("document.getElementById('host-block')?.dataset.kind !== 'pc_only'", WAIT);
  await page.waitFor("!document.querySelector('#host-block [aria-busy=\"true\"]') && !document.querySelector('#copy-link-button[disabled]')", WAIT);
  const kinds = await page.eval('window.kinds');
  assert.equal(kinds[0], 'pc_only');
  assert.ok(!kinds.includes('loading'), kinds.join(' → '));
  assert.equal((await page.eval(engineCalls('POST', '/api/config'))).at(-1).webrtc_allowed, 'lan');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
