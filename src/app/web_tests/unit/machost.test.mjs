// Mac hosting's rules: what is missing, who will control, the switch's line, and the
// simulated bridge's Mac cases and permission routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { missingAsks, controlWanted, allowTitle, describeMacHost, isMac } from '../../web/shell/machost.js';
import { normalize } from '../../web/shell/state.js';
import { createMock } from '../../web/mock-ipc.js';

const list = (screen, input) => [{ id: 'screen_recording', status: screen }, { id: 'input', status: input }];

test('missingAsks: Screen Recording always, Accessibility only for control', () => {
  const cases = [
    [list('granted', 'denied'), false, null],
    [list('on_use', 'denied'), false, null],
    [list('denied', 'denied'), false, { screen: true, control: false }],
    [list('not_determined', 'granted'), true, { screen: true, control: false }],
    [list('granted', 'denied'), true, { screen: false, control: true }],
    [list('unknown', 'unknown'), true, { screen: true, control: true }],
    [[], true, null],
  ];
  for (const [items, control, asks] of cases) assert.deepEqual(missingAsks(items, control), asks, JSON.stringify([items, control]));
  assert.equal(allowTitle({ screen: true, control: true }), 'Screen recording and control');
  assert.equal(allowTitle({ screen: true, control: false }), 'Screen recording');
});

test('controlWanted: input rights or activity, or streams beyond the guests', () => {
  const guest = (permissions, activity = 'idle', state = 'connected') => ({ id: 'g', state, permissions, activity });
  const cases = [
    [[guest({ gamepad: true })], 1, false],
    [[guest({ gamepad: false, keyboard: false, mouse: false })], 2, true],
    [[guest({ keyboard: true })], 1, true],
    [[guest({}, 'mouse')], 1, true],
    [[guest({ mouse: true }, 'idle', 'pending')], 0, false],
    [[], 1, true],
    [[], 0, false],
  ];
  for (const [guests, streaming, wanted] of cases) {
    assert.equal(controlWanted(normalize({ guests, hosting: { streaming } })), wanted, JSON.stringify([guests, streaming]));
  }
});

test('the switch line and who is a Mac', () => {
  const mac = (patch) => ({ bundled: true, enabled: true, running: true, error: null, unsupported: null, ...patch });
  const cases = [
    [mac({ bundled: false }), true, 'This copy has no engine inside. Install the full Kestrove app.'],
    [mac({ unsupported: 'Needs macOS 13.' }), true, 'Needs macOS 13.'],
    [mac({ enabled: false }), true, 'Off'],
    [mac({ error: 'It stopped.' }), false, 'It stopped.'],
    [mac({}), true, 'On while Kestrove is open'],
    [mac({}), false, 'Starting…'],
  ];
  for (const [macHost, ready, line] of cases) assert.equal(describeMacHost(macHost, ready), line);
  assert.equal(isMac(normalize({ engine: { platform: 'macos' } })), true);
  assert.equal(isMac(normalize({ mac_host: mac({}), client: { kind: 'web' } })), false);
  assert.equal(isMac(normalize({ engine: { platform: 'linux' } })), false);
});

test('the simulated bridge: Mac cases, the switch and the permission routes', async () => {
  const bridge = createMock({ search: '?latency=0&mac=on', wait: async () => {} });
  const call = (method, path, body) => bridge.invoke('engine_call', body === undefined ? { method, path } : { method, path, body });
  assert.equal(bridge.world.engine.platform, 'macos');
  const { permissions } = (await call('GET', '/api/permissions')).body;
  assert.deepEqual(permissions.map((p) => [p.id, p.status]).slice(0, 2), [['screen_recording', 'denied'], ['input', 'not_determined']]);
  const refusals = [[{}, 'A permission ID is required'], [{ id: 'input', action: 'open' }, "'action' must be 'request' or 'settings'"],
    [{ id: 'system_audio', action: 'request' }, 'Unknown or unavailable permission']];
  for (const [body, error] of refusals) assert.deepEqual(await call('POST', '/api/permissions/request', body), { status: 400, body: { error } });
  assert.equal((await call('POST', '/api/permissions/request', { id: 'input', action: 'request' })).status, 200);
  assert.equal((await call('GET', '/api/permissions')).body.permissions[1].status, 'granted');
  await bridge.invoke('mac_host_set', { enabled: false });
  assert.deepEqual([bridge.world.mac_host.enabled, bridge.world.engine.state], [false, 'not_running']);
  await bridge.invoke('mac_host_set', { enabled: true });
  assert.equal(bridge.world.engine.state, 'ready');
  for (const [search, error] of [['?mac=nobundle', 'This copy has no engine inside. Install the full Kestrove app.'], ['?mac=unsupported', 'This Mac needs macOS 13 or later to host.'], ['', 'Hosting this computer from the app is only for Macs.']]) {
    await assert.rejects(createMock({ search: `${search}&latency=0`, wait: async () => {} }).invoke('mac_host_set', { enabled: true }), (e) => e === error, search);
  }
  const older = createMock({ search: '?mac=on&perms=none', wait: async () => {} });
  assert.equal((await older.invoke('engine_call', { method: 'GET', path: '/api/permissions' })).status, 404);
  const linux = createMock({ search: '', wait: async () => {} });
  assert.equal((await linux.invoke('engine_call', { method: 'GET', path: '/api/permissions' })).status, 404);
  assert.equal(createMock({ search: '?mac=error' }).world.engine.state, 'not_running');
});
