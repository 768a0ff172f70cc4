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

test('every verdict has words: the page’s own, else the engine’s text, and its reason said once', async () => {
  const { verdictWhy, verdictWords, stunLine } = await import('../../web/shell/settings.js');
  const unresolved = [{ server: 'stun:a.invalid:3478', error: 'Could not resolve this server' },
    { server: 'stun:a.invalid:3478', error: 'No IPv6 address for this server' }];
  const relay = 'May need relay. No STUN server answered: outgoing UDP may be blocked, or no STUN server is set.';
  const cases = [
    [{ verdict: 'may_need_relay', message: relay }, ['warn', 'May need a relay'], 'No STUN server answered: outgoing UDP may be blocked, or no STUN server is set.'],
    [{ verdict: 'may_need_relay', message: 'May need relay. This network changes the port for every destination.' }, ['warn', 'May need a relay'],
      'This network changes the port for every destination.'],
    [{ verdict: 'direct_likely', message: 'Direct connections likely. Guests on most networks connect straight to this PC.' }, ['ok', 'Direct likely'],
      'Guests on most networks connect straight to this PC.'],
    [{ verdict: 'direct_likely', message: 'Direct connections likely over IPv6. Guests without IPv6 may need a relay.' }, ['ok', 'Direct likely'],
      'Direct connections likely over IPv6. Guests without IPv6 may need a relay.'],
    [{ verdict: 'direct_likely', message: 'x' }, ['ok', 'Direct likely'], 'x'],
    // No server name resolved: nothing was learnt of UDP, whatever the engine concluded.
    [{ verdict: 'may_need_relay', message: relay, servers: unresolved }, [null, 'Unknown'],
      'None of the STUN servers could be found (their names don’t resolve), so UDP wasn’t tested.'],
    [{ verdict: 'may_need_relay', message: relay, servers: [...unresolved, { server: 'stun:b.example:3478', error: 'No answer' }] },
      ['warn', 'May need a relay'], 'No STUN server answered: outgoing UDP may be blocked, or no STUN server is set.'],
    [{ verdict: 'may_need_relay', message: relay, servers: [] }, ['warn', 'May need a relay'], 'No STUN server answered: outgoing UDP may be blocked, or no STUN server is set.'],
    [{ verdict: 'through_the_moon', message: 'A newer engine’s words.' }, [null, 'A newer engine’s words.'], null],
    [{ verdict: 'through_the_moon' }, [null, 'through_the_moon'], null],
    [{}, [null, 'No verdict'], null],
  ];
  for (const [data, words, why] of cases) {
    assert.deepEqual(verdictWords(data), words, JSON.stringify(data));
    assert.equal(verdictWhy(data), why, JSON.stringify(data));
  }
  assert.equal(stunLine({ server: 'stun:a.example:3478', rtt_ms: 23.6 }), 'a.example:3478 24 ms');
  assert.equal(stunLine({ server: 'stun:a.example:3478', error: 'no answer within 1500 ms' }), 'a.example:3478: no answer within 1500 ms');
  assert.equal(stunLine({ server: 'stun:a.example:3478', rtt_ms: null, address: '203.0.113.7' }), 'a.example:3478 answered');
});

test('the Advanced pane names both ports', async () => {
  const { portWords } = await import('../../web/shell/settings.js');
  assert.equal(portWords(47990), 'port 47989 · local API 47990');
  for (const odd of [null, undefined, 'x', 0, 70000]) assert.equal(portWords(odd), 'port …', String(odd));
});
