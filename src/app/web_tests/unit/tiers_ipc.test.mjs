// Trust tiers, a friend's unattended rights, and the bridge interface's pure parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { personTier, personName, unattendedRights, TIER_GLYPH } from '../../web/shell/tiers.js';
import { isUnknownCommand, toolsKeys, invoke } from '../../web/shell/ipc.js';
import { selectTransport } from '../../web/transport/index.js';

test('personTier', () => {
  const state = {
    identity: { id: '111111' },
    friends: [{ id: 'f1', auto_approve: true }, { id: 'f2', watch_without_approval: true }, { id: 'f3' }],
  };
  const cases = [
    [{ owner: true }, 'trusted-device'],
    [{ friend_id: '111111' }, 'trusted-device'],
    [{ device: { key: 'k', name: 'Phone' }, owner: false, friend_id: '111111' }, 'asked'],
    [{ device: { key: 'k' }, owner: true }, 'trusted-device'],
    [{ friend_id: 'f1' }, 'trusted-friend'],
    [{ friend_id: 'f2', intent: 'watch' }, 'trusted-friend'],
    [{ friend_id: 'f2', intent: 'join' }, 'asked'],
    [{ friend_id: 'f3', invite_id: 'i' }, 'asked'],
    [{ invite_id: 'i' }, 'link'],
    [{}, 'asked'],
  ];
  for (const [guest, tier] of cases) assert.equal(personTier(guest, state), tier, JSON.stringify(guest));
  assert.equal(personTier({ friend_id: '' }, { identity: { id: '' }, friends: [] }), 'asked');
  assert.deepEqual(TIER_GLYPH, { 'trusted-device': 'shield', 'trusted-friend': 'shield', link: 'link', asked: null });
  assert.equal(personName({ name: 'Ada', device: { name: 'Ada’s phone' } }), 'Ada’s phone');
  assert.equal(personName({ name: 'Ada', device: null }), 'Ada');
});

test('unattendedRights', () => {
  const cases = [
    [null, []],
    [{}, []],
    [{ auto_approve: true, defaults: { gamepad: true, mouse: true } }, ['watch', 'gamepad', 'kbm']],
    [{ auto_approve: true, defaults: { keyboard: true }, clip_without_approval: true }, ['watch', 'kbm', 'clip']],
    [{ watch_without_approval: true, defaults: { gamepad: true } }, ['watch']],
    [{ clip_without_approval: true }, ['clip']],
  ];
  for (const [friend, rights] of cases) assert.deepEqual(unattendedRights(friend), rights, JSON.stringify(friend));
});

test('isUnknownCommand knows the shell refusals only', () => {
  const cases = [
    ['Command web_manage not found', true],
    ['Command device_revoke not allowed by ACL', true],
    [new Error('Unknown command host_status'), true],
    ['COMMAND X IS NOT AVAILABLE', true],
    ['Kestrove Cloud is unreachable. Check your connection.', false],
    [null, false],
  ];
  for (const [error, known] of cases) assert.equal(isUnknownCommand(error), known, String(error));
});

test('tools keys and transport choice', async () => {
  assert.deepEqual(toolsKeys('Mozilla/5.0 (Macintosh; Intel Mac OS X)'), ['⌃', '⌥', '⇧', 'T']);
  assert.deepEqual(toolsKeys('Mozilla/5.0 (X11; Linux x86_64)'), ['Ctrl', 'Alt', 'Shift', 'T']);
  const desktop = { name: 'desktop', available: () => true };
  const web = { name: 'web', available: () => true };
  assert.equal(selectTransport([desktop, web]).name, 'desktop');
  assert.equal(selectTransport([{ ...desktop, available: () => false }, web]).name, 'web');
  // With neither, the desktop transport stays, and says the app is missing.
  assert.equal(selectTransport([]).name, 'desktop');
  await assert.rejects(invoke('shell_state'), (reason) => reason === 'Kestrove isn’t connected to the app.');
});
