// Client pane words: the Player row's line for every choice, microphone and fallback, and the
// names of the computers that keep a picture of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pictureNames, playerLine } from '../../web/shell/settings.js';

test('the Player row says what the choice means on this computer', () => {
  const both = { kestrove_mic: true, classic_mic: true };
  const newNoMic = { kestrove_mic: false, classic_mic: true };
  const none = { kestrove_mic: false, classic_mic: false };
  const cases = [
    [{ choice: 'kestrove' }, both, 'Always the new player.'],
    [{ choice: 'kestrove', mic: true }, both, 'Always the new player.'],
    [{ choice: 'kestrove', mic: true }, newNoMic, 'Always the new player. It can’t send your microphone yet: Auto or Classic can.'],
    [{ choice: 'kestrove', mic: true }, none, 'Always the new player. It can’t send your microphone yet.'],
    [{ choice: 'classic', mic: true }, none, 'Always the classic player.'],
    [{ choice: 'auto' }, { ...both, plays: 'classic', why: 'no video decoder' }, 'Now: Classic · no video decoder'],
    [{ choice: 'auto' }, { ...both, plays: 'classic' }, 'Now: Classic · the new player didn’t work here'],
    [{ choice: 'auto', mic: true }, { ...newNoMic, plays: 'kestrove' }, 'Kestrove · your computers use Classic for the mic'],
    [{ choice: 'auto', mic: true }, { ...none, plays: 'kestrove' }, 'Kestrove · Classic if it fails'],
    [{ choice: 'auto' }, { ...newNoMic, plays: 'kestrove' }, 'Kestrove · Classic if it fails'],
    [{ choice: 'newest' }, { plays: null }, 'Checking this computer…'],
  ];
  for (const [player, players, line] of cases) assert.equal(playerLine(player, players), line, JSON.stringify([player, players]));
});

test('computers keeping their own picture are named from the list, links by their host', () => {
  const computers = [{ id: 'c-1', name: 'Attic box' }];
  assert.deepEqual(pictureNames({ 'c-1': {}, 'link-den.example:47984': {}, 'c-gone': {} }, computers),
    ['Attic box', 'den.example:47984', 'c-gone']);
  assert.deepEqual(pictureNames(undefined, computers), []);
});
