// The Computers view's pure parts: stream readouts, the host card's kind and words, connect
// buttons, card lines and linked sign-ins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statsLine, compactNow, hostCardModel, connectModel, computerLine, linkedSignIns } from '../../web/shell/computers.js';
import { normalize } from '../../web/shell/state.js';

test('statsLine and compactNow', () => {
  const lines = [
    [null, 'Reading stats…'],
    [{}, 'No stats from the host yet'],
    [{ height: 1440, fps: 119.6, mbps: 38.2, rtt_ms: 3.4 }, '1440p120 · 38.2 Mbps · 3 ms'],
    [{ fps: 59.9, mbps: 12.25 }, '60 fps · 12.3 Mbps'],
    [{ height: 720 }, '720p'],
  ];
  for (const [stats, line] of lines) assert.equal(statsLine(stats), line, JSON.stringify(stats));
  const compact = [
    [{ stats: { height: 1440, fps: 119.6, mbps: 38.2 } }, '1440p120 · 38 Mbps'],
    [{ stats: null, picture: { now: '1920×1080 · 144 fps · 23 Mbps · HEVC' } }, '1080p144 · 23 Mbps'],
    [{ picture: { now: '1280x720 · 60 fps' } }, '720p60'],
    [{ picture: { now: 'Automatic' } }, ''],
    [null, ''],
  ];
  for (const [connect, text] of compact) assert.equal(compactNow(connect), text, JSON.stringify(connect));
});

test('host card kind, word, reason and what can be shared', () => {
  const cases = [
    [{ engine: { state: 'ready' }, hosting: { enabled: true } }, {}, ['ready', 'Ready', '', 'ok', true]],
    [{ engine: { state: 'ready' }, hosting: { enabled: false } }, {}, ['ready', 'Ready', 'Hosting off', 'ok', true]],
    [{ engine: { state: 'ready' }, hosting: { enabled: true, streaming: 1 } }, {}, ['sharing', 'Sharing', '', 'ok', true]],
    [{ engine: { state: 'ready' }, hosting: { enabled: true, lease: { state: 'connecting' } } }, {}, ['paused', 'Paused', 'Linking…', 'busy', false]],
    [{ engine: { state: 'ready' }, hosting: { enabled: true, lease: { state: 'taken' } } }, {}, ['paused', 'Paused', 'Another Kestrove app', 'warn', false]],
    [{ engine: { state: 'not_running' } }, {}, ['offline', 'Offline', 'Kestrove isn’t running', 'idle', false]],
    [{ engine: { state: 'cert_mismatch', port: 1 } }, {}, ['offline', 'Offline', 'Something else answered on Kestrove’s port', 'danger', false]],
    [{ engine: { state: 'ready' } }, { engineRestarting: { phase: 'waiting' } }, ['restarting', 'Restarting…', '', 'busy', false]],
  ];
  for (const [snapshot, ui, want] of cases) {
    const m = hostCardModel(normalize(snapshot), ui);
    assert.deepEqual([m.kind, m.word, m.reason, m.tone, m.canShare], want, JSON.stringify(snapshot));
  }
  const live = hostCardModel(normalize({ engine: { state: 'ready' }, hosting: { enabled: true, streaming: 2, computer_name: 'Den' } }), {});
  assert.deepEqual([live.glyph, live.live, live.name], ['live', true, 'Den']);
  const named = hostCardModel(normalize({ engine: { state: 'ready' }, computers: [{ id: 't', name: 'Desk', this: true }] }), {});
  assert.deepEqual([named.glyph, named.name], ['computers', 'Desk']);
  assert.equal(hostCardModel(normalize({}), {}).name, 'This computer');
  assert.equal(hostCardModel(normalize({ engine: { state: 'ready' }, hosting: { lease: { state: 'taken' } } }), {}).why, 'Paused · Another Kestrove app');
});

test('connect buttons: labels, reach and tooltips', () => {
  const mine = { id: 'a', name: 'Attic', online: true, owner: null };
  const friend = { id: 'f', name: 'Rig', online: true, hosting: true, owner: { id: '9', name: 'Ostin' } };
  const state = (connect) => normalize({ connect });
  const cases = [
    [mine, null, { shown: true, label: 'Connect', disabled: false, busy: false, tooltip: 'Full control, no prompt' }],
    [{ ...mine, online: false }, null, { shown: false, label: 'Connect', disabled: true, busy: false, tooltip: 'Attic is offline' }],
    [{ ...mine, app_present: false }, null, { shown: false, label: 'Connect', disabled: true, busy: false, tooltip: 'Open Kestrove there first' }],
    [friend, null, { shown: true, label: 'Connect', disabled: false, busy: false, tooltip: 'Ostin accepts first' }],
    [{ ...friend, hosting: false }, null, { shown: true, label: 'Connect', disabled: true, busy: false, tooltip: 'Ostin isn’t hosting now' }],
    [{ ...friend, backend: 'browser' }, null, { shown: true, label: 'Watch', disabled: false, busy: false, tooltip: 'Ostin accepts first' }],
    [friend, { computer_id: 'f', phase: 'asking' }, { shown: true, label: 'Asking…', disabled: true, busy: true, tooltip: 'Ostin accepts first' }],
    [mine, { computer_id: 'a', phase: 'playing' }, { shown: true, label: 'Playing', disabled: true, busy: false, tooltip: 'Full control, no prompt' }],
    // A session for another computer leaves this one usable.
    [mine, { computer_id: 'f', phase: 'playing' }, { shown: true, label: 'Connect', disabled: false, busy: false, tooltip: 'Full control, no prompt' }],
    [mine, { computer_id: 'a', phase: 'failed' }, { shown: true, label: 'Connect', disabled: false, busy: false, tooltip: 'Full control, no prompt' }],
  ];
  for (const [computer, connect, want] of cases) assert.deepEqual(connectModel(computer, state(connect)), want, JSON.stringify([computer, connect]));
  const lines = [
    [mine, 'Online'], [{ ...mine, online: false }, 'Offline'], [{ ...mine, app_present: false }, 'Kestrove not open'],
    [friend, 'Ostin’s computer'], [{ ...friend, title: 'Moss Harbour' }, 'Ostin · Moss Harbour'],
    [{ ...friend, backend: 'browser' }, 'Browser share · Ostin · 0/4 watching'],
    [{ ...friend, backend: 'browser', viewers: 2, max_viewers: 8 }, 'Browser share · Ostin · 2/8 watching'],
  ];
  for (const [computer, line] of lines) assert.equal(computerLine(computer), line);
});

test('linked sign-ins: each key once, not the current one, not one on a listed computer', () => {
  const now = 1000000;
  const state = normalize({
    account_devices: [
      { key: 'k0', name: 'This one', current: true },
      { key: 'k1', name: 'Phone' },
      { key: 'k1', name: 'Phone again' },
      { key: 'k2', name: 'Firefox on Linux', kind: 'web' },
      { key: 'k3', name: 'New laptop', cooling_off_until: now + 3601 },
      { key: 'k4', name: 'Attic', computer_id: 'c-attic' },
      { key: 'k5', name: '' },
    ],
  });
  state.account_devices = state.account_devices ?? [];
  assert.deepEqual(linkedSignIns(state, new Set(['c-attic']), now).map((d) => [d.key, d.name, d.line]), [
    ['k1', 'Phone', 'Linked'], ['k2', 'Firefox on Linux', 'Browser · can’t host'], ['k3', 'New laptop', 'Linked · can host in 2 h'], ['k5', 'Device', 'Linked'],
  ]);
  assert.deepEqual(linkedSignIns(normalize({ identity: { setup_done: false }, account_devices: [{ key: 'k1' }] }), new Set(), now), []);
});
