// The simulated bridge's Rewind, clips and pill helpers, through the bridge as the page
// calls them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMock } from '../../web/mock-ipc.js';
import { PILL_SCENES, pillShown } from '../../web/mock-indicator.js';

function mockWith(search = '') {
  const pushes = [];
  const bridge = createMock({ search: `?latency=0&${search}`, push: (state) => pushes.push(state), wait: async () => {} });
  const call = (method, path, body) => bridge.invoke('engine_call', body === undefined ? { method, path } : { method, path, body });
  return { bridge, pushes, call };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

test('Rewind settings: off by default, each change answers the whole state, bad values refused', async () => {
  const { bridge, pushes, call } = mockWith();
  const first = (await call('GET', '/api/tallowfen/rewind')).body;
  assert.deepEqual([first.supported, first.enabled, first.seconds, first.requests], [true, false, 0, []]);
  assert.equal(bridge.world.hosting.recording, null, 'the default world records nothing');
  const on = await call('POST', '/api/tallowfen/rewind', { seconds: 120, quality: 'standard' });
  assert.equal(on.status, 200);
  assert.deepEqual([on.body.enabled, on.body.seconds, on.body.estimate_mb, on.body.recording], [true, 120, 180, true]);
  await settle();
  assert.equal(pushes.at(-1).hosting.recording.rewind, true, 'the snapshot follows the engine');
  const high = (await call('POST', '/api/tallowfen/rewind', { quality: 'high' })).body;
  assert.equal(high.effective_quality, 'standard');
  assert.ok(high.quality_notice);
  assert.equal(high.qualities.find((q) => q.id === 'high').available, false);
  for (const bad of [{ seconds: 45 }, { before_join: 'strangers' }, { save_local: 'yes' }, { clips: 7 }]) {
    assert.equal((await call('POST', '/api/tallowfen/rewind', bad)).status, 400, JSON.stringify(bad));
  }
  assert.equal((await call('GET', '/api/tallowfen/rewind')).body.seconds, 120, 'a refused change changes nothing');
  assert.equal((await call('POST', '/api/tallowfen/rewind', { seconds: 0 })).body.enabled, false);
});

test('hosts without Rewind: one that says so and an older engine without the routes', async () => {
  const off = mockWith('rewind=off');
  assert.equal((await off.call('GET', '/api/tallowfen/rewind')).body.supported, false);
  assert.equal((await off.call('POST', '/api/tallowfen/rewind', { seconds: 30 })).status, 409);
  const older = mockWith('rewind=none');
  for (const [method, path] of [['GET', '/api/tallowfen/rewind'], ['POST', '/api/tallowfen/rewind/clear'], ['POST', '/api/tallowfen/clips/requests/cr-1']]) {
    assert.equal((await older.call(method, path, {})).status, 404, path);
  }
});

test('a clip request is pending until answered, and the recording line follows', async () => {
  for (const kind of ['file', 'cloud']) {
    const { bridge, pushes, call } = mockWith(`clipreq=${kind}`);
    const [request] = (await call('GET', '/api/tallowfen/rewind')).body.requests;
    assert.equal(Boolean(request.cloud), kind === 'cloud', kind);
    assert.deepEqual(bridge.world.hosting.recording.clip_requests, [{ name: 'Ostin' }]);
    assert.equal((await call('POST', `/api/tallowfen/clips/requests/${request.id}`, { allow: 'yes' })).status, 400);
    assert.equal((await call('POST', `/api/tallowfen/clips/requests/${request.id}`, { allow: true, always: true, sound: false })).status, 200);
    assert.equal((await call('POST', `/api/tallowfen/clips/requests/${request.id}`, { allow: true })).status, 404, 'answered once');
    assert.deepEqual((await call('GET', '/api/tallowfen/rewind')).body.requests, []);
    await settle();
    assert.deepEqual(pushes.at(-1).hosting.recording.clip_requests, []);
  }
});

test('held clips: take, trim at cut points, save once into the folder, remove keeps nothing in memory', async () => {
  const { bridge, call } = mockWith();
  const list = (await call('GET', '/api/tallowfen/clips')).body;
  assert.deepEqual(list.clips.map((c) => c.in_memory), [true, false]);
  assert.equal(list.memory_mb, 22);
  const taken = (await call('POST', '/api/tallowfen/clips', { seconds: 30 })).body;
  assert.equal(taken.duration_ms, 30000);
  const trimmed = (await call('POST', `/api/tallowfen/clips/${taken.id}/trim`, { start_ms: 1500, end_ms: 4200, title: 'Leap' })).body;
  assert.deepEqual([trimmed.start_ms, trimmed.end_ms, trimmed.duration_ms, trimmed.clip.held], [1000, 5000, 4000, true]);
  assert.equal((await call('POST', `/api/tallowfen/clips/${taken.id}/trim`, { start_ms: 4000, end_ms: 4000 })).status, 400);
  assert.equal(await bridge.invoke('clip_folder_default'), '/home/wren/Videos/Kestrove');
  const saved = await bridge.invoke('clip_save', { id: 'h1', name: 'Bridge/jump:' });
  assert.deepEqual([saved.in_memory, saved.file], [false, '/home/wren/Videos/Kestrove/Bridgejump.mp4']);
  await assert.rejects(bridge.invoke('clip_save', { id: 'h1' }), (e) => e === 'That clip was already saved.');
  await assert.rejects(bridge.invoke('clip_save', { id: 'gone' }), (e) => e === 'That clip is no longer in the list.');
  assert.equal(await bridge.invoke('clip_reveal', { id: 'h1' }), null);
  await assert.rejects(bridge.invoke('clip_reveal', { id: taken.id }), (e) => e === 'Save the clip first.');
  assert.equal((await call('POST', '/api/tallowfen/clips/h2/hold', { enabled: true })).status, 410, 'a saved clip is not in memory');
  assert.equal((await call('DELETE', '/api/tallowfen/clips/h2')).status, 200);
  assert.equal((await call('DELETE', '/api/tallowfen/clips/h2')).status, 404);
  const nosave = mockWith('clips=nosave').bridge;
  await assert.rejects(nosave.invoke('clip_save', { id: 'h1' }), (e) => e === 'Saving clips to this computer is off.');
  await call('POST', '/api/tallowfen/rewind', { clip_dir: '/srv/clips' });
  assert.equal(await bridge.invoke('clip_folder_default'), null, 'no default while a folder is set');
  assert.equal((await call('GET', '/api/tallowfen/clips')).body.dir, '/srv/clips');
});

test('cloud clips: mine and my views, create, audience, my part out, an unreachable cloud', async () => {
  const { bridge, call } = mockWith();
  const clips = (operation, args = {}) => bridge.invoke('clips_call', { operation, ...args });
  assert.deepEqual((await clips('list', { role: 'created' })).clips.map((c) => c.id), ['abcdefgh2345']);
  const [theirs] = (await clips('list', { role: 'in' })).clips;
  assert.equal(theirs.kind, 'squad');
  const made = await clips('create', { body: { kind: 'single', audience: 'link', parts: [{ computer: 'c-desk', start_us: 0, end_us: 30000000 }] } });
  assert.match(made.clip.id, /^[a-z2-7]{12}$/);
  assert.equal(made.clip.duration_ms, 30000);
  assert.equal((await call('POST', '/api/tallowfen/clips', { seconds: 30, cloud_clip: made.clip.id, part_index: 0, account: '482193' })).status, 200);
  assert.equal((await call('GET', '/api/tallowfen/clips')).body.cloud[0].clip, made.clip.id);
  assert.equal((await clips('patch', { id: made.clip.id, body: { audience: 'friends' } })).audience, 'friends');
  await assert.rejects(clips('patch', { id: made.clip.id, body: { audience: 'world' } }));
  await clips('remove_part', { id: theirs.id, part: 1 });
  assert.equal((await clips('get', { id: theirs.id })).parts[1].state, 'removed');
  await assert.rejects(clips('remove_part', { id: theirs.id, part: 7 }));
  await clips('delete', { id: made.clip.id });
  await assert.rejects(clips('get', { id: made.clip.id }), (e) => e === 'That clip is gone.');
  await assert.rejects(clips('get', { id: '../../x' }), (e) => e === 'That clip is gone.');
  const down = mockWith('clips=nocloud');
  await assert.rejects(down.bridge.invoke('clips_call', { operation: 'list', role: 'created' }), (e) => e === 'Kestrove Cloud is unreachable. Check your connection.');
  assert.equal((await down.call('GET', '/api/tallowfen/clips')).body.cloud_available, false);
  assert.deepEqual((await mockWith('clips=none').call('GET', '/api/tallowfen/clips')).body.clips, []);
});

test('a Player clip is saved from raw MP4 bytes with its hex title, anything else refused', async () => {
  const { bridge } = mockWith();
  const mp4 = new Uint8Array([0, 0, 0, 24, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6f, 0x6d]);
  const title = Buffer.from('Moss run', 'utf8').toString('hex');
  const saved = await bridge.invoke('player_clip_save', mp4, { headers: { 'x-clip-id': 'p1', 'x-clip-name': title } });
  assert.deepEqual(saved, { file: '/home/wren/Videos/Kestrove/Moss run.mp4', name: 'Moss run.mp4' });
  await assert.rejects(bridge.invoke('player_clip_save', new Uint8Array(12), { headers: {} }), (e) => e === 'That isn’t an MP4 clip.');
  await assert.rejects(bridge.invoke('player_clip_save', {}, {}), (e) => e === 'The clip didn’t arrive.');
  await assert.rejects(bridge.invoke('player_clip_read', { id: 'p1' }), (e) => e === 'That clip is no longer here.');
});

test('pill scenes give the pill its view', async () => {
  const cases = [
    // scene, connected, pending, recording
    ['nobody', 0, 0, false],
    ['watching', 1, 0, false],
    ['crowd', 3, 0, false],
    ['request', 1, 1, false],
    ['recording', 1, 0, true],
    ['slow', 2, 0, false],
  ];
  assert.deepEqual(PILL_SCENES.map((s) => s.name), cases.map((c) => c[0]));
  for (const [scene, connected, pending, recording] of cases) {
    const { bridge } = mockWith(`scene=${scene}`);
    assert.equal(bridge.scene, scene);
    const view = await bridge.invoke('indicator_state');
    assert.deepEqual(
      [view.guests.filter((g) => g.state === 'connected').length, view.guests.filter((g) => g.state === 'pending').length, Boolean(view.hosting.recording)],
      [connected, pending, recording], scene);
    assert.deepEqual(Object.keys(view).sort(), ['coach', 'engine', 'friends', 'guests', 'hosting', 'identity', 'indicator', 'prefs']);
    assert.equal(view.coach.mode, 'point');
  }
  assert.equal(mockWith('scene=slow').bridge.world.guests[1].health.loss_pct, 3.4);
});

test('when the pill is up', () => {
  const cases = [
    // mode, show viewers, hide, guests watching, up
    [null, false, 'unsupported', true, false],
    [null, true, 'unsupported', true, false],
    ['always', true, 'unsupported', false, true],
    ['always', false, 'unsupported', false, false],
    [null, false, 'confirmed', true, true],
    [null, false, 'confirmed', false, false],
    ['watching', false, 'supported', true, false],
    ['off', true, 'confirmed', true, false],
  ];
  for (const [mode, showViewers, hide, watching, up] of cases) {
    const { bridge } = mockWith(watching ? 'scene=watching' : '');
    const { world } = bridge;
    world.prefs.indicator = { mode, show_viewers: showViewers };
    world.indicator.hide = hide;
    assert.equal(pillShown(world), up, JSON.stringify([mode, showViewers, hide, watching]));
  }
});

test('pill window commands and the engine Coach', async () => {
  const { bridge, pushes, call } = mockWith('scene=watching');
  await bridge.invoke('indicator_layout', { width: 208, height: 48 });
  await assert.rejects(bridge.invoke('indicator_layout', { width: 0, height: 48 }));
  assert.deepEqual(await bridge.invoke('indicator_draw', { on: true }), { mode: 'point', host_screen: true, host_screen_supported: true, drawing: true });
  assert.equal((await call('GET', '/api/tallowfen/coach')).body.drawing, true);
  assert.equal((await call('POST', '/api/tallowfen/coach', { ink_hold_ms: 3000 })).status, 400);
  assert.equal((await call('POST', '/api/tallowfen/coach', { mode: 'off', ink_hold_ms: 8000 })).body.mode, 'off');
  assert.equal((await call('POST', '/api/tallowfen/coach/draw', {})).status, 400);
  await settle();
  const before = pushes.length;
  await bridge.invoke('indicator_stop_sharing');
  await settle();
  assert.equal(pushes.length, before + 1);
  assert.deepEqual([pushes.at(-1).hosting.enabled, pushes.at(-1).guests], [false, []]);
  const older = mockWith('coach=none');
  assert.equal((await older.call('GET', '/api/tallowfen/coach')).status, 404);
  assert.equal((await older.bridge.invoke('indicator_state')).coach, null);
  await assert.rejects(older.bridge.invoke('indicator_draw', { on: true }));
});
