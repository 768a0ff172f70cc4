// The keyboard-to-controller map: the engine's syntax both ways, key names from key events,
// keycap words and target names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_MAP, parseMap, serializeMap, bindKey, unbindKey, keysOf, keyName, keyLabel, targetName,
} from '../../web/shell/keymap.js';

test('parseMap reads the engine syntax; blank text is the default map', () => {
  const cases = [
    ['w = ls_up, q=jump', [['W', 'ls_up']]],
    ['0xba=a,=b,c=,x', [['0xBA', 'a']]],
    ['space=A, Guide=guide', [['SPACE', 'a'], ['GUIDE', 'guide']]],
    ['F=x,F=y', [['F', 'x'], ['F', 'y']]],
  ];
  for (const [text, bindings] of cases) assert.deepEqual(parseMap(text), bindings, text);
  for (const blank of ['', '   ', null, undefined]) assert.equal(parseMap(blank).length, 25, String(blank));
  assert.deepEqual(parseMap('').slice(0, 2), [['W', 'ls_up'], ['A', 'ls_left']]);
});

test('serializeMap writes the default map as the empty value; a key drives one target', () => {
  const defaults = parseMap('');
  assert.equal(serializeMap(defaults), '');
  assert.equal(serializeMap(parseMap(DEFAULT_MAP)), '');
  const moved = bindKey(defaults, 'SPACE', 'b');
  assert.deepEqual(keysOf(moved, 'a'), [], 'SPACE no longer drives a');
  assert.deepEqual(keysOf(moved, 'b'), ['LSHIFT', 'SPACE']);
  assert.notEqual(serializeMap(moved), '');
  assert.equal(serializeMap([['W', 'ls_up'], ['0xBA', 'a']]), 'W=ls_up,0xBA=a');
  assert.deepEqual(keysOf(unbindKey(defaults, 'TAB', 'back'), 'back'), ['BACKSPACE']);
});

test('keyName, keyLabel and targetName', () => {
  const keys = [
    [{ code: 'NumpadEnter' }, 'ENTER'], [{ code: 'ShiftRight' }, 'RSHIFT'], [{ code: 'KeyQ' }, 'Q'], [{ code: 'Digit7' }, '7'],
    [{ code: 'F24' }, 'F24'], [{ code: 'F25', keyCode: 0 }, null], [{ code: 'Semicolon', keyCode: 186 }, '0xBA'],
    [{ code: 'IntlRo', keyCode: 9 }, '0x09'], [{ code: '', keyCode: 256 }, null], [{}, null],
  ];
  for (const [event, name] of keys) assert.equal(keyName(event), name, JSON.stringify(event));
  assert.deepEqual(['SPACE', 'LCTRL', 'UP', 'Q', '0xBA'].map(keyLabel), ['Space', 'Ctrl', '↑', 'Q', '0xBA']);
  assert.deepEqual(['a', 'rt', 'ls_up', 'rs', 'dpad_left', 'back', 'guide'].map(targetName),
    ['A', 'RT', 'Left stick up', 'Right stick click', 'D-pad left', 'View', 'Guide']);
});
