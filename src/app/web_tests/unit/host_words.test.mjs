// The Host pane's words and rules: limits, guest ceilings, older caps, the hold-time control
// and the never-heard list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  uploadLimitKbps, heightText, guestMaxText, olderCaps, formatHoldMs, holdBounds, holdStep, holdError, addNeverHeard,
} from '../../web/shell/settings.js';

test('limits and ceilings in words', () => {
  assert.deepEqual([uploadLimitKbps({ webrtc_bitrate_kbps: '40000' }), uploadLimitKbps({ webrtc_bitrate_kbps: '0' }), uploadLimitKbps({})], [40000, null, null]);
  assert.deepEqual([heightText(2160), heightText(4320), heightText(1080)], ['4K', '4K', '1080p']);
  assert.deepEqual([guestMaxText({ height: 1080, fps: 60 }), guestMaxText({ height: 0, fps: 60 }), guestMaxText({ height: 1440 }), guestMaxText({}), guestMaxText(null)],
    ['1080p · 60 fps', '60 fps', '1440p', null, null]);
  assert.equal(olderCaps({ webrtc_max_height: '1080', webrtc_fps: '120', webrtc_bitrate_min_kbps: '2500' }), '1080p · 120 fps · at least 2.5 Mbps');
  assert.equal(olderCaps({ webrtc_max_width: '1920' }), '');
});

test('hold time: bounds, words, steps and typed values', () => {
  assert.deepEqual([formatHoldMs(1000), formatHoldMs(1250), formatHoldMs(249.6), formatHoldMs(3000), formatHoldMs(1234.5)], ['1 s', '1.25 s', '250 ms', '3 s', '1.235 s']);
  assert.deepEqual(holdBounds({ min_hold_ms: 100, max_hold_ms: 5000 }), { min: 100, max: 3000, reported: true });
  assert.deepEqual(holdBounds({}), { min: 250, max: 3000, reported: false });
  assert.deepEqual(holdBounds({ min_hold_ms: 100, max_hold_ms: 2000.5 }), { min: 100, max: 3000, reported: true });
  const bounds = { min: 100, max: 3000 };
  const steps = [
    [250, 'more', 500], [250, 'less', 200], [200, 'more', 250], [3000, 'more', 3000], [2900, 'more', 3000],
    [4000, 'less', 3000], [150, 'less', 100], [100, 'less', 100], [1000, 'less', 750],
    [4000, 'ArrowUp', 3000], [4000, 'PageDown', 2750], [500, 'ArrowDown', 450], [500, 'PageUp', 750], [500, 'Home', 100], [500, 'End', 3000],
  ];
  for (const [value, step, next] of steps) assert.equal(holdStep(value, step, bounds), next, `${value} ${step}`);
  assert.equal(holdError('1.5', bounds), 'Enter a whole number between 100 and 3000 ms.');
  assert.equal(holdError('50', bounds), 'Between 100 and 3000 ms (100 ms to 3 s).');
  assert.equal(holdError(' 750 ', bounds), null);
});

test('the never-heard list: plain file names, no duplicates, at most 64', () => {
  assert.deepEqual(addNeverHeard(['a.exe'], '  Voice.EXE '), { list: ['a.exe', 'voice.exe'] });
  assert.deepEqual(addNeverHeard(['a.exe'], 'A.exe'), { list: ['a.exe'] });
  assert.deepEqual(addNeverHeard(['a.exe'], '   '), { list: ['a.exe'] });
  for (const bad of ['c:\\x.exe', 'a/b.exe', 'a,b', 'we[ird].exe', 'what?.exe']) assert.ok(addNeverHeard([], bad).error, bad);
  const full = Array.from({ length: 64 }, (_, i) => `p${i}.exe`);
  assert.deepEqual(addNeverHeard(full, 'p65.exe'), { error: 'Up to 64 programs.' });
});
