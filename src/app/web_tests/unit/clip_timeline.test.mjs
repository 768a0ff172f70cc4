// The clip editor's timeline rules as tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clock, lengthWords, cutPoints, snap, moveEdge, stepPoint, trimmingOn, isTrimmed, titleHex,
} from '../../web/shell/clip-editor.js';

const every2s = Array.from({ length: 16 }, (_, i) => i * 2000);
const every1s = Array.from({ length: 31 }, (_, i) => i * 1000);

test('clock and length words', () => {
  assert.deepEqual([0, 499, 500, 59499, 59500, 3600000, -2000].map(clock), ['0:00', '0:00', '0:01', '0:59', '1:00', '60:00', '0:00']);
  assert.deepEqual([20500, 4800, 59999, 60000, 61000].map(lengthWords), ['20.5 s', '4.8 s', '60.0 s', '1:00', '1:01']);
});

test('cut points from the engine’s cuts or every step', () => {
  const cases = [
    [[10000, 3000, null], [0, 3000, 6000, 9000, 10000]],
    [[4, 0, null], [0, 1, 2, 3, 4]],
    [[4.6, 0.2, null], [0, 1, 2, 3, 4, 5]],
    [[9000, 1000, [0, 2500.4, 7000, 12000, -5, NaN, 2500]], [0, 2500, 7000, 9000]],
    [[9000, 1000, []], [0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000]],
  ];
  for (const [[duration, step, cuts], points] of cases) assert.deepEqual(cutPoints(duration, step, cuts), points, `${duration} ${step} ${cuts}`);
});

test('snapping, stepping and moving the handles', () => {
  assert.deepEqual([[2999, every2s], [3000, every2s], [3001, every2s], [-50, every2s], [99999, every2s]].map(([ms, p]) => snap(ms, p)), [2000, 2000, 4000, 0, 30000]);
  assert.deepEqual([[5000, 1], [5000, -1], [6100, 5], [1000, -5], [29000, 3]].map(([ms, n]) => stepPoint(ms, n, every2s)), [6000, 2000, 16000, 0, 30000]);
  const whole = { start: 0, end: 30000 };
  const opts = { points: every2s, duration: 30000 };
  const cases = [
    [{ start: 0, end: 30000 }, 'end', 6500, { start: 0, end: 6000 }],
    [{ start: 0, end: 30000 }, 'end', 3000, { start: 0, end: 6000 }],
    [{ start: 0, end: 12000 }, 'start', 11000, { start: 6000, end: 12000 }],
    [{ start: 0, end: 4000 }, 'start', 2000, { start: 0, end: 4000 }],
  ];
  for (const [range, edge, ms, expected] of cases) assert.deepEqual(moveEdge(range, edge, ms, opts), expected, `${edge} to ${ms}`);
  // I with the playhead a second before the end of a clip cut every second.
  assert.deepEqual(moveEdge(whole, 'start', 29000, { points: every1s, duration: 30000 }), { start: 25000, end: 30000 });
  // A clip shorter than 5 s keeps a span of its whole length.
  assert.deepEqual(moveEdge({ start: 0, end: 4800 }, 'end', 1000, { points: [0, 4800], duration: 4800 }), { start: 0, end: 4800 });
});

test('when trimming is on, and titles as hex', () => {
  const base = { mode: 'own', canTrim: true, duration: 30000, phase: 'ready' };
  const cases = [
    [{}, true], [{ mode: 'player' }, true], [{ mode: 'request' }, false], [{ canTrim: null }, false],
    [{ duration: 4800 }, false], [{ duration: 5000 }, false], [{ phase: 'expired' }, false], [{ phase: 'nopreview' }, true],
  ];
  for (const [change, on] of cases) assert.equal(trimmingOn({ ...base, ...change }), on, JSON.stringify(change));
  assert.deepEqual([isTrimmed({ start: 0, end: 30000 }, 30000), isTrimmed({ start: 2000, end: 30000 }, 30000), isTrimmed({ start: 0, end: 29000 }, 30000)], [false, true, true]);
  assert.deepEqual([titleHex('Été'), titleHex(''), titleHex(null), titleHex('A b')], ['c38974c3a9', '', '', '412062']);
});
