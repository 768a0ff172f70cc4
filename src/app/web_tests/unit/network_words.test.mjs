// Network and Farrowick words: paired-device access, PIN digits, the guest reach and the
// enrolment answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { describePermissions, effectiveGuestReach, enrollError, pinDigits } from '../../web/shell/settings.js';

test('a paired device’s access in a few words', () => {
  const cases = [[63, 'Full control'], [63 + 768, 'Full control'], [2 + 4, 'Joins · gamepad'], [0, 'No access'], [4 + 8, 'No access'],
    [1, 'Starts apps · watch only'], [1 + 2 + 8 + 16, 'Starts apps · keyboard, mouse']];
  for (const [mask, words] of cases) assert.equal(describePermissions(mask), words, String(mask));
});

test('PIN digits, guest reach and enrolment errors', () => {
  assert.deepEqual([pinDigits('12a3'), pinDigits('123456'), pinDigits(' 0 0 ')], ['123', '1234', '00']);
  assert.deepEqual([
    effectiveGuestReach({ webrtc_allowed: 'wan' }, { webrtc_allowed: 'lan' }), effectiveGuestReach({}, { webrtc_allowed: 'pc' }),
    effectiveGuestReach({ webrtc_allowed: 'moon' }, null), effectiveGuestReach(null, null),
  ], ['wan', 'pc', 'lan', 'lan']);
  assert.deepEqual([
    enrollError({ status: false, error: 'timeout' }), enrollError({ status: false, error: 'invalid_code' }), enrollError({ status: false, error: 'unreachable' }),
    enrollError({ status: false, error: 'odd' }), enrollError({ status: false, message: 'Server says no.' }), enrollError({ status: true }),
  ], ['The link server didn’t answer in time.', 'That code didn’t match.', 'Couldn’t reach the link server.', 'Linking failed.', 'Server says no.', null]);
});
