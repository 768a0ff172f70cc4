// What people hear, in words: program names, the short and long sound lines, the
// microphone and the virtual screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  appName, describeApps, exceptLabel, shortSound, shareSoundHint, describeAudio, describeMic, describeMicDevice, describeVirtualDisplay,
} from '../../web/shell/settings.js';

test('program names: our own, file names without .exe, lists with a count', () => {
  assert.deepEqual([appName('tallowfen-app.exe'), appName('TALLOWFEN'), appName('voicechat.exe'), appName('Game.EXE')],
    ['Kestrove', 'Kestrove', 'Voicechat', 'Game']);
  assert.equal(describeApps(['Voice.exe', 'browser.exe', 'game.exe']), 'Voice, Browser +1');
  assert.equal(describeApps(['tallowfen.exe', 'tallowfen-app.exe', 'a.exe']), 'Kestrove, A');
  assert.equal(describeApps([]), 'None');
  assert.equal(describeApps(['a.exe', 'b.exe', 'c.exe'], 3), 'A, B, C');
  assert.deepEqual([exceptLabel({ exclude: ['voicechat.exe'] }), exceptLabel({ exclude: [] })], ['Everything except Voicechat', 'Everything']);
});

test('short and long sound lines, from the engine sentence or the choice', () => {
  const cases = [
    [{ now: 'All audio except voicechat.exe, notes.exe' }, 'Sound: all but Voicechat, Notes', 'All but Voicechat, Notes'],
    [{ now: 'All audio (screen shared)' }, 'Sound: all', 'All'],
    [{ now: 'Only lanterndrift.exe and what it starts' }, 'Sound: Lanterndrift and what it starts', 'Lanterndrift and what it starts'],
    [{ now: 'Silence: nothing picked' }, 'Sound: none', 'None'],
    [{ source: 'auto' }, 'Sound: automatic', 'Window → its app · Screen → system sound'],
    [{ source: 'system' }, 'Sound: all', 'Everything · voice chat too'],
    [{ source: 'exclude', exclude: ['voicechat.exe'] }, 'Sound: all but Voicechat', 'Everything except Voicechat'],
    [{ source: 'exclude', exclude: [] }, 'Sound: all', 'Everything'],
    [{ source: 'app', app: 'game.exe' }, 'Sound: Game', 'Only Game'],
    [{ source: 'app', app: '' }, 'Sound: none', 'No app picked'],
  ];
  for (const [audio, short, hint] of cases) {
    assert.equal(shortSound(audio), short, JSON.stringify(audio));
    assert.equal(shareSoundHint(audio), hint, JSON.stringify(audio));
  }
  assert.equal(describeAudio(null), '');
  assert.equal(describeAudio({ supported: false, now: 'All audio' }), 'This PC can only send all of its sound. Single apps need Windows 11.');
  assert.equal(describeAudio({ supported: true, source: 'app', app: '' }), 'Pick the app friends should hear.');
  assert.equal(describeAudio({ supported: true, source: 'system', now: 'All audio' }), 'Sound: all');
  assert.equal(describeAudio({ supported: true, source: 'auto' }), '');
});

test('microphone and virtual screen lines', () => {
  assert.deepEqual([
    describeMic({ enabled: false, problem: 'x' }), describeMic({ enabled: true, problem: 'No virtual cable found' }),
    describeMic({ enabled: true, speaking: ['Wren', 'Ostin'] }), describeMic({ enabled: true, speaking: [] }),
  ], ['Off', 'Not heard · No virtual cable found', 'Wren, Ostin talking', 'Ready · waiting for your voice']);
  assert.equal(describeMicDevice({ record_device: 'Cable Output' }), 'Cable Output');
  const on = { width: 2560, height: 1440, refresh_hz: 59.9401, hdr: true, for_owner: true, client_name: 'Tablet' };
  assert.equal(describeVirtualDisplay({ active: on }), 'On now: 2560×1440 · 59.94 Hz · HDR for Tablet');
  assert.equal(describeVirtualDisplay({ active: { ...on, hdr: false, for_owner: false, refresh_hz: 60 } }), 'On now: 2560×1440 · 60 Hz (no screen was on)');
  assert.equal(describeVirtualDisplay({ active: { ...on, client_name: '' } }), 'On now: 2560×1440 · 59.94 Hz · HDR');
  assert.equal(describeVirtualDisplay({ active: null, last_error: 'driver busy', drivers: [] }), 'Couldn’t add a screen: driver busy');
  assert.match(describeVirtualDisplay({ active: null, drivers: [] }), /^Needs a virtual display driver/);
  assert.equal(describeVirtualDisplay({ active: null, drivers: [{ label: 'Kestrove virtual screen' }, { label: 'Other' }] }), 'Ready · Kestrove virtual screen');
});
