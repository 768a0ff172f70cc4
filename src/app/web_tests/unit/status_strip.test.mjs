// The live strip's model and when the dock shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dockShown, stripModel } from '../../web/shell/status-strip.js';
import { normalize } from '../../web/shell/state.js';

test('the dock shows while the engine is ready and hosting is on', () => {
  const cases = [
    [{ engine: { state: 'ready' }, hosting: { enabled: true } }, true],
    [{ engine: { state: 'ready' }, hosting: { enabled: false } }, false],
    [{ engine: { state: 'not_running' }, hosting: { enabled: true } }, false],
  ];
  for (const [snapshot, shown] of cases) assert.equal(dockShown(normalize(snapshot)), shown, JSON.stringify(snapshot));
});

test('strip tone, words and summary', () => {
  const ready = { engine: { state: 'ready' }, hosting: { enabled: true } };
  const guests = [{ id: 'a', state: 'connected' }, { id: 'b', state: 'connected' }, { id: 'c', state: 'pending' }];
  const cases = [
    [ready, ['hosting', 'Hosting', 'Nobody watching', 'Sharing, Nobody watching', 0]],
    [{ ...ready, guests }, ['live', 'Live', '2 watching', 'Live, 2 watching, 1 waiting', 1]],
    [{ ...ready, guests: [guests[2]] }, ['hosting', 'Hosting', 'Nobody watching', 'Sharing, Nobody watching, 1 waiting', 1]],
    [{ engine: { state: 'ready' }, hosting: { enabled: true, lease: { state: 'taken' } }, guests },
      ['paused', 'Paused', 'Paused · Another Kestrove app', 'Paused, Another Kestrove app', 0]],
  ];
  for (const [snapshot, want] of cases) {
    const m = stripModel(normalize(snapshot));
    assert.deepEqual([m.tone, m.word, m.tip, m.summary, m.waiting], want, JSON.stringify(snapshot));
  }
});

test('strip parts: control, recording, slow streams and the stream numbers', () => {
  const snapshot = normalize({
    engine: { state: 'ready' },
    hosting: { enabled: true, recording: { rewind: false, own: true, clip_requests: [{ name: 'Juno' }], held_ms: 3723000 } },
    guests: [
      { id: 'a', name: 'Ostin', state: 'connected', permissions: { gamepad: true }, rtt_ms: 6, stream: { height: 1080, fps: 60, bitrate_kbps: 20000 } },
      { id: 'b', name: 'Juno', state: 'connected', permissions: { gamepad: true, keyboard: true, mouse: true }, rtt_ms: 190, stream: { height: 1440, fps: 60 }, health: { sent_kbps: 7400, loss_pct: 3.4 } },
    ],
  });
  const m = stripModel(snapshot);
  assert.deepEqual([m.tone, m.waiting, m.summary], ['live', 1, 'Live, 2 watching, 1 waiting, Ostin and Juno have control, Recording, Slow for Juno']);
  assert.deepEqual(m.control, { glyph: 'keyboard', names: 'Ostin, Juno', tip: 'Ostin and Juno have control' });
  assert.deepEqual(m.recording, { held: '1:02:03', tip: 'Recording · 1:02:03 held' });
  assert.deepEqual(m.slow, { names: 'Juno', tip: 'Slow for Juno' });
  assert.equal(m.numbers, '1440p60 · 27 Mbps · 6–190 ms');
});

test('the strip shows the changes in flight: a removed guest is gone, a new level shows at once', async () => {
  const { store } = await import('../../web/shell/store.js');
  const { resetRightsForTests } = await import('../../web/shell/rights.js');
  resetRightsForTests();
  const { requests, guests } = store.ui.access;
  requests.set(1, { guestId: 'a', op: 'kick', sent: true, rev: null, at: Date.now(), later: false });
  guests.set('a', { req: 1, op: 'kick', permissions: { gamepad: true } });
  requests.set(2, { guestId: 'b', op: 'set', sent: false, rev: null, at: 0, later: false });
  guests.set('b', { req: 2, op: 'set', permissions: { gamepad: true, keyboard: true, mouse: true } });
  try {
    const m = stripModel(normalize({
      engine: { state: 'ready' }, hosting: { enabled: true },
      guests: [{ id: 'a', name: 'Ostin', state: 'connected', permissions: { gamepad: true } }, { id: 'b', name: 'Juno', state: 'connected', permissions: {} }],
    }));
    assert.equal(m.summary, 'Live, 1 watching, Juno has control');
    assert.equal(m.control.glyph, 'keyboard');
  } finally {
    resetRightsForTests();
  }
});
