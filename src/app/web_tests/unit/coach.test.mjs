// Coach on the host over a scripted bridge: settings as the engine answers them, the cache per
// engine process, settings changes and their rollback, a person's Point & draw change until
// the snapshot agrees, and the words and buttons derived from them.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
let reply = () => ({ status: 404, body: null });
globalThis.window = {
  __TALLOWFEN_IPC__: {
    invoke: async (command, args) => {
      calls.push([command, args]);
      return reply(command, args);
    },
  },
};

const { store, update } = await import('../../web/shell/store.js');
const C = await import('../../web/shell/coach.js');

let now = 2_000_000;
const settle = () => new Promise((done) => setTimeout(done, 0));
const ready = (id) => ({ state: 'ready', instance_id: id, platform: 'linux' });
const reads = () => calls.filter(([c, a]) => c === 'engine_call' && a.method === 'GET').length;
const toasts = () => store.ui.local.map((t) => [t.text, t.tone]);
const SETTINGS = { mode: 'draw', host_screen: true, ink_hold_ms: 8000, host_screen_supported: true, drawing: false };

// An engine whose Coach answers from `coach`; POSTs merge into it as the engine would.
function coachEngine(coach, { fail = null } = {}) {
  return (command, args) => {
    if (command !== 'engine_call') return { rev: 1 };
    if (fail && fail(args)) return { status: 409, body: { error: 'Marks are locked.' } };
    if (args.method === 'GET') return { status: 200, body: { ...coach } };
    if (args.path.endsWith('/clear')) return { status: 200, body: { status: true } };
    if (args.path.endsWith('/draw')) coach.drawing = args.body.on;
    else Object.assign(coach, args.body);
    return { status: 200, body: { ...coach } };
  };
}

function snapshot(guests = [], engine = ready('p1')) {
  update({ engine, guests, hosting: { enabled: true, lease: { state: 'held' } } });
}

beforeEach(() => {
  calls.length = 0;
  now = 2_000_000;
  C.resetCoachForTests(() => now);
  store.ui.local = [];
  reply = coachEngine({ ...SETTINGS });
  snapshot();
});

test('settings are normalised: unknown modes draw, odd hold times read 4 s, support only when said', () => {
  const cases = [
    [{ mode: 'laser', ink_hold_ms: 3000 }, { mode: 'draw', host_screen: true, ink_hold_ms: 4000, host_screen_supported: false, drawing: false }],
    [{ mode: 'point', host_screen: false, ink_hold_ms: 0, host_screen_supported: true, drawing: true }, { mode: 'point', host_screen: false, ink_hold_ms: 0, host_screen_supported: true, drawing: true }],
    [{ mode: 'off', host_screen: 'false', ink_hold_ms: '2000', host_screen_supported: 'true', drawing: 1 }, { mode: 'off', host_screen: true, ink_hold_ms: 4000, host_screen_supported: false, drawing: false }],
    [{ ink_hold_ms: 8000 }, { mode: 'draw', host_screen: true, ink_hold_ms: 8000, host_screen_supported: false, drawing: false }],
    [null, { mode: 'draw', host_screen: true, ink_hold_ms: 4000, host_screen_supported: false, drawing: false }],
    [['off'], { mode: 'draw', host_screen: true, ink_hold_ms: 4000, host_screen_supported: false, drawing: false }],
  ];
  for (const [body, expect] of cases) assert.deepEqual(C.normalizeCoach(body), expect, JSON.stringify(body));
  assert.deepEqual(C.HOLD_CHOICES.find(([ms]) => ms === C.normalizeCoach({ ink_hold_ms: 3000 }).ink_hold_ms), [4000, '4 s']);
});

test('reading: fresh for 3 s, one read at a time, no Coach on 404/405/501, other failures keep what was read', async () => {
  assert.equal(C.coachSettings(), null);
  await Promise.all([C.loadCoach(), C.loadCoach()]);
  assert.equal(reads(), 1, 'a second caller joins the running read');
  assert.deepEqual(C.coachSettings(), SETTINGS);
  now += 2999;
  await C.loadCoach();
  assert.equal(reads(), 1, 'younger than 3 s');
  await C.loadCoach({ force: true });
  assert.equal(reads(), 2);

  reply = () => ({ status: 500, body: { error: 'busy' } });
  now += 3000;
  await C.loadCoach();
  assert.deepEqual(C.coachSettings(), SETTINGS, 'a failed read keeps the settings');
  assert.equal(C.coachUnsupported(), false);

  for (const status of [404, 405, 501]) {
    C.resetCoachForTests(() => now);
    reply = coachEngine({ ...SETTINGS });
    await C.loadCoach();
    reply = () => ({ status, body: null });
    await C.loadCoach({ force: true });
    assert.deepEqual([C.coachSettings(), C.coachUnsupported()], [null, true], `status ${status}`);
  }
});

test('a new engine process drops the cached settings and reads again; no read while the engine is down', async () => {
  await C.loadCoach();
  assert.equal(C.coachSettings().ink_hold_ms, 8000);
  reply = coachEngine({ ...SETTINGS, ink_hold_ms: 2000 });
  snapshot([], { state: 'not_running', instance_id: null });
  assert.equal(C.coachSettings(), null, 'nothing from the old process');
  await C.loadCoach({ force: true });
  assert.equal(reads(), 1, 'no read without an engine');
  snapshot([], ready('p2'));
  assert.equal(C.coachSettings(), null);
  await C.loadCoach();
  assert.deepEqual([reads(), C.coachSettings().ink_hold_ms], [2, 2000]);
});

test('a settings change shows at once, takes the engine’s answer, and a refusal puts the old values back', async () => {
  const coach = { ...SETTINGS };
  reply = coachEngine(coach);
  await C.loadCoach();
  const pending = C.setCoach({ mode: 'off', extra: 'dropped' });
  assert.equal(C.coachSettings().mode, 'off', 'shown before the answer');
  await C.loadCoach({ force: true });
  assert.equal(reads(), 1, 'no read while a change is in flight');
  await pending;
  assert.deepEqual(calls.at(-1), ['engine_call', { method: 'POST', path: '/api/tallowfen/coach', body: { mode: 'off' } }]);
  assert.equal(coach.mode, 'off');

  reply = coachEngine(coach, { fail: (a) => a.method === 'POST' });
  await assert.rejects(C.setCoach({ ink_hold_ms: 2000 }));
  assert.equal(C.coachSettings().ink_hold_ms, 8000);
  await assert.rejects(C.setHostDraw(true));
  assert.equal(C.coachSettings().drawing, false);
  assert.deepEqual(toasts(), [['Couldn’t change marks: Marks are locked.', 'danger'], ['Couldn’t change marks: Marks are locked.', 'danger']]);

  store.ui.local = [];
  reply = coachEngine(coach);
  await C.setHostDraw(true);
  assert.deepEqual(calls.at(-1)[1], { method: 'POST', path: '/api/tallowfen/coach/draw', body: { on: true } });
  await C.clearMarks();
  assert.deepEqual(calls.at(-1)[1], { method: 'POST', path: '/api/tallowfen/coach/clear', body: {} });
  assert.equal(C.coachSettings().drawing, true, 'an answer that is no settings object keeps the settings');
  assert.deepEqual(toasts(), [['Cleared every mark', 'ok']]);
});

test('a refusal that lands after a later change was answered keeps the later change', async () => {
  const coach = { ...SETTINGS };
  reply = coachEngine(coach);
  await C.loadCoach();
  let refuse;
  reply = (command, args) => (args.body.mode === 'off'
    ? new Promise((resolve) => { refuse = () => resolve({ status: 409, body: { error: 'Marks are locked.' } }); })
    : coachEngine(coach)(command, args));
  const first = C.setCoach({ mode: 'off' });
  await settle();
  await C.setCoach({ ink_hold_ms: 2000 });
  refuse();
  await assert.rejects(first);
  assert.deepEqual([C.coachSettings().mode, C.coachSettings().ink_hold_ms], ['draw', 2000]);
});

test('a person’s Point & draw: shown at once, kept until the snapshot agrees or 4 s pass, a refusal kept under them', async () => {
  const guests = [
    { id: 'a', name: 'A', state: 'connected', intent: 'join', coach: { point_draw: false, sees: true, asks_draw: true } },
    { id: 'b', name: 'B', state: 'connected', intent: 'join', coach: { point_draw: true, sees: true } },
  ];
  snapshot(guests);
  const give = C.setGuestCoach(guests[0], true);
  assert.deepEqual([C.shownCoach(guests[0]).point_draw, C.shownCoach(guests[0]).asks_draw, C.coachBusy('a')], [true, false, true]);
  await give;
  assert.deepEqual(calls.at(-1), ['guest_set_coach', { guestId: 'a', pointDraw: true }]);
  assert.equal(C.coachBusy('a'), false);
  snapshot(guests);
  assert.equal(C.shownCoach(store.state.guests[0]).point_draw, true, 'an older snapshot does not undo it');
  snapshot([{ ...guests[0], coach: { point_draw: true, sees: true, asks_draw: false } }, guests[1]]);
  snapshot(guests);
  assert.equal(C.shownCoach(store.state.guests[0]).point_draw, false, 'gone once the snapshot agreed');

  await C.dismissDraw(guests[0]);
  assert.deepEqual(calls.at(-1), ['guest_dismiss_draw', { guestId: 'a' }]);
  now += 4001;
  snapshot(guests);
  assert.equal(C.shownCoach(store.state.guests[0]).asks_draw, true, 'gone 4 s after it was done');

  reply = (command) => { if (command === 'guest_set_coach') throw 'That guest has left.'; return {}; };
  await assert.rejects(C.setGuestCoach(guests[1], false));
  assert.deepEqual([C.shownCoach(guests[1]).point_draw, C.coachError('b')], [true, 'That guest has left.']);
  snapshot([guests[0]]);
  assert.equal(C.coachError('b'), null, 'failures of guests who left go');
});

test('words: a draw request, “Can’t see marks”, the host’s own drawing and its keys', () => {
  const on = C.normalizeCoach({ mode: 'point', host_screen_supported: true });
  const off = C.normalizeCoach({ mode: 'off', host_screen_supported: true });
  const guest = (coach, intent = 'join') => ({ id: 'x', intent, coach });
  const asks = [
    [guest({ asks_draw: true, sees: true }), on, true],
    [guest({ asks_draw: true }), on, true],
    [guest({ asks_draw: true, sees: true }, 'watch'), on, false],
    [guest({ asks_draw: true, sees: true, point_draw: true }), on, false],
    [guest({ asks_draw: true, sees: true, point: true, draw: true }), on, false],
    [guest({ asks_draw: true, sees: false }), on, false],
    [guest({ asks_draw: true, sees: true }), off, false],
    [guest({ asks_draw: true, sees: true }), null, false],
    [guest(null), on, false],
  ];
  for (const [g, settings, expect] of asks) assert.equal(C.asksToDraw(g, settings), expect, JSON.stringify([g, settings?.mode]));
  const words = [
    [guest({ sees: false }), on, 'Can’t see marks'], [guest({ sees: false }), off, null], [guest({ sees: false }), null, null],
    [guest({ sees: true }), on, null], [guest({ sees: false }, 'watch'), on, null], [guest(undefined), on, null],
  ];
  for (const [g, settings, expect] of words) assert.equal(C.marksWord(g, settings), expect, JSON.stringify([g, settings?.mode]));
  assert.deepEqual([C.shownCoach(guest({ point: true, draw: false })).point_draw, C.shownCoach(guest({ point: true, draw: true })).point_draw], [false, true]);

  const draw = [
    [on, true], [off, false], [null, false], [{ ...on, host_screen: false }, false], [{ ...on, host_screen_supported: false }, false],
  ];
  for (const [settings, expect] of draw) assert.equal(C.hostDrawAvailable(settings), expect, JSON.stringify(settings));
  assert.deepEqual([C.drawTip(false, 'macos'), C.drawTip(true, 'windows'), C.drawTip(false, null)],
    ['Draw on your screen · ⌃⌥⇧P', 'Stop drawing on your screen · Ctrl+Alt+Shift+P', 'Draw on your screen · Ctrl+Alt+Shift+P']);
});
