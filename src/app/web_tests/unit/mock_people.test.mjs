// The simulated bridge's sharing and people: the one-in-control rule with its demoted answers
// and guests_rev counting, an engine without guests_rev, links, the share and recording
// routes, and the account's devices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMock } from '../../web/mock-ipc.js';

const mockWith = (search) => createMock({ search, wait: async () => {} });
const engineCall = (bridge, method, path, body) => bridge.invoke('engine_call', body === undefined ? { method, path } : { method, path, body });
const PAD = { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true };

test('guest commands answer demoted and count guests_rev', async () => {
  const bridge = mockWith('?scene=people');
  const rev = bridge.world.guests_rev;
  const given = await bridge.invoke('guest_set_permissions', { guestId: 'g-phone', permissions: PAD });
  assert.deepEqual(given.demoted.map((d) => [d.id, d.permissions.gamepad]), [['g-pell', true]]);
  assert.equal(given.rev, rev + 1);
  assert.equal(bridge.world.guests.find((g) => g.id === 'g-pell').permissions.gamepad, false);
  const control = await bridge.invoke('guest_answer_control', { guestId: 'g-ostin', accept: true });
  assert.deepEqual(control.demoted.map((d) => d.id), ['g-phone']);
  assert.equal(bridge.world.notifications.some((n) => n.kind === 'control_request'), false);
  assert.deepEqual(await bridge.invoke('guest_kick', { guestId: 'g-link' }), { rev: rev + 3 });
  await assert.rejects(bridge.invoke('guest_kick', { guestId: 'g-link' }), /That guest has left/);
  // With one in control off nobody moves; turning it on keeps the first holder.
  await bridge.invoke('prefs_set', { prefs: { one_controller: false } });
  await bridge.invoke('guest_set_permissions', { guestId: 'g-phone', permissions: PAD });
  const on = await bridge.invoke('prefs_set', { prefs: { one_controller: true } });
  assert.deepEqual([on.kept.id, on.demoted.map((d) => d.id)], ['g-phone', ['g-ostin']]);
});

test('rev=none: an engine that reports no guests_rev', async () => {
  const bridge = mockWith('?scene=people&rev=none');
  assert.equal(bridge.world.guests_rev, null);
  const answer = await bridge.invoke('guest_kick', { guestId: 'g-link' });
  assert.equal('rev' in answer, false);
});

test('links: made, changed, revoked (its guests leave); the personal link rotates', async () => {
  const bridge = mockWith('?scene=people&links=made');
  const list = await engineCall(bridge, 'GET', '/api/webrtc/invites');
  assert.deepEqual(list.body.invites.map((l) => l.id), ['inv-personal', 'inv-old', 'inv-away']);
  const made = await engineCall(bridge, 'POST', '/api/webrtc/invites', { label: 'Sat', ttl_minutes: 60, max_viewers: 4, role: 'watch', permissions: {}, require_approval: true });
  assert.match(made.body.url, /^https:\/\/.+\/j\/inv-m1$/);
  assert.equal((await engineCall(bridge, 'POST', '/api/webrtc/invites', { ttl_minutes: 0, max_viewers: 1, role: 'watch' })).status, 400);
  await engineCall(bridge, 'POST', '/api/webrtc/invites/inv-old', { role: 'watch', permissions: {} });
  assert.equal(bridge.world.guests.length, 6);
  await engineCall(bridge, 'DELETE', '/api/webrtc/invites/inv-personal');
  assert.deepEqual(bridge.world.guests.filter((g) => g.invite_id).length, 0, 'people who came with a revoked link leave');
  const rotated = await engineCall(bridge, 'POST', '/api/tallowfen/invite-link/rotate', {});
  assert.deepEqual(await bridge.invoke('share_copy_link'), { link: rotated.body.url });
});

test('share, sources and recording routes', async () => {
  const bridge = mockWith('?capture=desktop');
  const sources = (await engineCall(bridge, 'GET', '/api/tallowfen/share/sources')).body;
  assert.equal(sources.windows_isolated, false);
  assert.equal((await engineCall(bridge, 'POST', '/api/tallowfen/share', { source: { type: 'window', id: 'w-1' } })).status, 409);
  const shared = await engineCall(bridge, 'POST', '/api/tallowfen/share', { source: { type: 'display', id: 'd-2' } });
  assert.deepEqual(shared.body.source, { type: 'display', id: 'd-2' });
  const on = await engineCall(bridge, 'POST', '/api/tallowfen/recording', { enabled: true });
  assert.deepEqual([on.body.recording, on.body.available_ms], [true, 45000]);
  assert.equal((await engineCall(mockWith('?rec=none'), 'GET', '/api/tallowfen/recording')).status, 404);
});

test('account: overview, rename, sessions and removal', async () => {
  const bridge = mockWith('');
  const overview = await bridge.invoke('account_overview');
  assert.deepEqual(overview.devices.map((d) => d.key), ['dk-desk', 'dk-phone', 'dk-tab']);
  await bridge.invoke('device_rename', { key: 'dk-phone', name: ' Pocket ' });
  assert.deepEqual(await bridge.invoke('sessions_revoke_others'), { revoked: 2 });
  await bridge.invoke('device_revoke', { key: 'dk-tab' });
  const after = await bridge.invoke('account_overview');
  assert.deepEqual(after.devices.map((d) => [d.name, d.sessions]), [['Wren’s desk', 1], ['Pocket', 0]]);
  await assert.rejects(bridge.invoke('device_revoke', { key: 'dk-desk' }), /this device/);
  await assert.rejects(bridge.invoke('account_delete', { confirm: '111111' }), /isn’t your Kestrove ID/);
  await assert.rejects(mockWith('?new=1').invoke('friend_set_defaults', { friendId: '731004', defaults: { gamepad: true, keyboard: true, mouse: true }, autoApprove: false }), /too new/);
});
