// The Computers view's pure parts: stream readouts, the host card's kind and words, connect
// buttons, card lines and linked sign-ins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  statsLine, compactNow, hostCardModel, connectModel, computerLine, linkedSignIns, sessionModel, statsRows, pictureValue,
  viewOptions, marksModel, inputRows, signInOn,
} from '../../web/shell/computers.js';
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

test('session card title, line and end button by phase', () => {
  const friendPc = { id: 'pc-f', name: 'Den', online: true, hosting: true, owner: { id: '7', name: 'Ostin' } };
  const cases = [
    [{ phase: 'asking', computer_id: 'pc-f', message: 'Waiting for Ostin to accept' }, ['Waiting for Ostin', 'Up to 30 s', 'Cancel']],
    [{ phase: 'asking', computer_id: 'pc-f', message: 'Ostin is away' }, ['Waiting for Ostin', 'Ostin is away', 'Cancel']],
    [{ phase: 'connecting', computer_id: 'pc-f', message: 'Pairing…' }, ['Connecting to Den', 'Pairing…', 'Cancel']],
    [{ phase: 'connecting', name: 'Linked host', message: 'Connecting to Linked host' }, ['Connecting to Linked host', '', 'Cancel']],
    [{ phase: 'playing', computer_id: 'pc-f', mode: 'player', message: 'Connected via LAN', stats: { height: 1440, fps: 119.6, mbps: 38.2 } }, ['Den', 'LAN · 1440p120 · 38 Mbps', 'Disconnect']],
    [{ phase: 'playing', computer_id: 'pc-f', mode: 'player', message: 'Relayed' }, ['Den', 'Relayed', 'Disconnect']],
    [{ phase: 'playing', computer_id: 'pc-f', mode: 'browser', retrying: true, retry: true }, ['Den', 'Trying Kestrove Player…', 'Disconnect']],
    [{ phase: 'playing', computer_id: 'pc-f', mode: 'player', quality_pending: true, message: 'Applying' }, ['Applying quality…', 'Applying', 'Disconnect']],
    [{ phase: 'playing', computer_id: 'pc-f', mode: 'player', quality_error: 'Refused' }, ['Quality change failed', '', 'Disconnect']],
    [{ phase: 'denied', computer_id: 'pc-f', message: 'No' }, ['Ostin said no', '', 'Dismiss']],
    [{ phase: 'timeout', name: 'Attic' }, ['No answer from Attic', '', 'Dismiss']],
    [{ phase: 'failed', message: 'The host went away', again: true }, ['Couldn’t connect', 'The host went away', 'Dismiss']],
    [{ phase: 'restarting', message: 'Hold on' }, ['Connecting', 'Hold on', 'Cancel']],
  ];
  for (const [connect, [title, line, end]] of cases) {
    const m = sessionModel(normalize({ computers: [friendPc], connect }));
    assert.deepEqual([m.title, m.line, m.actions.at(-1).label], [title, line, end], JSON.stringify(connect));
  }
  assert.equal(sessionModel(normalize({})), null);
});

test('session card actions, chips, handshake and rows', () => {
  const s = (connect, keys) => sessionModel(normalize({ identity: { id: '1' }, connect }), keys);
  assert.deepEqual(s({ phase: 'failed', again: true }).actions.map((a) => a.label), ['Try again', 'Dismiss']);
  assert.deepEqual(s({ phase: 'denied', again: true }).actions.map((a) => a.label), ['Ask again', 'Dismiss']);
  assert.deepEqual(s({ phase: 'denied' }).actions.map((a) => a.label), ['Dismiss']);
  const browser = s({ phase: 'playing', mode: 'browser', retry: true, viewer: true, reason: 'no Player', detail: 'Install it' });
  assert.deepEqual(browser.actions.map((a) => [a.label, Boolean(a.disabled)]), [['Show viewer', false], ['Retry in Player', false], ['Disconnect', false]]);
  assert.deepEqual(browser.chips, [{ glyph: 'globe', name: 'Browser · no Player', title: 'Install it' }]);
  assert.equal(browser.titleTip, '');
  assert.equal(s({ phase: 'playing', mode: 'browser', retry: true, retrying: true }).actions[0].label, 'Trying…');
  const classic = s({ phase: 'playing', mode: 'player', player: 'classic', view_only: true, switched: 'no HEVC', view: 'fit', stats_on: true });
  assert.deepEqual(classic.chips.map((c) => c.name), ['Classic player', 'View only']);
  assert.equal(classic.switched, 'Switched to the classic player · no HEVC');
  assert.equal(classic.titleTip, 'Tools · Ctrl+Alt+Shift+T');
  assert.equal(s({ phase: 'playing', mode: 'player' }, ['⌃', '⌥', '⇧', 'T']).titleTip, 'Tools · ⌃⌥⇧T');
  assert.deepEqual(classic.rows, { stats: true, picture: false, view: true, marks: false, inputs: false });
  assert.deepEqual(s({ phase: 'playing', mode: 'player', quality_error: 'x', picture: {}, view: 'fit', marks: {} }).rows,
    { stats: false, picture: true, view: false, marks: false, inputs: false });
  const shakes = [['asking', 'connecting', 1], ['connecting', 'connected', 2], ['timeout', 'failed', 3]];
  for (const [phase, state, step] of shakes) assert.deepEqual([s({ phase }).handshake, s({ phase }).step], [state, step], phase);
  assert.equal(s({ phase: 'playing', quality_pending: true }).handshake, 'connecting');
  assert.equal(s({ phase: 'playing', quality_error: 'x' }).handshake, 'failed');
});

test('stats rows, picture value, view tooltips, marks and my controls', () => {
  assert.deepEqual(statsRows(null), [{ title: 'Reading stats…' }]);
  assert.deepEqual(statsRows({ width: 2560, height: 1440, fps: 60, mbps: 20, rtt_ms: 4.4, target: 'Target 1440p60 · 25 Mbps · your screen · the link' }), [
    { title: 'Now', value: '1440p60 · 20.0 Mbps', tip: '2560×1440' },
    { title: 'Delay', value: '4 ms' },
    { title: 'Target', value: 'Target 1440p60 · 25 Mbps' },
    { title: 'Held by', value: 'your screen · the link' },
  ]);
  assert.deepEqual(statsRows({ width: 1, height: 1, target: 'Automatic' }).at(-1), { title: 'Target', value: 'Automatic' });
  const pictures = [
    [{ resolution: 'auto', rate: 'auto', bitrate_kbps: 0 }, 'Automatic'],
    [{ resolution: '1440', rate: '60', bitrate_kbps: 40000 }, '1440p60 · 40 Mbps'],
    [{ resolution: '2160', rate: '60', bitrate_kbps: 12500 }, '4K · 60 fps · 12.5 Mbps'],
    [{ resolution: 'native', rate: 'native', bitrate_kbps: 0 }, 'Source · Source · Auto'],
    [{ resolution: '1080', rate: 'auto', bitrate_kbps: 0 }, '1080p · Auto · Auto'],
    [{ resolution: 'auto', rate: '144', bitrate_kbps: 0 }, 'Auto · 144 fps · Auto'],
  ];
  for (const [picture, text] of pictures) assert.equal(pictureValue(picture), text, JSON.stringify(picture));
  assert.match(viewOptions({ view_choice: 'auto', view: 'fill' })[0].title, /^Auto · Fill now/);
  assert.match(viewOptions({ view: 'fit' })[0].title, /^Auto · Fit now/);
  assert.match(viewOptions({ view_choice: 'fit', view: 'fit' })[0].title, /^Auto: Fill when/);

  const off = marksModel({ tool: 'off', can_point: false, can_draw: false, session_draws: false });
  assert.deepEqual([off.showPermission, off.showTools, off.permission], [true, false, { label: 'Request access', enabled: true }]);
  assert.deepEqual(off.options.slice(1).map((o) => [o.disabled, o.title]), [[true, 'The host hasn’t let you point'], [true, 'Drawing is off for everyone']]);
  assert.equal(marksModel({ tool: 'off', can_point: true }).showPermission, false);
  assert.deepEqual(marksModel({ tool: 'off', asks_draw: true }).permission, { label: 'Pending', enabled: false });
  const people = ['ana', '', 'Bo', 'Cy', 'Di'].map((name, i) => ({ name, you: i === 0, colour: i === 2 ? 'amber' : null }));
  const on = marksModel({ tool: 'draw', can_point: true, can_draw: true, session_draws: true, needs_absolute_pointer: true, people });
  assert.deepEqual([on.permission, on.more, on.seeing], [{ label: 'Allowed', enabled: false }, 1, '5 seeing marks']);
  assert.deepEqual(on.faces.map((f) => f.letter), ['A', '?', 'B', 'C']);
  assert.equal(on.facesTip, 'ana (you), ?, Bo, Cy, Di');
  assert.equal(on.options[2].title, 'Draw on the picture · Release the mouse first (Ctrl+Alt+Shift+Z)');

  assert.deepEqual(inputRows({ granted: { gamepad: true, keyboard_mouse: true }, off: { keyboard_mouse: true }, host: true }, 'Den'), [
    { input: 'gamepad', title: 'Controller', on: true, line: '', tip: 'Your controller goes to Den · switch off to keep it here' },
    { input: 'keyboard_mouse', title: 'Mouse & keys', on: false, line: 'Off for this session', tip: 'Off · Den ignores it until you switch it back on' },
  ]);
  assert.equal(inputRows({ granted: { gamepad: true }, off: { gamepad: true } }, 'Den')[0].tip, 'Off · It stays on this computer until you switch it back on');
});

test('a sign-in running on one of my computers shows on its card', () => {
  const devices = [{ key: 'k-1', name: 'Attic sign-in', computer_id: 'c-attic' }, { key: 'k-2', name: '', computer_id: 'c-den' }];
  const state = normalize({ identity: { id: '1', setup_done: true }, account_devices: devices });
  assert.deepEqual(signInOn({ id: 'c-attic', owner: null }, state), { key: 'k-1', tip: 'Signed in here · Attic sign-in' });
  assert.deepEqual(signInOn({ id: 'c-den', owner: null }, state), { key: 'k-2', tip: 'Signed in here · this device' });
  assert.equal(signInOn({ id: 'c-attic', owner: { id: '7', name: 'Ostin' } }, state), null, 'never on a friend’s card');
  assert.equal(signInOn({ id: 'c-attic', owner: null }, normalize({ identity: { id: '1', setup_done: false }, account_devices: devices })), null);
});
