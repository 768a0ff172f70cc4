// Access levels, one-click rights and the store of guest changes in flight over a scripted
// bridge: the one-in-control preview and its rollback, settling by guests_rev or by time and
// agreement, answers out of order, the move announcement and "one in control" switched on.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
let reply = () => ({});
globalThis.window = {
  __TALLOWFEN_IPC__: {
    invoke: (command, args) => {
      calls.push([command, args]);
      return reply(command, args);
    },
  },
};

const { store, update } = await import('../../web/shell/store.js');
const R = await import('../../web/shell/rights.js');

let now = 5_000_000;
const P = (level) => R.permissionsFor(level);
const guest = (id, level, extra = {}) => ({ id, name: id.toUpperCase(), state: 'connected', permissions: P(level), ...extra });
const shownLevels = () => Object.fromEntries(store.state.guests.map((g) => [g.id, R.levelOf(R.shownPermissions(g))]));

// A reply the test releases by hand, so it can land before or after a snapshot.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

beforeEach(() => {
  calls.length = 0;
  now = 5_000_000;
  R.resetRightsForTests(() => now);
  store.ui.local = [];
  update({ guests: [], guests_rev: null, prefs: {} });
});

test('levels: permissionsFor, defaultsFor, levelOf and names', () => {
  assert.deepEqual(P('gamepad'), { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true });
  assert.deepEqual(P('kbm'), { gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false });
  assert.deepEqual(P('nonsense'), P('view'));
  assert.deepEqual(R.defaultsFor('gamepad'), { gamepad: true, keyboard: false, mouse: false });
  const cases = [
    [{}, 'view'], [{ keyboard_as_controller: true }, 'view'], [{ gamepad: true }, 'gamepad'],
    [{ gamepad: true, keyboard_as_controller: true }, 'gamepad'], [{ keyboard: true, mouse: true }, 'custom'],
    [{ mouse: true, gamepad: true }, 'custom'], [{ keyboard: true, mouse: true, gamepad: true }, 'kbm'], [null, 'view'],
  ];
  for (const [permissions, level] of cases) assert.equal(R.levelOf(permissions), level, JSON.stringify(permissions));
  assert.equal(R.hasControl({ keyboard_as_controller: true }), true);
  assert.equal(R.hasControl(P('view')), false);
  assert.deepEqual(['view', 'gamepad', 'kbm', 'custom'].map((l) => [R.levelName(l), R.levelIcon(l)]),
    [['View only', 'eye'], ['Gamepad', 'gamepad'], ['Keyboard & mouse', 'keyboard'], ['Custom', 'sliders']]);
  const use = [['kbm', 'mouse', 'kbm'], ['kbm', 'keyboard', 'kbm'], ['kbm', 'controller', 'gamepad'], ['gamepad', 'keyboard', 'gamepad'],
    ['gamepad', 'mouse', ''], ['view', 'controller', ''], ['gamepad', 'idle', '']];
  for (const [level, activity, expect] of use) assert.equal(R.inUse(level, activity), expect, `${level} ${activity}`);
  assert.equal(R.oneController({ prefs: {} }), true);
  assert.equal(R.oneController({ prefs: { one_controller: false } }), false);
});

test('rights: the fixed order and one click always lands on a preset', () => {
  assert.deepEqual(R.RIGHTS.map((r) => r.name), ['Gamepad', 'Mouse & keys', 'Point & draw', 'Rewind', 'Clip']);
  const clicks = [
    ['view', 'gamepad', true, 'gamepad'], ['view', 'kbm', true, 'kbm'], ['gamepad', 'kbm', true, 'kbm'],
    ['gamepad', 'gamepad', false, 'view'], ['kbm', 'gamepad', false, 'view'], ['kbm', 'kbm', false, 'gamepad'],
    ['view', 'kbm', false, 'view'],
  ];
  for (const [from, right, on, to] of clicks) assert.equal(R.levelOf(R.withInput(P(from), right, on)), to, `${from} ${right} ${on}`);
  // Keys without the pad (an older custom level): the pad on gives Keyboard & mouse, Mouse & keys off gives View.
  assert.equal(R.levelOf(R.withInput({ keyboard: true, mouse: true }, 'gamepad', true)), 'kbm');
  assert.equal(R.levelOf(R.withInput({ keyboard: true }, 'kbm', false)), 'view');
});

test('one in control: the holder shows at View at once; an empty demoted puts them back', async () => {
  update({ guests: [guest('a', 'gamepad'), guest('b', 'view')], guests_rev: 3 });
  const answer = deferred();
  reply = () => answer.promise;
  const done = R.setAccess(store.state.guests[1], 'gamepad');
  assert.deepEqual(shownLevels(), { a: 'view', b: 'gamepad' });
  assert.equal(R.accessBusy('b'), true);
  assert.equal(R.controller(store.state, 'a')?.id, 'b');
  answer.resolve({ demoted: [], rev: 4 });
  await done;
  assert.deepEqual(shownLevels(), { a: 'gamepad', b: 'gamepad' }, 'nobody was demoted, a shows what the snapshot says');
  assert.deepEqual(calls, [['guest_set_permissions', { guestId: 'b', permissions: P('gamepad') }]]);
  assert.equal(store.ui.local.length, 0, 'no move, no toast');
});

test('a refused change puts everything back and keeps the reason under the guest', async () => {
  update({ guests: [guest('a', 'kbm'), guest('b', 'view')], guests_rev: 1 });
  reply = () => Promise.reject('That guest has left.');
  await assert.rejects(R.setAccess(store.state.guests[1], 'gamepad'));
  assert.deepEqual(shownLevels(), { a: 'kbm', b: 'view' });
  assert.equal(R.accessError('b'), 'That guest has left.');
  assert.equal(R.guestChange('a'), null);
  update({ guests: [guest('a', 'kbm')], guests_rev: 1 });
  assert.equal(R.accessError('b'), null, 'errors of guests who left go');
});

test('guests_rev settles: an older poll never flips the row back', async () => {
  update({ guests: [guest('a', 'view')], guests_rev: 7 });
  reply = () => ({ demoted: [], rev: 8 });
  await R.setAccess(store.state.guests[0], 'kbm');
  update({ guests: [guest('a', 'view')], guests_rev: 7 });
  now += 60_000;
  update({ guests: [guest('a', 'view')], guests_rev: 7 });
  assert.deepEqual(shownLevels(), { a: 'kbm' }, 'a poll below the answered rev, however late, is older');
  update({ guests: [guest('a', 'gamepad')], guests_rev: 8 });
  assert.deepEqual(shownLevels(), { a: 'gamepad' }, 'at the rev the snapshot rules');
  assert.equal(R.guestChange('a'), null);
});

test('without guests_rev: a kicked guest stays gone until 4000 ms after the answer', async () => {
  update({ guests: [guest('a', 'gamepad'), guest('b', 'view')], guests_rev: null });
  reply = () => ({});
  await R.kick(store.state.guests[0]);
  assert.deepEqual(R.guestChange('a'), { op: 'kick', busy: false, gone: true });
  assert.deepEqual(R.shownGuests().map((g) => g.id), ['b']);
  now += 3000;
  update({ guests: [guest('a', 'gamepad'), guest('b', 'view')], guests_rev: null });
  assert.deepEqual(R.shownGuests().map((g) => g.id), ['b'], 'an older poll does not bring them back');
  now += 1500;
  update({ guests: [guest('a', 'gamepad'), guest('b', 'view')], guests_rev: null });
  assert.deepEqual(R.shownGuests().map((g) => g.id), ['a', 'b']);
});

test('without guests_rev a later snapshot that agrees settles at once; the answer alone does not', async () => {
  update({ guests: [guest('a', 'view')], guests_rev: null });
  reply = () => ({ demoted: [] });
  await R.setAccess(store.state.guests[0], 'gamepad');
  assert.equal(R.guestChange('a')?.op, 'set');
  update({ guests: [guest('a', 'gamepad')], guests_rev: null });
  assert.equal(R.guestChange('a'), null);
});

test('answers out of order: an older request never touches what a newer one owns', async () => {
  update({ guests: [guest('a', 'view')], guests_rev: 1 });
  const first = deferred();
  const second = deferred();
  const replies = [first.promise, second.promise];
  reply = () => replies.shift();
  const one = R.setAccess(store.state.guests[0], 'gamepad');
  const two = R.setAccess(store.state.guests[0], 'kbm');
  second.resolve({ demoted: [], rev: 3 });
  await two;
  first.reject('Too late.');
  await assert.rejects(one);
  assert.deepEqual(shownLevels(), { a: 'kbm' });
  assert.equal(R.accessError('a'), 'Too late.');
});

test('the move announcement and its Undo; kept guests put back one by one', async () => {
  update({ guests: [guest('a', 'kbm'), guest('b', 'view')], guests_rev: 1 });
  reply = (command, args) => (args.guestId === 'b' && args.permissions.gamepad
    ? { demoted: [{ id: 'a', name: 'Ada', permissions: P('kbm') }], rev: 2 } : { demoted: [], rev: 3 });
  await R.setAccess(store.state.guests[1], 'gamepad');
  const toast = store.ui.local.at(-1);
  assert.equal(toast.text, 'B has control · Ada → View');
  assert.equal(toast.action.label, 'Undo');
  calls.length = 0;
  await toast.action.run();
  assert.deepEqual(calls.map(([, a]) => [a.guestId, R.levelOf(a.permissions)]), [['b', 'view'], ['a', 'kbm']]);
  assert.equal(store.ui.local.at(-1).text, 'Control back to Ada');
});

test('join and control answers: requestAnswered hides the toast until the snapshot catches up', async () => {
  const pending = { id: 'p', name: 'Pia', state: 'pending', permissions: {} };
  update({ guests: [pending], guests_rev: 1, notifications: [{ id: 'cr-p', kind: 'connection_request', guest_id: 'p', name: 'Pia' }] });
  reply = () => ({ demoted: [], rev: 2 });
  await R.answerJoin(store.state.notifications[0], 'view');
  assert.deepEqual(calls.at(-1), ['guest_answer', { guestId: 'p', accept: true, permissions: P('view') }]);
  assert.equal(R.requestAnswered({ id: 'cr-p', guest_id: 'p' }), true);
  assert.equal(R.requestAnswered({ id: 'cr-q', guest_id: 'q' }), false);
  update({ guests: [{ ...pending, state: 'connected' }], guests_rev: 2, notifications: [] });
  assert.equal(R.requestAnswered({ id: 'cr-p', guest_id: 'p' }), false);

  const asking = guest('p', 'view', { request: { permissions: P('gamepad'), since: 40 } });
  update({ guests: [asking], guests_rev: 2 });
  reply = () => ({ demoted: [], rev: 3 });
  await R.answerControl(asking, true);
  assert.deepEqual(calls.at(-1), ['guest_answer_control', { guestId: 'p', accept: true }]);
  assert.equal(R.requestAnswered({ id: 'cq-p-40', guest_id: 'p' }), true);
  assert.deepEqual(shownLevels(), { p: 'gamepad' });
  assert.equal(R.requestAnswered({ id: 'cq-p-41', guest_id: 'p' }), false, 'a newer request of the same guest shows');
});

test('turning one in control on keeps the first holder; a refusal puts everyone back', async () => {
  update({ guests: [guest('a', 'gamepad'), guest('b', 'kbm'), guest('c', 'view')], guests_rev: 1, prefs: { one_controller: false, theme: 'dark' } });
  reply = () => Promise.reject('Couldn’t save.');
  await assert.rejects(R.setOneController(true));
  assert.deepEqual(shownLevels(), { a: 'gamepad', b: 'kbm', c: 'view' });
  const answer = deferred();
  reply = () => answer.promise;
  const done = R.setOneController(true);
  assert.deepEqual(shownLevels(), { a: 'gamepad', b: 'view', c: 'view' });
  assert.deepEqual(calls.at(-1), ['prefs_set', { prefs: { ...store.state.prefs, one_controller: true } }]);
  answer.resolve({ demoted: [{ id: 'b', name: 'Bo', permissions: P('kbm') }], kept: { id: 'a', name: 'Ada' } });
  await done;
  assert.deepEqual(shownLevels(), { a: 'gamepad', b: 'view', c: 'view' });
  assert.equal(store.ui.local.at(-1).text, 'Ada in control · Bo → View');
});

test('Rewind and Clip rights in flight: shown at once, settled by agreement, refusals kept', async () => {
  const g = guest('a', 'view', { rewind: { look_back: false, clip: false } });
  update({ guests: [g], guests_rev: 1 });
  reply = () => ({ status: 200, body: { status: true } });
  await R.setRewindRight(g, 'rewind', true);
  assert.deepEqual(calls.at(-1), ['engine_call', { method: 'POST', path: '/api/tallowfen/guests/a', body: { action: 'set_rewind', rewind: true } }]);
  assert.equal(R.shownRewind(store.state.guests[0], 'rewind'), true);
  update({ guests: [{ ...g, rewind: { look_back: true, clip: false } }], guests_rev: 1 });
  update({ guests: [{ ...g, rewind: { look_back: false, clip: false } }], guests_rev: 1 });
  assert.equal(R.shownRewind(store.state.guests[0], 'rewind'), false, 'settled, the snapshot rules again');
  reply = () => ({ status: 400, body: { error: "'rewind' and 'clip' must be booleans" } });
  await assert.rejects(R.setRewindRight(store.state.guests[0], 'clip', true));
  assert.equal(R.rewindRightError('a'), "'rewind' and 'clip' must be booleans");
  assert.equal(R.shownRewind(store.state.guests[0], 'clip'), false);
  assert.equal(R.shownRewind({ id: 'x', permissions: { clip: true } }, 'clip'), true, 'older engines: the permission flag');
});
