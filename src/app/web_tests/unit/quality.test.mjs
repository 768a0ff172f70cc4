// The quality editor's pure parts and the shared words: stored choices, the frame-rate rule,
// Bandwidth Auto from the band table, and the viewer's stats target.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalQuality, qualityLabel, autoKbps, autoRate, autoPicture, bandwidthText, autoLine, advancedSummary, BANDWIDTH_STOPS,
} from '../../web/shell/quality.js';
import { validRate } from '../../web/quality-rate.js';
import { mbpsText, modeText, limitText, statsTarget, normalGoal } from '../../web/shell/budget.js';

test('validRate', () => {
  const cases = [['auto', true], ['native', true], ['60', true], ['65534', true], ['1', true], ['0', false], ['060', false],
    ['65535', false], ['59.94', false], ['', false], [' 60', false], ['-5', false], ['Auto', false]];
  for (const [value, ok] of cases) assert.equal(validRate(value), ok, value);
});

test('normalQuality reads any stored choice', () => {
  const defaults = { resolution: 'auto', rate: 'auto', goal: 'balanced', bitrate_kbps: 0, codec: 'auto', colour: 'auto', hdr: 'auto' };
  assert.deepEqual(normalQuality(null), defaults);
  const cases = [
    [{ bitrate_kbps: 499 }, { bitrate_kbps: 0 }],
    [{ bitrate_kbps: 500 }, { bitrate_kbps: 500 }],
    [{ bitrate_kbps: 500001 }, { bitrate_kbps: 0 }],
    [{ bitrate_kbps: 1500.5 }, { bitrate_kbps: 0 }],
    [{ resolution: 900 }, { resolution: 'auto' }],
    [{ resolution: 1440 }, { resolution: '1440' }],
    [{ rate: 90 }, { rate: '90' }],
    [{ rate: '090' }, { rate: 'auto' }],
    [{ goal: 'fast' }, { goal: 'balanced' }],
    [{ goal: 'quality', codec: 'vp9', colour: '444', hdr: 'on' }, { goal: 'quality', codec: 'auto', colour: '444', hdr: 'auto' }],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(normalQuality(stored), { ...defaults, ...expected }, JSON.stringify(stored));
  assert.equal(normalGoal('performance'), 'performance');
});

test('autoKbps and autoRate follow the band table', () => {
  const cases = [
    [{ height: 1080, fps: 60, codec: 'h264' }, 20000],
    [{ height: 1440, fps: 60, codec: 'hevc' }, 24500],
    [{ height: 900, fps: 120 }, 21750],
    [{ height: 1440, fps: 60, aspect: 32 / 9 }, 55000],
    [{ height: 2160, fps: 60, codec: 'av1' }, 36000],
    [{ height: 360, fps: 60 }, 3000],
    [{ height: 180, fps: 60 }, 750],
    [{ height: 4320, fps: 60 }, 240000],
    [{ height: 720, fps: 0, codec: 'mystery' }, Math.round(10000 * (1 / 60) ** 0.5849625007211562)],
  ];
  for (const [picture, kbps] of cases) assert.equal(autoKbps(picture), kbps, JSON.stringify(picture));
  assert.deepEqual(autoRate({ height: 1440, fps: 60, codec: 'hevc' }, 'internet'), { kbps: 20000, capped: true });
  assert.deepEqual(autoRate({ height: 1440, fps: 60, codec: 'hevc' }, 'lan'), { kbps: 24500, capped: false });
  assert.deepEqual(autoRate({ height: 720, fps: 60 }, 'internet'), { kbps: 10000, capped: false });
  assert.equal(bandwidthText(0, autoRate({ height: 1440, fps: 60, codec: 'hevc' }, 'internet')), 'Auto · 20 Mbps (internet)');
});

test('autoPicture: Auto is this screen, Source the host, never above the source', () => {
  const screen = { width: 2560, height: 1440, refresh_hz: 143.9 };
  const options = { source: { width: 1920, height: 1080, fps: 60 }, codecs: ['h264', 'hevc'] };
  const q = (patch) => ({ ...normalQuality(null), ...patch });
  const cases = [
    [q({}), options, screen, { height: 1080, fps: 60, codec: 'hevc', aspect: 16 / 9 }],
    [q({}), {}, screen, { height: 1440, fps: 144, codec: 'hevc', aspect: 16 / 9 }],
    [q({}), { codecs: ['h264'] }, null, { height: 1080, fps: 60, codec: 'h264', aspect: 0 }],
    [q({ resolution: 'native', rate: 'native' }), options, screen, { height: 1080, fps: 60, codec: 'hevc', aspect: 16 / 9 }],
    [q({ resolution: 'native', rate: 'native' }), {}, null, { height: 1080, fps: 60, codec: 'hevc', aspect: 0 }],
    [q({ resolution: '720', rate: '90', codec: 'av1' }), options, screen, { height: 720, fps: 90, codec: 'av1', aspect: 0 }],
  ];
  for (const [quality, opts, shown, expected] of cases) assert.deepEqual(autoPicture(quality, opts, shown), expected, JSON.stringify([quality, opts]));
  assert.deepEqual(autoPicture(q({}), { screen: { width: 1280, height: 720, refresh_hz: 60 } }).height, 720, 'the options name the screen');
});

test('words: labels, bandwidth, the auto line, the advanced summary, modes, rates and limits', () => {
  const labels = [['resolution', '2160', '4K'], ['resolution', 'native', 'Source'], ['rate', '144', '144'], ['rate', '90', '90 fps'],
    ['goal', 'performance', 'Smooth'], ['codec', 'hevc', 'HEVC'], ['colour', '444', '4:4:4'], ['hdr', 'off', 'Off'], ['view', 'fill', 'Fill']];
  for (const [kind, value, words] of labels) assert.equal(qualityLabel(kind, value), words, `${kind} ${value}`);
  assert.deepEqual([bandwidthText(12500), bandwidthText(40000), bandwidthText(0, { kbps: 24500, capped: false }), bandwidthText(0, null)],
    ['12.5 Mbps', '40 Mbps', 'Auto · 25 Mbps', 'Auto']);
  assert.equal(autoLine({ height: 1440, fps: 60, codec: 'hevc' }), 'Auto is fixed for 1440p·60 · HEVC · 20 Mbps over the internet');
  assert.equal(autoLine({ height: 1440, fps: 60, codec: 'hevc' }, 'lan'), 'Auto is fixed for 1440p·60 · HEVC');
  assert.equal(autoLine({ height: 720, fps: 60, codec: 'h264' }), 'Auto is fixed for 720p·60 · H.264');
  assert.equal(advancedSummary(normalQuality(null), 'auto'), 'Auto');
  assert.equal(advancedSummary(normalQuality({ codec: 'av1', colour: '444', hdr: 'off' }), 'fill'), 'AV1 · 4:4:4 · HDR off · Fill');
  const mbps = [[9950, '10 Mbps'], [4500, '4.5 Mbps'], [4449, '4.4 Mbps'], [12000, '12 Mbps'], [10499, '10 Mbps'], [10500, '11 Mbps'], [0, '0 Mbps']];
  for (const [kbps, words] of mbps) assert.equal(mbpsText(kbps), words, String(kbps));
  assert.deepEqual([modeText({ height: 2160, fps: 120 }), modeText({ height: 1440, fps: 59.9 }), modeText({ height: 720 }), modeText({})],
    ['4K·120', '1440p·60', '720p', null]);
  assert.deepEqual([limitText('host', 'host'), limitText('host', 'client'), limitText('encoder', 'host'), limitText('pc_upload', 'client'), limitText(undefined, 'host')],
    ['Your max for guests', 'Host limit', 'Encoders busy', null, null]);
  assert.equal(BANDWIDTH_STOPS.length, 47);
  assert.deepEqual([BANDWIDTH_STOPS[0], BANDWIDTH_STOPS[1], BANDWIDTH_STOPS[20], BANDWIDTH_STOPS[21], BANDWIDTH_STOPS[46]], [0, 1000, 20000, 25000, 150000]);
});

test('statsTarget', () => {
  const target = { height: 1440, fps: 60 };
  const cases = [
    [{ target, height: 1080, fps: 60 }, 'Target 1440p·60'],
    [{ target: { ...target, kbps: 20000 }, height: 1080, fps: 60 }, 'Target 1440p·60 · 20 Mbps'],
    [{ target, height: 1440, fps: 59 }, null],
    [{ target, height: 1440, fps: 58 }, 'Target 1440p·60'],
    [{ target: { ...target, kbps: 20000 }, height: 1440, fps: 60, limit: 'host' }, 'Target 1440p·60 · 20 Mbps · Host limit'],
    [{ target, height: 1440, fps: 60, limit: 'screen', limit_detail: 'Your window is 1280×720' }, 'Target 1440p·60 · Your window is 1280×720'],
    [{ target, height: 1440, fps: 60, limit: 'pc_upload' }, null],
    [{ requested_fps: 120, effective_fps: 60, source_fps: 60, fps_limit: 'encoder', target, height: 1440, fps: 60 }, 'Requested 120 fps · Stream 60 fps · Source 60 Hz · Host limit'],
    [{ requested_fps: 120, source_fps: 144, effective_fps: 90 }, 'Requested 120 fps · Stream 90 fps'],
    [{ requested_fps: 60, effective_fps: 60 }, null],
    [{}, null],
    [null, null],
  ];
  for (const [stats, words] of cases) assert.equal(statsTarget(stats), words, JSON.stringify(stats));
});
