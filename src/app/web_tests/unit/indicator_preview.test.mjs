// The pill preview's words for why the pill is or is not up, and its snapping like the app's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeBox, previewReason, snapPlace } from '../../web/shell/indicator-preview.js';

test('why the pill is or is not on screen', () => {
  const view = (mode, hide, showViewers, { sharing = true, guests = [] } = {}) => ({
    engine: { state: 'ready' }, hosting: { enabled: sharing }, guests,
    prefs: { indicator: { mode, show_viewers: showViewers } }, indicator: { hide },
  });
  const watching = { guests: [{ id: 'a', state: 'connected' }] };
  const cases = [
    [view(null, 'unsupported', false, watching), 'Pill hidden · set to Off'],
    [view('always', 'confirmed', false, { sharing: false }), 'Pill hidden · not sharing'],
    [view(null, 'confirmed', false), 'Pill hidden · When watched: nobody watching or asking'],
    [view('watching', 'failed', false, watching), 'Pill hidden · it can’t be kept out of the stream here'],
    [view('always', 'unsupported', true), 'Pill on screen · Always · viewers see it'],
    [view(null, 'confirmed', false, watching), 'Pill on screen · When watched · hidden from viewers'],
  ];
  for (const [snapshot, want] of cases) assert.equal(previewReason(snapshot), want);
});

test('a dropped pill snaps to the nearest edge, 12 px in, the bar centred on its place', () => {
  const desk = { width: 1000, height: 600 };
  const pill = { width: 200, height: 48 };
  const cases = [
    [[500, 40], { edge: 'top', place: 500 }, { x: 400, y: 12 }],
    [[980, 300], { edge: 'right', place: 500 }, { x: 788, y: 280 }],
    [[30, 590], { edge: 'bottom', place: 30 }, { x: 12, y: 540 }],
    [[10, 100], { edge: 'left', place: 167 }, { x: 12, y: 80 }],
  ];
  for (const [[x, y], place, box] of cases) {
    const snapped = snapPlace(x, y, desk.width, desk.height);
    assert.deepEqual(snapped, place, `${x},${y}`);
    const at = placeBox(snapped, pill, desk);
    assert.deepEqual({ x: Math.round(at.x), y: Math.round(at.y) }, box, `${x},${y}`);
  }
});
