// The simulated bridge: its refusals, latency, scenes, query parameters and the pushes that
// follow changing commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMock } from '../../web/mock-ipc.js';
import { normalize, emptyState } from '../../web/shell/state.js';

function mockWith(search = '') {
  const pushes = [];
  const waits = [];
  const bridge = createMock({ search, push: (state) => pushes.push(state), wait: async (ms) => { waits.push(ms); } });
  return { bridge, pushes, waits };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

test('latency, scene and theme come from the query', () => {
  const cases = [
    ['', 250, 'default', 'system'],
    ['?latency=0&scene=welcome', 0, 'welcome', 'system'],
    ['?latency=-4&scene=nonsense&theme=light', 250, 'default', 'light'],
    ['?scene=toString&theme=purple', 250, 'default', 'system'],
    ['?theme=dark&scene=signed_out', 250, 'signed_out', 'dark'],
  ];
  for (const [search, latency, scene, theme] of cases) {
    const { bridge } = mockWith(search);
    assert.equal(bridge.mock, true);
    assert.deepEqual([bridge.latency, bridge.scene, bridge.world.prefs.theme], [latency, scene, theme], search);
  }
});

test('answers in the snapshot shape, after the latency', async () => {
  const { bridge, waits, pushes } = mockWith('?latency=40');
  const state = await bridge.invoke('shell_state');
  assert.deepEqual(waits, [40]);
  // Every key the page reads is already there, so normalising adds nothing.
  assert.deepEqual(Object.keys(state).sort(), Object.keys(emptyState()).sort());
  assert.deepEqual(normalize(state).engine, { ...emptyState().engine, ...state.engine });
  state.identity.name = 'changed';
  assert.notEqual((await bridge.invoke('shell_state')).identity.name, 'changed', 'answers are copies');
  await settle();
  assert.equal(pushes.length, 0, 'reads push nothing');
});

test('unknown commands and bad arguments refuse with a sentence', async () => {
  const { bridge, waits } = mockWith();
  await assert.rejects(bridge.invoke('no_such_command'), (reason) => reason === 'Command no_such_command not found');
  assert.deepEqual(waits, [], 'refused before the latency');
  const refusals = [
    ['identity_set_name', { name: '   ' }, 'Names have 1 to 32 characters.'],
    ['computer_connect', { computerId: 'c-desk' }, "That's the computer you're on."],
    ['join_id', { id: '999999' }, 'That ID is not a friend of yours.'],
    ['join_id', { id: '204417' }, 'Pell is not hosting right now.'],
    ['join_prepare', { link: 'not a link' }, 'That isn’t a Kestrove link.'],
    ['open_url', { url: 'file:///etc/passwd' }, 'Only https addresses open.'],
    ['guest_kick', { guestId: 'nobody' }, 'That guest has left.'],
  ];
  for (const [command, args, text] of refusals) {
    await assert.rejects(bridge.invoke(command, args), (reason) => reason === text, command);
  }
  await bridge.invoke('computer_connect', { computerId: 'c-attic' });
  await assert.rejects(bridge.invoke('computer_connect', { computerId: 'c-ostin' }), (r) => r === "You're already playing. Disconnect first.");
});

test('a changing command pushes a fresh snapshot on a microtask', async () => {
  const { bridge, pushes } = mockWith('?latency=0');
  const pending = bridge.invoke('hosting_set', { enabled: false });
  assert.equal(pushes.length, 0);
  await pending;
  await settle();
  assert.equal(pushes.length, 1);
  assert.equal(pushes[0].hosting.enabled, false);
  await bridge.invoke('notification_dismiss', { id: 'n-fr-1' });
  await settle();
  assert.deepEqual(pushes[1].notifications, []);
});

test('first run, recovery and the pending link', async () => {
  const { bridge } = mockWith('?scene=welcome&link=tallowfen%3A%2F%2Fjoin%2Fx');
  assert.equal((await bridge.invoke('shell_state')).identity.setup_done, false);
  const created = await bridge.invoke('identity_set_name', { name: '  Ada ' });
  assert.equal(created.recovery_codes.length, 10);
  const state = await bridge.invoke('shell_state');
  assert.deepEqual([state.identity.name, state.identity.setup_done, /^\d{6}$/.test(state.identity.id)], ['Ada', true, true]);
  assert.equal(await bridge.invoke('identity_set_name', { name: 'Ada L' }), null, 'a rename answers null');
  assert.equal(await bridge.invoke('take_pending_link'), 'tallowfen://join/x');
  assert.equal(await bridge.invoke('take_pending_link'), null, 'taken once');
  const recovered = await bridge.invoke('recovery_sign_in', { account: '#482 193', code: 'abcd-efgh-jkmn' });
  assert.equal(recovered.recovery_codes_left, 9);
  await assert.rejects(bridge.invoke('recovery_sign_in', { account: '482193', code: 'ABCD-EFGH-JKM' }));
  const failing = mockWith('?account=fail').bridge;
  await assert.rejects(failing.invoke('identity_set_name', { name: 'Ada' }), (r) => r === 'Kestrove Cloud is unreachable. Check your connection.');
});

test('guest decisions answer the next revision', async () => {
  const { bridge } = mockWith('?scene=guests');
  const accepted = await bridge.invoke('guest_answer', { guestId: 'g-2', accept: true });
  const set = await bridge.invoke('guest_set_permissions', { guestId: 'g-1', permissions: { gamepad: false, keyboard: true, mouse: true, keyboard_as_controller: false } });
  const kicked = await bridge.invoke('guest_kick', { guestId: 'g-2' });
  assert.deepEqual([accepted.rev, set.rev, kicked.rev], [1, 2, 3]);
  assert.deepEqual(accepted.demoted, []);
  const state = await bridge.invoke('shell_state');
  assert.equal(state.guests_rev, 3);
  assert.deepEqual(state.guests.map((g) => g.id), ['g-1']);
  assert.equal(state.guests[0].permissions.keyboard, true);
});

test('window commands', async () => {
  const { bridge } = mockWith();
  assert.deepEqual(await bridge.invoke('window_state'), { mode: 'native', maximized: false, fullscreen: false });
  assert.equal(await bridge.invoke('window_toggle_maximize'), true);
  assert.equal(await bridge.invoke('window_toggle_maximize'), false);
  const plan = await bridge.invoke('join_prepare', { link: 'https://host.example/j/abc?pin=changed' });
  assert.deepEqual([plan.host, plan.mode, plan.pin_state], ['host.example', 'public', 'changed']);
});

test('the in-memory engine behind engine_call', async () => {
  const { bridge, pushes } = mockWith('?latency=0');
  const call = (method, path, body) => bridge.invoke('engine_call', body === undefined ? { method, path } : { method, path, body });
  const config = await call('GET', '/api/config');
  assert.equal(config.status, 200);
  assert.equal(config.body.status, true);
  assert.equal(config.body.brindlow_name, 'Wren’s desk');
  assert.deepEqual(await call('POST', '/api/config', { port: 7 }), { status: 400, body: { error: 'The configuration must map keys to strings.' } });
  assert.deepEqual(await call('POST', '/api/config', { port: '48000' }), { status: 200, body: { status: true, instance_id: 'mock-1' } });
  assert.deepEqual(Object.keys((await call('GET', '/api/config')).body).filter((k) => !['status', 'platform', 'version', 'app_owns_tray'].includes(k)), ['port']);
  const clients = (await call('GET', '/api/clients/list')).body.named_certs;
  assert.equal(clients.length, 2);
  assert.equal((await call('POST', '/api/clients/update', { uuid: clients[0].uuid, enabled: false, permissions: 3 })).status, 200);
  assert.deepEqual((await call('GET', '/api/clients/list')).body.named_certs[0], { ...clients[0], enabled: false, permissions: 3 });
  assert.equal((await call('POST', '/api/clients/unpair', { uuid: 'nope' })).status, 404);
  assert.equal((await call('GET', '/api/nothing')).status, 404);
  assert.ok((await call('GET', '/api/app/info')).body.features.includes('app_lease'));
  await settle();
  assert.equal(pushes.length, 4, 'writes push a snapshot, reads do not');
  for (const [method, path] of [['GET', '/api/../x'], ['PUT', '/api/config'], ['GET', '/config']]) {
    await assert.rejects(call(method, path), (e) => e === 'Kestrove isn’t running.', `${method} ${path}`);
  }
});

test('restart modes of the simulated engine', async () => {
  const cases = [
    // mode, answer status, dropped, engine state right after, state once settled, a new instance id
    ['', 202, false, 'not_running', 'ready', true],
    ['reject', 503, false, 'ready', 'ready', false],
    ['fast', 202, false, 'ready', 'ready', true],
    ['stuck', 202, false, 'not_running', 'not_running', false],
    ['eof', 0, true, 'not_running', 'ready', false],
  ];
  for (const [mode, status, dropped, during, after, renewed] of cases) {
    let release;
    const gate = new Promise((done) => { release = done; });
    const bridge = createMock({ search: `?latency=0&restart=${mode}`, wait: (ms) => (ms === 1500 ? gate : Promise.resolve()) });
    const before = bridge.world.engine.instance_id;
    const reply = await bridge.invoke('engine_call', { method: 'POST', path: '/api/restart' });
    assert.deepEqual([reply.status, Boolean(reply.dropped), bridge.world.engine.state], [status, dropped, during], mode);
    release();
    await settle();
    assert.equal(bridge.world.engine.state, after, mode);
    assert.equal(bridge.world.engine.instance_id !== before && bridge.world.engine.instance_id !== null, renewed, mode);
    if (mode === 'eof') assert.equal(bridge.world.engine.instance_id, null);
  }
  const never = createMock({ search: '?latency=0&restart=never', wait: () => Promise.resolve() });
  const pending = await Promise.race([never.invoke('engine_call', { method: 'POST', path: '/api/restart' }).then(() => 'answered'), settle().then(() => 'pending')]);
  assert.equal(pending, 'pending');
});

test('players and rec parameters shape the world', () => {
  const cases = [
    ['', 'kestrove', true, null],
    ['?players=classic', 'classic', true, null],
    ['?players=fallback', 'classic', true, 'the new player didn’t start on this computer'],
    ['?players=nomic&rec=1', 'kestrove', false, null],
    ['?players=bogus', 'kestrove', true, null],
  ];
  for (const [search, plays, mic, why] of cases) {
    const { bridge } = mockWith(search);
    const { players } = bridge.world.prefs;
    assert.deepEqual([players.plays, players.classic_mic, players.why], [plays, mic, why], search);
    assert.equal(Boolean(bridge.world.hosting.recording), search.includes('rec=1'), search);
  }
});

test('the in-memory engine’s live host routes: audio, input priority, guest ceilings, older engines', async () => {
  const { bridge } = mockWith('?latency=0');
  const call = (method, path, body) => bridge.invoke('engine_call', { method, path, body });
  const audio = await call('GET', '/api/tallowfen/audio');
  assert.deepEqual([audio.status, audio.body.source, audio.body.exclude, audio.body.now], [200, 'auto', ['voicechat.exe'], 'All audio']);
  const bad = [
    [{ source: 'loud' }, "'source' must be auto, system, app or exclude"],
    [{ source: 'app', app: 'c:\\x.exe' }, "'app' must be a program file name"],
    [{ exclude: Array.from({ length: 65 }, (_, i) => `p${i}.exe`) }, "'exclude' must be at most 64 program file names"],
    [{ owner_mic: 'yes' }, "'owner_mic' must be a boolean"],
  ];
  for (const [body, error] of bad) assert.deepEqual(await call('POST', '/api/tallowfen/audio', body), { status: 400, body: { error } });
  const picked = await call('POST', '/api/tallowfen/audio', { source: 'app', app: 'Game.exe' });
  assert.deepEqual([picked.body.source, picked.body.app, picked.body.now], ['app', 'game.exe', 'Only game.exe']);

  assert.deepEqual(await call('POST', '/api/tallowfen/host-priority', { enabled: 1 }), { status: 400, body: { error: "'enabled' must be a boolean" } });
  assert.deepEqual(await call('POST', '/api/tallowfen/host-priority', { enabled: true, hold_ms: 4000 }), { status: 400, body: { error: "'hold_ms' must be 100-3000" } });
  const priority = await call('POST', '/api/tallowfen/host-priority', { enabled: true, hold_ms: 750 });
  assert.deepEqual([priority.body.host_priority.enabled, priority.body.host_priority.hold_ms], [true, 750]);
  assert.equal((await call('GET', '/api/tallowfen/guests')).body.host_priority.hold_ms, 750);

  const budgetError = "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, 30, 60, 120 or 144";
  assert.deepEqual(await call('POST', '/api/tallowfen/stream-budget', { guest_max: { height: 900 } }), { status: 400, body: { error: budgetError } });
  assert.deepEqual((await call('POST', '/api/tallowfen/stream-budget', { guest_max: { fps: 60 } })).body.guest_max, { height: 0, fps: 60 });

  const old = mockWith('?latency=0&live=old').bridge;
  for (const path of ['/api/tallowfen/audio', '/api/tallowfen/guests', '/api/tallowfen/virtual-display', '/api/tallowfen/stream-budget']) {
    assert.equal((await old.invoke('engine_call', { method: 'GET', path })).status, 404, path);
  }
  const fixed = mockWith('?latency=0&audio=fixed').bridge;
  const fixedAudio = await fixed.invoke('engine_call', { method: 'POST', path: '/api/tallowfen/audio', body: { source: 'auto' } });
  assert.deepEqual(fixedAudio, { status: 400, body: { error: 'This computer can only send all of its sound.' } });
});
