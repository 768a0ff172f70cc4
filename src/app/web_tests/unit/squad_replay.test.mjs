// The squad replay: its window, the clip bracket's limits, each view's part in its host's clock
// and the clip's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  replayWindow, clipMax, clampRange, defaultRange, partsFor, names, accessLine, summaryLine, partStatusText, sharedChip, clock,
} from '../../web/shell/squad-replay.js';

const report = (oldestMs, newestMs, extra = {}) => ({ oldestMs, newestMs, hostOffsetMs: 0, maxMs: 60000, cloud: true, asks: false, ...extra });

test('the window, the clip limit and the bracket', () => {
  const reports = [report(10000, 100000, { maxMs: 45000 }), null, report(5000, 90000), { oldestMs: 1, newestMs: NaN }];
  assert.deepEqual(replayWindow(reports), { start: 5000, end: 100000 });
  assert.equal(replayWindow([null, {}]), null);
  assert.equal(clipMax(reports), 45000);
  assert.equal(clipMax([report(0, 1, { maxMs: 0 })]), 60000);

  const win = { start: 5000, end: 100000 };
  const cases = [
    ['the default: the last 30 s up to the playhead', defaultRange(win, 80000, 60000), { start: 50000, end: 80000 }],
    ['the default is cut by the limit', defaultRange(win, 80000, 20000), { start: 60000, end: 80000 }],
    ['the default near the window start', defaultRange(win, 6000, 60000), { start: 5000, end: 6000 }],
    ['dragged shorter than 1 s: the end grows back', clampRange({ start: 79500, end: 80000 }, win, 60000, 'start'), { start: 79500, end: 80500 }],
    ['dragged shorter than 1 s: the start grows back', clampRange({ start: 50000, end: 50200 }, win, 60000, 'end'), { start: 49200, end: 50200 }],
    ['too long: the moved start wins', clampRange({ start: 10000, end: 80000 }, win, 60000, 'start'), { start: 10000, end: 70000 }],
    ['too long: the moved end wins', clampRange({ start: 10000, end: 80000 }, win, 60000, 'end'), { start: 20000, end: 80000 }],
    ['at the window end the bracket stays 1 s', clampRange({ start: 99800, end: 100000 }, win, 60000, 'start'), { start: 99000, end: 100000 }],
    ['outside the window it comes in', clampRange({ start: 0, end: 3000 }, win, 60000, 'end'), { start: 5000, end: 6000 }],
  ];
  for (const [name, got, want] of cases) assert.deepEqual(got, want, name);
});

test('each view’s part in its host’s clock, and why the others are out', () => {
  const views = [
    { computer: 'c-a', name: 'Ann', report: report(0, 100000, { hostOffsetMs: -1500.4 }) },
    { computer: 'c-b', name: 'Bo', report: report(60000, 70500, { asks: true }) },
    { computer: 'c-c', name: 'Cy', report: null },
    { computer: 'c-d', name: 'Dot', report: report(0, 100000, { cloud: false }) },
    { computer: 'c-e', name: 'Eve', report: report(69500, 100000) },
  ];
  const range = { start: 40000, end: 70000 };
  const { parts, out } = partsFor(range, views);
  assert.deepEqual(parts.map((p) => p.part), [
    { computer: 'c-a', start_us: 38499600, end_us: 68499600, startMs: 40000, endMs: 70000 },
    { computer: 'c-b', start_us: 60000000, end_us: 70000000, startMs: 60000, endMs: 70000 },
  ]);
  assert.deepEqual(out.map((o) => o.why), ['Cy’s computer doesn’t record', 'Dot’s PC can’t share clips yet', 'Eve wasn’t recording then']);
  assert.equal(summaryLine(range, { parts, out }), 'Clip 0:30 · 2 of 5 views · Cy’s computer doesn’t record · Dot’s PC can’t share clips yet · Eve wasn’t recording then');
  assert.equal(summaryLine({ start: 0, end: 61000 }, { parts, out: [] }), 'Clip 1:01 · all 2 views');
  assert.equal(accessLine(parts), 'Ann shares right away · Bo gets asked');
  const many = ['Ann', 'Bo', 'Cy'].map((name) => ({ view: { name, report: report(0, 1) } }));
  assert.equal(accessLine(many), 'Ann, Bo and Cy share right away');
  assert.deepEqual([[], ['A'], ['A', 'B'], ['A', 'B', 'C', 'D']].map(names), ['', 'A', 'A and B', 'A, B, C and D']);
  assert.deepEqual([0, 4499, 65000, -5].map(clock), ['0:00', '0:04', '1:05', '0:00']);
});

test('each view’s clip status and the shared chip', () => {
  const cases = [
    [{ status: 'asking' }, 'Asking Ann'],
    [{ status: 'uploading', uploadedKiB: 512, totalKiB: 2048 }, 'Ann · uploading 25%'],
    [{ status: 'uploading', uploadedKiB: 5, totalKiB: 0 }, 'Ann · uploading 0%'],
    [{ status: 'shared' }, 'Ann · shared'],
    [{ status: 'denied' }, 'Ann didn’t share'],
    [{ status: 'expired' }, 'Ann didn’t answer'],
    [{ status: 'removed' }, 'Ann removed their view'],
    [{ status: 'quota' }, 'Ann’s view didn’t fit (storage limit)'],
    [{ status: 'off' }, 'Ann has clips off'],
    [{ status: 'failed' }, 'Ann’s view couldn’t be shared'],
    [null, 'Ann’s view couldn’t be shared'],
  ];
  for (const [status, want] of cases) assert.equal(partStatusText('Ann', status), want);
  const entries = [{ name: 'Ann', status: { status: 'shared' } }, { name: 'Bo', status: { status: 'denied' } }, { name: 'Cy', status: { status: 'quota' } }, { name: 'Dot', status: { status: 'asking' } }];
  assert.equal(sharedChip(entries), '1 of 4 shared · Bo and Cy didn’t share');
  assert.equal(sharedChip(entries.slice(0, 1)), '1 of 1 shared');
});
