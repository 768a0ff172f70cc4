// Toasts and the decision dialog over the simulated bridge: which show, their answers,
// dismissals that last until the host forgets them, the phone rule and the timings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function shell(query = '', options) {
  const page = await web.open(`/index.html?latency=0&static=1${query}`, options);
  await page.waitFor("document.getElementById('identity-name').textContent === 'Wren'");
  return page;
}

const shownIds = "[...document.querySelectorAll('#toasts > .toast:not(.toast--leaving)')].filter((n) => !n.hidden).map((n) => n.dataset.id)";

async function push(page, notifications) {
  return page.eval(`(() => { window.shell.update({ ...window.lastState, notifications: ${JSON.stringify(notifications)} });
    return ${shownIds}; })()`);
}

test('a friend request shows, hides on the Friends tab, and Accept answers it', async () => {
  const page = await shell();
  await page.waitFor(`${shownIds}.length === 1`);
  assert.deepEqual(await page.eval(`[...document.querySelectorAll('#toasts .toast__title, #toasts .toast__text')].map((n) => n.textContent)`),
    ['Juno wants to be your friend', '#550120']);
  await page.eval("window.tallowfen.selectTab('friends')");
  assert.deepEqual(await page.eval(shownIds), []);
  await page.eval("window.tallowfen.selectTab('computers')");
  await page.waitFor(`${shownIds}.length === 1`);
  await page.click('#toasts .btn--primary');
  await page.waitFor(`${shownIds}.length === 0`);
  await page.waitFor("document.getElementById('friends-badge').hidden");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a dismissal lasts while the host still lists it; then the id may show again', async () => {
  const page = await shell();
  const invite = { id: 'inv-7', kind: 'invite', invite_id: '7', from: { id: '1', name: 'Pell' }, computer: { name: 'Den-PC-2' } };
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a) => c === 'notification_dismiss' ? Promise.resolve(null) : real(c, a);
    window.lastState = null; })()`);
  await page.eval(`window.lastState = ${JSON.stringify({ identity: { name: 'Wren', id: '482193' } })}`);
  assert.deepEqual(await push(page, [invite]), ['inv-7']);
  assert.equal(await page.eval("document.querySelector('#toasts .toast__title').textContent"), 'Pell invites you to play on Den\u2011PC\u20112');
  await page.click('#toasts .btn--quiet');
  assert.deepEqual(await push(page, [invite]), [], 'still listed: stays closed');
  assert.deepEqual(await push(page, []), []);
  assert.deepEqual(await push(page, [invite]), ['inv-7'], 'forgotten once gone');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('connection requests past their countdown and unknown kinds never show', async () => {
  const page = await shell();
  await page.eval(`window.lastState = ${JSON.stringify({ identity: { name: 'Wren', id: '482193' } })}`);
  const past = Math.floor(Date.now() / 1000) - 1;
  assert.deepEqual(await push(page, [{ id: 'cr-1', kind: 'connection_request', expires_at: past }, { id: 'x', kind: 'mystery' },
    { id: 'i1', kind: 'info', text: 'Saved.', tone: 'ok' }]), ['i1']);
  await page.close();
});

test('page-made toasts: order, action under busy, timings', async () => {
  const page = await shell();
  await page.eval(`window.lastState = ${JSON.stringify({ identity: { name: 'Wren', id: '482193' } })}`);
  await push(page, []);
  const made = await page.eval(`(async () => { const { notify } = await import('/shell/store.js');
    window.ran = 0;
    notify('Copied', 'ok');
    notify('Removed Pell', 'info', { label: 'Undo', run: async () => { window.ran += 1; } });
    return ${shownIds}; })()`);
  assert.deepEqual(made, ['local-1', 'local-2']);
  await page.click('#toasts [data-id="local-2"] .toast__actions .btn');
  await page.waitFor('window.ran === 1');
  await page.waitFor(`!${shownIds}.includes('local-2')`);
  // A plain confirmation leaves by itself after its wait.
  await page.waitFor(`${shownIds}.length === 0`, { timeout: 4000 });
  assert.deepEqual(await page.eval('[...document.querySelectorAll("#toasts > .toast")].length'), 0);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('on a phone only one shows: a confirmation before requests', async () => {
  const page = await shell('', { viewport: { width: 400, height: 700 } });
  await page.eval(`window.lastState = ${JSON.stringify({ identity: { name: 'Wren', id: '482193' } })}`);
  const later = Math.floor(Date.now() / 1000) + 60;
  const shown = await push(page, [
    { id: 'fr-1', kind: 'friend_request', request_id: 'r1', from: { id: '2', name: 'Ada' } },
    { id: 'inv-2', kind: 'invite', invite_id: '2', from: { id: '3', name: 'Bo' }, expires_at: later },
    { id: 'i-1', kind: 'info', text: 'Saved.', tone: 'ok', at: 1 },
  ]);
  assert.deepEqual(shown, ['i-1']);
  await page.close();
});

test('decide: Cancel resolves false, Go runs the action and returns focus', async () => {
  const page = await shell();
  const result = await page.eval(`(async () => { const { decide } = await import('/shell/dialogs.js');
    const opener = document.getElementById('tab-help'); opener.focus();
    const first = decide({ title: 'Remove Pell?', text: 'They lose access.', action: 'Remove', run: () => {} });
    const state = [document.activeElement.id, document.getElementById('decision-go').textContent,
      document.getElementById('decision-go').className];
    document.getElementById('decision-cancel').click();
    const cancelled = await first;
    let ran = 0;
    const second = decide({ title: 'Turn off?', text: 'Guests leave.', action: 'Turn off', danger: false, run: async () => { ran += 1; } });
    const look = document.getElementById('decision-go').className;
    document.getElementById('decision-go').click();
    const went = await second;
    return [state, cancelled, look, went, ran, document.activeElement.id]; })()`);
  assert.deepEqual(result, [['decision-cancel', 'Remove', 'btn btn--danger btn--filled'], false, 'btn btn--primary', true, 1, 'tab-help']);
  const failed = await page.eval(`(async () => { const { decide } = await import('/shell/dialogs.js');
    const went = await new Promise((resolve) => { decide({ title: 'T', text: 't', action: 'Go', run: async () => { throw 'Nope.'; } }).then(resolve);
      document.getElementById('decision-go').click(); });
    return [went, [...document.querySelectorAll('#toasts .toast[data-kind="local"] .toast__title')].map((n) => n.textContent)]; })()`);
  assert.deepEqual(failed, [false, ['Nope.']]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('connection requests: a join is allowed at the app’s default, a friend’s watch can be always allowed', async () => {
  const page = await shell('&scene=guests');
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  const later = Math.floor(Date.now() / 1000) + 30;
  // The requests live in the simulated world, so the snapshots after each answer keep the other.
  await page.eval(`(() => { const world = window.__TALLOWFEN_IPC__.world; world.notifications = ${JSON.stringify([
    { id: 'cr-g-2', kind: 'connection_request', guest_id: 'g-2', name: 'Juno', invite_id: 'inv-9', expires_at: later, computer_name: 'Attic box' },
    { id: 'cr-g-1', kind: 'connection_request', guest_id: 'g-1', name: 'Ostin', friend_id: '731004', intent: 'watch', squad_with: { name: 'Pell' }, expires_at: later },
  ])}; const { window: _w, ...state } = world; window.shell.update(JSON.parse(JSON.stringify(state))); })()`);
  await page.waitFor(`${shownIds}.length === 2`);
  const words = await page.eval(`[...document.querySelectorAll('#toasts .toast')].map((t) => [t.querySelector('.toast__title').textContent,
    t.querySelector('.toast__text').textContent, [...t.querySelectorAll('.toast__actions .btn')].map((b) => b.textContent), t.querySelector('.toast__count').textContent])`);
  assert.deepEqual(words.map((w) => w.slice(0, 3)), [
    ['Juno wants to join Attic box', 'Share link', ['Allow', 'Reject']],
    ['Ostin wants to watch', 'With Pell · view only', ['Decline', 'Always', 'Allow']],
  ]);
  assert.match(words[0][3], /^(29|30) s$/);
  await page.click('#toasts [data-id="cr-g-2"] .btn--primary');
  await page.waitFor(`!${shownIds}.includes('cr-g-2')`);
  await page.click('#toasts [data-id="cr-g-1"] .toast__actions .btn:nth-child(2)');
  await page.waitFor(`!${shownIds}.includes('cr-g-1')`);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'guest_answer' || c === 'watch_always')"), [
    ['guest_answer', { guestId: 'g-2', accept: true }],
    ['watch_always', { friendId: '731004' }],
    ['guest_answer', { guestId: 'g-1', accept: true, permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false } }],
  ]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('join requests: a friend picks the level, the line says where each came from, and one in control names who drops to View', async () => {
  const page = await shell('&scene=guests');
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  const later = Math.floor(Date.now() / 1000) + 30;
  const requests = [
    { id: 'cr-g-3', kind: 'connection_request', guest_id: 'g-3', name: 'Pell', friend_id: '204417', intent: 'join', expires_at: later },
    { id: 'cr-g-4', kind: 'connection_request', guest_id: 'g-4', name: 'Tamsin', invite_id: 'inv-personal', intent: 'join', expires_at: later },
    { id: 'rr-g-5', kind: 'connection_request', guest_id: 'g-5', name: 'Brisk', friend_id: '880011', room_id: 'room-1', computer_name: 'Lounge', expires_at: later },
  ];
  await page.eval(`(() => { const world = window.__TALLOWFEN_IPC__.world;
    world.guests.push(...${JSON.stringify(['g-3', 'g-4', 'g-5'].map((id, i) => ({ id, name: ['Pell', 'Tamsin', 'Brisk'][i], state: 'pending', permissions: {}, activity: 'idle', intent: 'join' })))});
    world.notifications = ${JSON.stringify(requests)};
    const { window: _w, ...state } = world; window.shell.update(JSON.parse(JSON.stringify(state))); })()`);
  await page.waitFor(`${shownIds}.length === 3`);
  const toast = (id) => `document.querySelector('#toasts [data-id="${id}"]')`;
  // The personal link is known once the links are read.
  await page.waitFor(`${toast('cr-g-4')}.querySelector('.toast__text').textContent === 'Personal link'`);
  const words = await page.eval(`[...document.querySelectorAll('#toasts .toast')].map((t) => [t.querySelector('.toast__text').textContent,
    t.querySelector('.toast__level')?.textContent ?? null, t.querySelector('.btn--primary').getAttribute('aria-label'),
    t.querySelector('.toast__move') ? t.querySelector('.toast__move').hidden : null])`);
  assert.deepEqual(words, [
    ['Friend', 'View only', 'Allow Pell: View only', true],
    ['Personal link', null, 'Allow Tamsin', true],
    ['To watch your screen share', null, 'Allow Brisk', null],
  ]);

  // Gamepad gives input while Ostin holds control: the line says Ostin goes to View.
  await page.click(`#toasts [data-id="cr-g-3"] .toast__level`);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('.select__list [role=option]')].map((o) => o.querySelector('.select__label').textContent)"),
    ['View only', 'Gamepad', 'Mouse & keys']);
  await page.click('.select__list [role=option]:nth-of-type(2)');
  await page.waitFor(`${toast('cr-g-3')}.querySelector('.btn--primary').getAttribute('aria-label') === 'Allow Pell: Gamepad'`);
  assert.equal(await page.eval(`${toast('cr-g-3')}.querySelector('.toast__move').hidden`), false);
  assert.equal(await page.eval(`${toast('cr-g-3')}.querySelector('.toast__move').textContent`), 'Ostin → View');
  // Without one in control nobody moves.
  await page.eval(`(() => { const world = window.__TALLOWFEN_IPC__.world; world.prefs = { ...world.prefs, one_controller: false };
    const { window: _w, ...state } = world; window.shell.update(JSON.parse(JSON.stringify(state))); })()`);
  await page.waitFor(`${toast('cr-g-3')}.querySelector('.toast__move').hidden`);

  await page.click('#toasts [data-id="cr-g-3"] .btn--primary');
  await page.waitFor(`!${shownIds}.includes('cr-g-3')`);
  await page.click('#toasts [data-id="rr-g-5"] .btn--primary');
  await page.waitFor(`!${shownIds}.includes('rr-g-5')`);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'guest_answer')"), [
    ['guest_answer', { guestId: 'g-3', accept: true, permissions: { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true } }],
    ['guest_answer', { guestId: 'g-5', accept: true, permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false } }],
  ]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
