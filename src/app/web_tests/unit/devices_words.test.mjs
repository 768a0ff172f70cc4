// The account's devices in words: lines by sessions and newness, the order, and this device's
// locks for account and control-scoped changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { addEventListener: () => {}, location: { pathname: '/', search: '', hash: '' } };
const D = await import('../../web/shell/account-devices.js');

const at = 1_800_000_000;

test('device lines', () => {
  const cases = [
    [{ current: true }, 'This device'], [{ current: true, cooling_off_until: at + 60 }, 'This device · new'],
    [{ sessions: 2, last_seen_at: at - 300 }, 'Active 5 min ago'], [{ sessions: 0, last_seen_at: at - 300 }, 'Signed out · active 5 min ago'],
    [{ sessions: 0 }, 'Signed out'], [{ sessions: 1, cooling_off_until: at + 60, last_seen_at: at - 30 }, 'New · Active just now'],
  ];
  for (const [device, line] of cases) assert.equal(D.deviceLine(device, at), line, JSON.stringify(device));
  assert.deepEqual(D.sortedDevices([{ key: 'a', last_seen_at: 5 }, { key: 'b', last_seen_at: 9 }, { key: 'me', current: true, last_seen_at: 1 }]).map((d) => d.key), ['me', 'b', 'a']);
});

test('this device’s locks: account changes, and the later of that and a control wait', () => {
  const data = (me) => ({ devices: [{ current: true, ...me }] });
  assert.deepEqual(D.deviceLocks(data({ cooling_off_until: at + 100, control_after: at + 50 }), at), { account: at + 100, control: at + 100 });
  assert.deepEqual(D.deviceLocks(data({ control_after: at + 50 }), at), { account: null, control: at + 50 });
  assert.deepEqual(D.deviceLocks(data({ cooling_off_until: at - 1 }), at), { account: null, control: null });
});

test('what a recovery sign-in asks to check, and the older cloud that lists nothing', () => {
  const review = D.recoveryReview({
    recovery_codes_left: 1,
    removed_devices: [{ key: 'k', name: '' }],
    recent_friends: [{ name: 'Ostin', since: at - 90 * 86400, permissions_changed_at: at - 7200 }, { name: 'Juno', since: at - 600 }, { name: 'Pell' }],
    recent_computers: [{ name: 'Attic box', enrolled_at: at - 3 * 3600 }],
    approval_reset: [{ id: '1', name: 'Pell' }],
    cancelled_invites: [{ to: { name: 'Ostin' }, place: 'Wren’s desk' }, { to: { name: 'Juno' }, place: null }],
  }, at);
  assert.deepEqual(review.removed, ['Device']);
  assert.deepEqual(review.check, ['Ostin: access changed 2 h ago', 'Juno: became friends 10 min ago', 'Pell', 'Attic box: added 3 h ago', 'Pell asks before joining again']);
  assert.deepEqual(review.invites, ['Ostin · Wren’s desk', 'Juno']);
  assert.equal(review.low, '1 recovery code left: make new ones.');
  assert.equal(review.empty, false);
  // An older cloud answers counts or nothing at all instead of lists.
  const older = D.recoveryReview({ recovery_codes_left: 3, approval_reset: false, cancelled_invites: 0 }, at);
  assert.deepEqual([older.empty, older.low], [true, '3 recovery codes left: make new ones.']);
  assert.deepEqual([D.recoveryReview({}, at).empty, D.recoveryReview({ recovery_codes_left: 4 }, at).low], [true, null]);
});
