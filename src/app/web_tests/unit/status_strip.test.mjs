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
