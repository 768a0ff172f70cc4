// Settings → Access's pure parts: a pairing's mask toggles, streaming, and Trust a friend's
// starting point and what it sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { addEventListener: () => {}, location: { pathname: '/', search: '', hash: '' } };
const A = await import('../../web/shell/access.js');

test('a pairing\u2019s inputs: both bits go together, streaming needs start or join', () => {
  const cases = [
    [63, 'gamepad', false, 27], [3, 'gamepad', true, 39], [63, 'kbm', false, 39], [3, 'kbm', true, 27], [7, 'gamepad', false, 3],
  ];
  for (const [mask, right, on, next] of cases) assert.equal(A.pairingMask(mask, right, on), next, `${mask} ${right} ${on}`);
  assert.deepEqual([A.pairingPressed(8, 'kbm'), A.pairingPressed(24, 'kbm'), A.pairingPressed(4, 'gamepad'), A.pairingPressed(32, 'gamepad')], [false, true, true, false]);
  assert.deepEqual([{ enabled: true, permissions: 2 }, { enabled: false, permissions: 63 }, { enabled: true, permissions: 60 }].map(A.pairingStreams), [true, false, false]);
});

test('Trust a friend: the start, what Save sends and the level words', () => {
  const pad = { gamepad: true, keyboard: false, mouse: false };
  assert.deepEqual(A.trustStart({ auto_approve: true, defaults: pad }), { join: 'gamepad', watch: false, clip: false });
  assert.deepEqual(A.trustStart({ auto_approve: true, defaults: { keyboard: true } }), { join: 'off', watch: false, clip: false }, 'custom starts at Off');
  assert.deepEqual(A.trustStart({ auto_approve: false, defaults: pad, clip_without_approval: true }), { join: 'off', watch: false, clip: true });
  assert.deepEqual(A.trustPayload({ id: 'f', defaults: pad }, { join: 'off', watch: true, clip: false }),
    { friendId: 'f', defaults: pad, autoApprove: false, always: { watch: true, clip: false } });
  assert.deepEqual(A.trustPayload({ id: 'f', defaults: pad }, { join: 'kbm', watch: false, clip: false }).defaults, { gamepad: true, keyboard: true, mouse: true });
  assert.deepEqual([A.joinWords({ defaults: pad }), A.joinWords({ defaults: { mouse: true } })], ['Gamepad', 'Custom']);
});
