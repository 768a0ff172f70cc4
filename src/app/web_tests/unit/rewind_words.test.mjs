// Rewind and clips in words: requests, look-back, qualities, expiry and clip rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  duration, memoryText, fileManager, unavailableText, lookBackSpan, lookBackLine, liveLine, windowTitle,
  qualityOptions, folderPath, heldText, requestWords, expiryText, clipUrl, clipRowTitle, clipRowLine, uploadWords,
} from '../../web/shell/rewind.js';

test('lengths, memory, file managers and the unavailable row', () => {
  assert.deepEqual([0, 4499, 4500, 65000, 600000, -3000].map(duration), ['0:00', '0:04', '0:05', '1:05', '10:00', '0:00']);
  assert.deepEqual([0, 999.4, 1000, 1540].map(memoryText), ['0 MB', '999 MB', '1.0 GB', '1.5 GB']);
  assert.deepEqual(['macos', 'windows', 'linux', null].map(fileManager), ['Finder', 'Explorer', 'Files', 'Files']);
  assert.equal(unavailableText('windows'), 'Not on Windows hosts yet · coming in a later update');
  assert.equal(unavailableText('linux'), 'Not available on this host');
});

test('look-back span and its line', () => {
  const cases = [
    [{ enabled: true, seconds: 120, before_join: 'everyone' }, 'Always lets them see the last 2 minutes too'],
    [{ enabled: true, seconds: 30, before_join: 'friends' }, 'Always lets them see the last 30 seconds too'],
    [{ enabled: true, seconds: 60, before_join: 'friends' }, 'Always lets them see the last minute too'],
    [{ enabled: true, seconds: 60, before_join: 'none' }, null],
    [{ enabled: false, seconds: 60, before_join: 'everyone' }, null],
  ];
  for (const [settings, line] of cases) assert.equal(lookBackLine(lookBackSpan(settings)), line, JSON.stringify(settings));
  assert.deepEqual([0, 30, 60, 120].map(windowTitle), ['Off', 'Last 30 s', 'Last minute', 'Last 120 s']);
  assert.deepEqual(liveLine({ enabled: false, seconds: 60 }), { text: 'Nothing recorded', warning: false });
  assert.deepEqual(liveLine({ enabled: true, seconds: 60, recording: false, quality_notice: 'Encoder busy' }), { text: 'Encoder busy', warning: true });
  assert.deepEqual(liveLine({ enabled: true, seconds: 60, recording: true, rewinding: ['a', 'b'] }).text, 'In memory only · 2 rewinding');
});

test('qualities keep the picked one even when it is no longer available', () => {
  const settings = {
    quality: 'high',
    qualities: [
      { id: 'low', label: 'Low', available: true, mb_per_min: 45, height: 720, fps: 30, kbps: 6000, fits: true },
      { id: 'high', label: 'High', available: false, mb_per_min: 1200, height: 1080, fps: 60, kbps: 160000, fits: false },
      { id: 'max', label: 'Max', available: false, mb_per_min: 2000, height: 2160, fps: 60, kbps: 260000, fits: false },
    ],
  };
  assert.deepEqual(qualityOptions(settings), [
    { value: 'low', label: 'Low', line: '45 MB/min · 720p30 · 6 Mbps' },
    { value: 'high', label: 'High', line: '1.2 GB/min · 1080p60 · 160 Mbps · more than this computer allows' },
  ]);
  assert.deepEqual(qualityOptions({}), []);
  assert.equal(folderPath('C:\\Users\\a/Videos'), 'C:\\\u200bUsers\\\u200ba/\u200bVideos');
});

test('request words for file and cloud requests', () => {
  assert.deepEqual(requestWords({ name: 'Ostin', duration_ms: 30000 }), { title: 'Ostin wants a clip', line: '0:30' });
  assert.deepEqual(requestWords({ name: 'Ostin', duration_ms: 61000, cloud: { part: 0, audience: 'friends', expire_days: 7 } }),
    { title: 'Ostin wants to share a clip', line: '1:01 · Friends · for 7 days' });
  assert.deepEqual(requestWords({ name: 'Ostin', duration_ms: 61000, cloud: { part: 2, audience: 'link' } }),
    { title: 'Ostin wants to clip your view', line: '1:01 · Anyone with the link · for 30 days' });
  assert.equal(heldText(-5), 'Held in memory 0:00 — nothing is saved on this PC');
});

test('expiry words, links and clip rows', () => {
  const now = Date.UTC(2026, 10, 9, 12);
  const inHours = (h) => now / 1000 + h * 3600;
  assert.equal(expiryText(inHours(-5), now), 'Goes away today');
  assert.equal(expiryText(inHours(20), now), 'Goes away tomorrow');
  const at = new Date((inHours(36)) * 1000);
  assert.equal(expiryText(inHours(36), now), `Goes away ${at.toLocaleString('en', { month: 'short' })} ${at.getDate()} · in 2 days`);
  assert.equal(clipUrl({ id: 'abc', url: 'https://x.example/c/abc' }, {}), 'https://x.example/c/abc');
  assert.equal(clipUrl({ id: 'abc' }, { web_url: 'https://w.example/app/' }), 'https://w.example/c/abc');
  assert.equal(clipUrl({ id: 'abc' }, { web_url: '' }), 'https://app.kestrove.example/c/abc');
  const made = new Date(2026, 10, 9, 20, 48).getTime();
  assert.equal(clipRowTitle({ created_unix_ms: made, name: 'x' }), 'Nov 9, 20:48');
  assert.equal(clipRowTitle({ title: 'Boss', created_unix_ms: made }), 'Boss');
  assert.equal(clipRowTitle({ name: 'clip-1' }), 'clip-1');
  assert.equal(clipRowLine({ guest_name: 'Ostin', duration_ms: 30000, height: 1080, fps: 60, in_memory: false }), 'Ostin · 0:30 · 1080p60 · Saved');
  assert.equal(clipRowLine({ duration_ms: 5000, in_memory: true }), 'You · 0:05');
  assert.deepEqual(uploadWords({ approved_by: 'guest', name: 'Ostin', uploaded_kib: 333, total_kib: 1000, duration_ms: 30000 }),
    { title: 'Ostin’s clip · uploading 33%', line: '0:30 · held in memory until the cloud has it' });
  assert.equal(uploadWords({ approved_by: 'owner', name: 'Ostin', total_kib: 0 }).title, 'Your clip · uploading 0%');
});

test('the recording row says why it keeps nothing, in the engine’s words when it gives them', async () => {
  const { recordingWords } = await import('../../web/shell/recording.js');
  const why = 'Rewind may use 8 MB on this computer, so it keeps about 0 s at 720p30 and no clip fits.';
  const cases = [
    [{ supported: true, enabled: true, recording: false, reason: 'unavailable' }, why, `Recording unavailable · ${why}`],
    [{ supported: true, enabled: true, recording: false, reason: 'unavailable' }, null, 'Recording unavailable'],
    [{ supported: true, enabled: true, recording: false, reason: 'memory' }, null, 'Recording unavailable · locked memory unavailable'],
    // Short of memory the recorder still records.
    [{ supported: true, enabled: true, recording: true, reason: 'memory', available_ms: 12000 }, why, 'Recording · 12 s in memory'],
    [{ supported: true, enabled: true, recording: false, reason: 'a_newer_reason' }, why, `Recording unavailable · ${why}`],
    [{ supported: true, enabled: false, recording: false, reason: 'off' }, why, 'Not recording'],
  ];
  for (const [answer, text, words] of cases) assert.equal(recordingWords(answer, text), words, JSON.stringify([answer, text]));
});
