// The live status model: slow streams, picture and held-time words, control and summary words,
// waiting requests, rights columns, the change key, and when the pill is up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  changeKey, controlText, delayText, effectiveMode, heldText, indicatorModel, levelGlyph, levelWords, mayShow,
  pictureText, pillUp, slowReason, summaryText, wanted,
} from '../../web/shell/indicator-model.js';

const READY = { engine: { state: 'ready', platform: 'windows' }, hosting: { enabled: true, computer_name: 'Desk', lease: { state: 'held' } } };
const PAD = { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true };
const KEYS = { gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false };

function guest(id, extra = {}) {
  return { id, name: id.toUpperCase(), state: 'connected', intent: 'join', permissions: {}, rtt_ms: 10, stream: { height: 1080, fps: 60, bitrate_kbps: 20000, target: { height: 1080, fps: 60 } }, ...extra };
}

function view(extra = {}) {
  return { ...READY, ...extra, hosting: { ...READY.hosting, ...(extra.hosting || {}) } };
}

test('slow streams: measured health wins, first match, with its fact', () => {
  const stream = (fps, target, limit = null) => ({ height: 1080, fps, target: { fps: target }, limit });
  const cases = [
    ['loss 0.5 % over a 300 ms link', { rtt_ms: 300, health: { loss_pct: 0.5 } }, null],
    ['300 ms link, loss unmeasured', { rtt_ms: 300, health: { loss_pct: null } }, { reason: 'Slow link', fact: null }],
    ['149 ms link', { rtt_ms: 149 }, null],
    ['150 ms link', { rtt_ms: 150 }, { reason: 'Slow link', fact: null }],
    ['3.44 % lost', { rtt_ms: 5, health: { loss_pct: 3.44 } }, { reason: 'Slow link', fact: '3.4% lost' }],
    ['2 % lost exactly', { rtt_ms: 5, health: { loss_pct: 2 } }, { reason: 'Slow link', fact: '2.0% lost' }],
    ['loss wins over the encoder', { rtt_ms: 400, health: { loss_pct: 2.5 }, stream: stream(60, 60, 'encoder') }, { reason: 'Slow link', fact: '2.5% lost' }],
    ['encoder limit', { stream: stream(60, 60, 'encoder') }, { reason: 'Encoder busy', fact: null }],
    ['encode at 80 % of a 60 fps frame', { health: { encode_ms: 13.4 }, stream: stream(60, 60) }, { reason: 'Encoder busy', fact: '13 ms encode' }],
    ['encode under 80 %', { health: { encode_ms: 13.2 }, stream: stream(60, 60) }, null],
    ['24 of 60 fps, unmeasured', { stream: stream(24, 60) }, { reason: 'Low frame rate', fact: null }],
    ['24 of 60 fps, 2 dropped a second', { health: { dropped_fps: 2 }, stream: stream(24, 60) }, null],
    ['6 dropped a second', { health: { dropped_fps: 6 }, stream: stream(60, 60) }, { reason: 'Low frame rate', fact: '6 dropped/s' }],
    ['45 of 60 fps is 75 %', { stream: stream(45, 60) }, null],
    ['no stream yet', { stream: null }, null],
  ];
  for (const [name, extra, want] of cases) assert.deepEqual(slowReason(guest('a', extra)), want, name);
});

test('picture, held time and delay words', () => {
  const pictures = [[2160, 60, '4K60'], [2880, 59.94, '4K60'], [1440, 120, '1440p120'], [720, null, '720p'], [null, 60, ''], [0, 30, '']];
  for (const [height, fps, want] of pictures) assert.equal(pictureText(height, fps), want, `${height} ${fps}`);
  const held = [[0, ''], [null, ''], [999, ''], [61000, '1:01'], [599999, '9:59'], [3599000, '59:59'], [3600000, '1:00:00'], [3723000, '1:02:03']];
  for (const [ms, want] of held) assert.equal(heldText(ms), want, String(ms));
  const delays = [[[6], '6 ms'], [[22, 6, null, 11], '6–22 ms'], [[null], ''], [[], '']];
  for (const [list, want] of delays) assert.equal(delayText(list), want, JSON.stringify(list));
});

test('level and control words', () => {
  assert.deepEqual(['view', 'gamepad', 'kbm', 'custom'].map((l) => [levelWords(l), levelGlyph(l)]),
    [['View only', 'eye'], ['Gamepad', 'gamepad'], ['Mouse & keys', 'keyboard'], ['Custom', 'sliders']]);
  const names = [[[], ''], [['Ostin'], 'Ostin has control'], [['Ostin', 'Juno'], 'Ostin and Juno have control'], [['A', 'B', 'C'], '3 have control']];
  for (const [list, want] of names) assert.equal(controlText(list), want);
  const three = indicatorModel(view({ guests: [guest('a', { permissions: PAD }), guest('b', { permissions: PAD }), guest('c', { permissions: KEYS }), guest('d')] }));
  assert.deepEqual(three.control, { names: ['A', 'B', 'C'], level: 'kbm' });
  assert.equal(controlText(three.control.names), '3 have control');
  const pads = indicatorModel(view({ guests: [guest('a', { permissions: PAD }), guest('w', { intent: 'watch', permissions: KEYS })] }));
  assert.deepEqual(pads.control, { names: ['A'], level: 'gamepad' }, 'a squad watcher never has control');
});

test('the summary line', () => {
  const cases = [
    [view(), 'Sharing, Nobody watching'],
    [view({ guests: [guest('a'), { id: 'p', name: 'Pell', state: 'pending' }] }), 'Live, 1 watching, 1 waiting'],
    [view({
      guests: [guest('a', { permissions: PAD }), guest('b', { rtt_ms: 200 })],
      hosting: { recording: { rewind: true, own: false, clip_requests: [], held_ms: 61000 } },
    }), 'Live, 2 watching, A has control, Rewind on, Slow for B'],
    [view({ guests: [guest('a', { rtt_ms: 200 }), guest('b', { rtt_ms: 300 })], hosting: { recording: { rewind: true, own: true, held_ms: 0 } } }),
      'Live, 2 watching, Recording, Slow for 2'],
    [view({ hosting: { lease: { state: 'taken' } }, guests: [guest('a')] }), 'Paused, Another Kestrove app'],
  ];
  for (const [snapshot, want] of cases) assert.equal(summaryText(indicatorModel(snapshot)), want);
});

test('people, waiting requests, rights columns and stats', () => {
  const snapshot = view({
    identity: { id: '111' },
    friends: [{ id: '222', auto_approve: true }],
    coach: { mode: 'draw', host_screen: true, host_screen_supported: true, drawing: true },
    guests: [
      guest('mine', { friend_id: '111', owner: true, device: { key: 'k', name: 'My phone' }, permissions: KEYS, activity: 'mouse', coach: { point_draw: true, sees: true }, rewind: { look_back: true, clip: false, mode: 'playing' }, health: { sent_kbps: 7400 } }),
      guest('pal', { friend_id: '222', rtt_ms: 30, stream: { height: 2160, fps: 30, bitrate_kbps: 40000 }, coach: { point_draw: false, sees: false, asks_draw: true }, request: { permissions: PAD, since: 1 } }),
      guest('sq', { intent: 'watch', rtt_ms: 4, stream: { height: 2160, fps: 60 }, coach: { point_draw: true, asks_draw: true }, permissions: { rewind: true } }),
      { id: 'p1', name: 'Juno', state: 'pending' },
    ],
    hosting: { recording: { rewind: true, own: false, clip_requests: [{ name: 'Pell' }, { name: 'Juno' }], held_ms: 5000 } },
  });
  const model = indicatorModel(snapshot);
  assert.deepEqual(model.people.map((p) => [p.name, p.tier, p.level, p.control, p.marks, p.lookingBack]), [
    ['My phone', 'trusted-device', 'kbm', true, true, true],
    ['PAL', 'trusted-friend', 'view', false, false, false],
    ['SQ', 'asked', 'view', false, false, false],
  ]);
  const slots = (p) => ['gamepad', 'kbm', 'draw', 'rewind', 'clip'].map((k) => (p.rights[k] ? `${p.rights[k].on ? 'on' : 'off'}${p.rights[k].used ? '*' : ''}` : '-'));
  assert.deepEqual(model.people.map(slots), [
    ['on', 'on*', 'on', 'on*', 'off'],
    ['off', 'off', '-', '-', '-'], // can't see marks: no draw slot
    ['-', '-', '-', 'on', '-'], // a squad watcher: no input, no marks
  ]);
  assert.deepEqual(model.rightsColumns, { gamepad: true, kbm: true, draw: true, rewind: true, clip: true });
  assert.deepEqual(model.waiting.map((w) => [w.id, w.name, w.what]), [
    ['p1', 'Juno', 'Join'], ['pal', 'PAL', 'Gamepad'], ['pal', 'PAL', 'Draw'], ['clip:0:Pell', 'Pell', 'Clip'], ['clip:1:Juno', 'Juno', 'Clip'],
  ]);
  assert.deepEqual(model.stats, { picture: '4K60', upload: '47 Mbps', delay: '4–30 ms' });
  assert.deepEqual(model.draw, { drawing: true, platform: 'windows' });
  assert.deepEqual(model.recording, { on: true, own: false, held: '0:05' });

  const marksOff = indicatorModel({ ...snapshot, coach: { ...snapshot.coach, mode: 'off' } });
  assert.equal(marksOff.rightsColumns.draw, false);
  assert.equal(marksOff.draw, null);
  assert.equal(indicatorModel({ ...snapshot, coach: null }).people[0].rights.draw, null, 'no draw slot without Coach');
});

test('a view without indicator or guests is an empty, non-sharing pill', () => {
  for (const bad of [undefined, null, {}, { engine: { state: 'ready' } }, { guests: 'x', hosting: 3 }]) {
    const model = indicatorModel(bad);
    assert.equal(model.sharing, false);
    assert.deepEqual([model.watching, model.waiting.length, model.stats, model.control], [0, 0, null, null]);
    assert.equal(pillUp(bad), false);
  }
});

test('the change key follows joins, levels, rights, requests, recording and slow streams, not delays', () => {
  const base = view({ guests: [guest('a', { permissions: PAD })] });
  const key = changeKey(indicatorModel(base));
  assert.equal(changeKey(indicatorModel(view({ guests: [guest('a', { permissions: PAD, rtt_ms: 40, stream: { height: 720, fps: 58 } })] }))), key);
  const changes = [
    view({ guests: [guest('a', { permissions: PAD }), guest('b')] }),
    view({ guests: [guest('a', { permissions: KEYS })] }),
    view({ guests: [guest('a', { permissions: { ...PAD, clip: true } })] }),
    view({ guests: [guest('a', { permissions: PAD, request: { permissions: KEYS } })] }),
    view({ guests: [guest('a', { permissions: PAD })], hosting: { recording: { own: true } } }),
    view({ guests: [guest('a', { permissions: PAD, rtt_ms: 400 })] }),
  ];
  for (const changed of changes) assert.notEqual(changeKey(indicatorModel(changed)), key, JSON.stringify(changed.guests));
});

test('mode and show rules', () => {
  const rule = (mode, hide, showViewers, guests = []) => view({ prefs: { indicator: { mode, show_viewers: showViewers } }, indicator: { hide }, guests });
  const modes = [
    [null, 'unsupported', 'off'], [null, 'failed', 'off'], [null, 'supported', 'watching'], [null, 'confirmed', 'watching'],
    ['always', 'unsupported', 'always'], ['bogus', 'confirmed', 'watching'],
  ];
  for (const [mode, hide, want] of modes) assert.equal(effectiveMode(rule(mode, hide, false)), want, `${mode} ${hide}`);
  const one = [guest('a')];
  const pending = [{ id: 'p', state: 'pending' }];
  const cases = [
    // mode, hide, viewers may see it, guests, wanted, up
    [null, 'unsupported', false, one, false, false],
    [null, 'unsupported', true, one, false, false],
    ['watching', 'unsupported', false, one, true, false],
    ['watching', 'unsupported', true, one, true, true],
    ['watching', 'failed', true, [], false, false],
    ['watching', 'supported', false, pending, true, false],
    [null, 'confirmed', false, pending, true, true],
    ['always', 'unsupported', true, [], true, true],
    ['off', 'confirmed', true, one, false, false],
  ];
  for (const [mode, hide, showViewers, guests, want, up] of cases) {
    const snapshot = rule(mode, hide, showViewers, guests);
    assert.deepEqual([wanted(snapshot), pillUp(snapshot)], [want, up], JSON.stringify([mode, hide, showViewers, guests.length]));
  }
  assert.equal(mayShow({ indicator: { hide: 'confirmed' } }), true);
  const stopped = { ...rule('always', 'confirmed', true), hosting: { enabled: false } };
  assert.equal(pillUp(stopped), false, 'not sharing');
});

test('the Live status settings: blocked at Off where the pill can’t be hidden and viewers may not see it', async () => {
  const { liveStatusView } = await import('../../web/shell/indicator-settings.js');
  const cases = [
    // hide, chosen mode, viewers see it → blocked, mode shown, switch line
    ['unsupported', null, false, true, 'off', 'Off'],
    ['unsupported', 'always', false, true, 'off', 'Off'],
    ['failed', null, true, false, 'off', 'In stream'],
    ['failed', 'watching', true, false, 'watching', 'In stream'],
    ['supported', null, false, false, 'watching', 'Not in stream'],
    ['confirmed', 'always', false, false, 'always', 'Not in stream'],
  ];
  for (const [hide, mode, showViewers, blocked, shown, line] of cases) {
    const view = liveStatusView({ indicator: { hide } }, { mode, show_viewers: showViewers });
    assert.deepEqual([view.blocked, view.mode, view.line], [blocked, shown, line], JSON.stringify([hide, mode, showViewers]));
  }
});
