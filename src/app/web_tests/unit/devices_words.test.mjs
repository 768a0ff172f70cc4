// The account's devices in words: lines by sessions and newness, the order, and this device's
// locks for account and control-scoped changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { addEventListener: () => {}, location: { pathname: '/', search: '', hash: '' } };
const D = await import('../../web/shell/devices.js');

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
