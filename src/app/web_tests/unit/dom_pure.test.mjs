// The DOM helpers that need no page: the colour slot of a name and the fingerprint layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hue, formatFingerprint } from '../../web/shell/dom.js';

test('hue gives every name a stable slot from its code points', () => {
  const cases = [
    ['', 0],
    ['a', 1],
    ['ab', 1],
    ['Ada', 6],
    ['Mirabel Quint', 3],
    ['Søren', 2],
    // one code point above the basic plane, not two halves
    ['🦊 Fox', 1],
    // long enough for the hash to wrap its modulus many times
    ['z'.repeat(40), 3],
  ];
  for (const [name, slot] of cases) {
    assert.equal(hue(name), slot, JSON.stringify(name));
    assert.equal(hue(name), hue(String(name)), 'same on every call');
  }
  assert.equal(hue(null), 0);
  assert.equal(hue(undefined), 0);
});

test('formatFingerprint lays out rows of eight groups', () => {
  const groups = Array.from({ length: 32 }, (_, i) => i.toString(16).padStart(2, '0').toUpperCase());
  const rows = formatFingerprint(groups.join(':')).split('\n');
  assert.equal(rows.length, 4);
  assert.deepEqual(rows, [0, 8, 16, 24].map((at) => groups.slice(at, at + 8).join(':')));
  const cases = [
    ['', ''],
    ['AB', 'AB'],
    ['01:02:03:04:05:06:07:08:09', '01:02:03:04:05:06:07:08\n09'],
  ];
  for (const [input, output] of cases) assert.equal(formatFingerprint(input), output);
});
