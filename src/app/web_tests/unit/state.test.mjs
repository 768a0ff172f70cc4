// The snapshot's shape and the selectors every view shares, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalize, emptyState, defaultPlayer, classifyJoinInput, advanceRestart, appBlock, engineStatus,
  describeEngine, describeConnection, timeAgo, timeUntil, shortDate, secondsLeft, sortedFriends,
  hostComputer, myOtherComputers, friendsComputers, isLive, engineTarget, signedOutNotice, cleanId,
  deviceIcon, recoveryTone, needsRestart, restartError, dropCount, cloudHas, formatId, RESTART_TIMEOUT_MS,
} from '../../web/shell/state.js';

test('normalize fills every gap and keeps what was sent', () => {
  const state = normalize({ engine: { state: 'ready' } });
  assert.deepEqual(state.engine, { ...emptyState().engine, state: 'ready' });
  for (const key of ['computers', 'guests', 'friends', 'notifications']) assert.deepEqual(state[key], []);
  assert.deepEqual(state.requests, { incoming: [], outgoing: [] });

  const fill = normalize({ prefs: { player: { view: 'fill' } } });
  assert.deepEqual(fill.prefs.player, { ...defaultPlayer(), view: 'fill' });
  assert.deepEqual(fill.prefs.guest_defaults, { gamepad: false, keyboard: false, mouse: false });

  // Wrong types never reach a view.
  const odd = normalize({ guests: { a: 1 }, requests: { incoming: 'x' }, identity: 'bad', extra: 5 });
  assert.deepEqual(odd.guests, []);
  assert.deepEqual(odd.requests.incoming, []);
  assert.equal(odd.identity.cloud, 'offline');
  assert.equal(odd.extra, 5);
  assert.deepEqual(normalize(null), emptyState());

  // No default object is shared between snapshots.
  const a = normalize({});
  a.prefs.player.view = 'fit';
  assert.equal(normalize({}).prefs.player.view, 'auto');
});

test('classifyJoinInput tells ids, links and the rest apart', () => {
  const cases = [
    ['', 'empty', ''], ['   ', 'empty', ''], [null, 'empty', ''],
    [' #1234 ', 'id', '1234'], ['123456789', 'id', '123456789'], ['123', 'unknown', '123'],
    ['1234567890', 'unknown', '1234567890'], ['##1234', 'unknown', '##1234'], ['12a4', 'unknown', '12a4'],
    ['https://app.kestrove.example/j/abc', 'link', 'https://app.kestrove.example/j/abc'],
    ['TALLOWFEN://join/abc', 'link', 'TALLOWFEN://join/abc'], ['http://x.example', 'unknown', 'http://x.example'],
  ];
  for (const [text, kind, value] of cases) assert.deepEqual(classifyJoinInput(text), { kind, value }, String(text));
});

test('advanceRestart confirms only a new engine process', () => {
  const at = 1000;
  const waiting = (from, down = false) => ({ phase: 'waiting', target: 'desktop', from, keys: [], at, down, error: null });
  const ready = (id) => ({ state: 'ready', instance_id: id });
  const away = { state: 'offline', instance_id: null };
  const cases = [
    // [restart, engine, now, outcome, phase left]
    [waiting('a', true), ready('a'), at + 5000, null, 'waiting'],
    [waiting('a'), ready('b'), at + 10, 'confirmed', null],
    [waiting(null, true), ready(null), at + 10, 'confirmed', null],
    [waiting(null), ready('z'), at + 10, 'confirmed', null],
    [waiting(null), ready(null), at + 10, null, 'waiting'],
    [waiting('a'), ready(null), at + 10, null, 'waiting'],
    [waiting('a', true), ready(null), at + 10, 'confirmed', null],
    [waiting('a'), away, at + RESTART_TIMEOUT_MS + 1, 'failed', 'failed'],
    [waiting('a'), ready('a'), at + RESTART_TIMEOUT_MS + 1, 'failed', 'failed'],
    [waiting('a'), ready('a'), at + RESTART_TIMEOUT_MS, null, 'waiting'],
    [{ ...waiting('a'), phase: 'requested' }, ready('b'), at + 10, null, 'requested'],
  ];
  for (const [restart, engine, now, outcome, phase] of cases) {
    const result = advanceRestart(restart, engine, now);
    assert.equal(result.outcome, outcome, JSON.stringify([restart, engine, now]));
    assert.equal(result.restarting?.phase ?? null, phase);
  }
  const gone = advanceRestart(waiting('a'), away, at + RESTART_TIMEOUT_MS + 1).restarting;
  assert.equal(gone.error, 'The engine hasn’t come back. Check that Kestrove is running on this PC, then try again.');
  assert.equal(gone.down, true);
  const same = advanceRestart(waiting('a'), ready('a'), at + RESTART_TIMEOUT_MS + 1).restarting;
  assert.equal(same.error, 'The engine didn’t restart. Try again.');
  // Going away is remembered, and the object is replaced only then.
  const first = waiting('a');
  const marked = advanceRestart(first, away, at + 10).restarting;
  assert.notEqual(marked, first);
  assert.equal(marked.down, true);
  assert.equal(advanceRestart(marked, away, at + 20).restarting, marked);
  assert.deepEqual(advanceRestart(null, away, 0), { restarting: null, outcome: null });
  const failed = { ...waiting('a'), phase: 'failed' };
  assert.equal(advanceRestart(failed, ready('b'), at).restarting, failed);
});

test('appBlock says why a running engine shares nothing', () => {
  const desktop = (lease) => normalize({ engine: { state: 'ready' }, hosting: lease === undefined ? {} : { lease: { state: lease } } });
  const cases = [
    [undefined, null], ['held', null],
    ['waiting', ['lease_linking', 'Linking…', true]], ['connecting', ['lease_linking', 'Linking…', true]],
    ['taken', ['lease_taken', 'Another Kestrove app', false]],
    ['unsupported', ['lease_unsupported', 'Engine update needed', false]],
    ['failed', ['lease_failed', 'Not linked to the engine', false]],
    ['weird', ['lease_failed', 'Not linked to the engine', false]],
  ];
  for (const [lease, want] of cases) {
    const block = appBlock(desktop(lease));
    assert.deepEqual(block && [block.kind, block.reason, block.busy], want, String(lease));
    if (block) assert.equal(block.word, 'Paused');
  }
  assert.equal(appBlock(normalize({ engine: { state: 'offline' }, hosting: { lease: { state: 'taken' } } })), null);

  const web = (hosting, computers = []) => normalize({ engine: { state: 'ready' }, client: { kind: 'web', managed: 'm1' }, hosting, computers });
  assert.equal(appBlock(web({ app_present: true })), null);
  assert.equal(appBlock(web({})), null);
  assert.equal(appBlock(web({ app_present: false })).reason, 'Open Kestrove on that computer');
  assert.equal(appBlock(web({ app_present: false, computer_name: 'Den' })).reason, 'Open Kestrove on Den');
  const named = appBlock(web({ app_present: false, computer_name: 'Den' }, [{ id: 'm1', name: 'Attic', managed: true }]));
  assert.deepEqual(named, { kind: 'app_closed', word: 'Paused', reason: 'Open Kestrove on Attic', busy: false });
});

test('engineStatus and isLive read restart, engine, block and guests in that order', () => {
  const ready = { engine: { state: 'ready' }, hosting: { enabled: true } };
  const guest = { guests: [{ id: 'g', state: 'connected' }] };
  const cases = [
    [ready, { engineRestarting: { phase: 'requested' } }, 'restarting', false],
    [{ ...ready, ...guest }, { engineRestarting: { phase: 'waiting' } }, 'restarting', true],
    [ready, { engineRestarting: { phase: 'failed' } }, 'restart_failed', false],
    [{ engine: { state: 'not_running' } }, {}, 'offline', false],
    [{ ...ready, ...guest, hosting: { enabled: true, lease: { state: 'taken' } } }, {}, 'paused', false],
    [{ ...ready, hosting: { enabled: true, streaming: 2 } }, {}, 'sharing', true],
    [{ ...ready, ...guest }, {}, 'sharing', true],
    [{ ...ready, guests: [{ id: 'g', state: 'pending' }] }, {}, 'ready', false],
    [{ ...guest, engine: { state: 'ready' } }, {}, 'sharing', false],
  ];
  for (const [snapshot, ui, word, live] of cases) {
    const state = normalize(snapshot);
    assert.equal(engineStatus(state, ui), word, JSON.stringify(snapshot));
    assert.equal(isLive(state), live, JSON.stringify(snapshot));
  }
  assert.equal(dropCount(normalize({ ...guest, hosting: { streaming: 3 } })), 3);
  assert.equal(dropCount(normalize(guest)), 1);
});

test('describeEngine words every engine state', () => {
  const check = { label: 'Check again', action: 'retry' };
  const cases = [
    [[{ state: 'ready' }, false, false, true], 'busy', 'Restarting the engine…', 0],
    [[{ state: 'not_installed' }, false, true], 'idle', 'None of your computers hosts yet', 2],
    [[{ state: 'offline', detail: 'Den' }, false, true], 'idle', 'Den is offline', 1],
    [[{ state: 'offline' }, false, true], 'idle', 'Your computer is offline', 1],
    [[{ state: 'checking' }], 'busy', 'Checking this computer…', 0],
    [[{ state: 'ready', version: '2.1' }], 'ok', 'Kestrove engine running', 0],
    [[{ state: 'not_installed' }], 'idle', 'This computer can’t host yet', 1],
    [[{ state: 'not_running' }, true], 'warn', 'Kestrove isn’t running', 2],
    [[{ state: 'not_running', can_start: true }], 'warn', 'Kestrove isn’t running', 2],
    [[{ state: 'not_running' }], 'warn', 'Kestrove isn’t running', 1],
    [[{ state: 'token_unreadable', can_grant: true }], 'warn', 'Kestrove needs your permission', 2],
    [[{ state: 'token_unreadable' }], 'warn', 'Kestrove needs your permission', 1],
    [[{ state: 'token_missing' }], 'warn', 'Update the Kestrove engine', 1],
    [[{ state: 'cert_unreadable' }], 'warn', 'Kestrove’s identity file is missing', 1],
    [[{ state: 'rejected', detail: 'Too old.' }], 'warn', 'The engine turned this app away', 1],
    [[{ state: 'cert_mismatch', port: 47990 }], 'danger', 'Something else answered on Kestrove’s port', 1],
    [[{ state: 'exploded', detail: 'boom' }], 'warn', 'Couldn’t check Kestrove', 1],
    [[{ state: 'not_running' }, false, false, false, { bundled: true }], 'idle', 'Not hosting yet', 1],
    [[{ state: 'not_installed' }, false, false, false, { bundled: true, enabled: true }], 'busy', 'Starting hosting…', 1],
    [[{ state: 'not_running' }, false, false, false, { bundled: true, enabled: true, error: 'No screen.' }], 'warn', 'Couldn’t start hosting', 2],
    [[{ state: 'not_running' }, false, false, false, { bundled: true, unsupported: 'Needs 14.' }], 'idle', 'Hosting needs a newer macOS', 0],
    // Only a bundled Mac host changes the words, and never on the web.
    [[{ state: 'not_running' }, false, false, false, { bundled: false }], 'warn', 'Kestrove isn’t running', 1],
    [[{ state: 'ready' }, false, false, false, { bundled: true }], 'ok', 'Kestrove engine running', 0],
  ];
  for (const [args, tone, title, actions] of cases) {
    const card = describeEngine(...args);
    assert.deepEqual([card.tone, card.title, card.actions.length], [tone, title, actions], JSON.stringify(args));
  }
  assert.equal(describeEngine({ state: 'ready', version: '2.1' }).detail, 'Engine 2.1');
  assert.equal(describeEngine({ state: 'ready' }).detail, '');
  assert.equal(describeEngine({ state: 'rejected', detail: 'Too old.' }).detail, 'Too old. Install the latest Kestrove, then check again.');
  assert.equal(describeEngine({ state: 'rejected' }).detail, 'Install the latest Kestrove, then check again.');
  assert.match(describeEngine({ state: 'cert_mismatch', port: 47990 }).detail, /^Port 47990 answered/);
  assert.equal(describeEngine({ state: 'not_running' }, true).detail, 'The Kestrove service on this PC is stopped.');
  assert.equal(describeEngine({ state: 'not_running', can_start: true }).detail, 'The Kestrove engine on this computer is stopped.');
  assert.deepEqual(describeEngine({ state: 'not_running' }, true).actions, [{ label: 'Start Kestrove', action: 'start_engine', primary: true }, check]);
  assert.deepEqual(describeEngine({ state: 'token_unreadable', can_grant: true }).actions[0], { label: 'Allow access', action: 'grant_access', primary: true });
  assert.deepEqual(describeEngine({ state: 'not_installed' }, false, true).actions[0], { label: 'Get Kestrove', action: 'download', primary: true });
  assert.deepEqual(describeEngine({ state: 'offline' }, false, false, false, { bundled: true }).actions, [check]);
});

test('describeConnection builds the chip line', () => {
  const cases = [
    [{}, 'Connecting…'],
    [{ stream: null, connection: 'bogus' }, 'Connecting…'],
    [{ stream: { width: 1920, height: 1080, fps: 60, codec: 'hevc' }, connection: 'lan', rtt_ms: 3 }, '1920×1080 60 fps · HEVC · direct 3 ms'],
    [{ stream: { width: 1280, height: 720, codec: 'h264' }, connection: 'relay' }, '1280×720 · H.264 · relayed'],
    [{ stream: { codec: 'av1' }, connection: 'tcp', rtt_ms: 0 }, 'AV1 · fallback 0 ms'],
    [{ stream: { codec: 'vp9', shared: true, tier: '720p' }, connection: 'internet' }, 'VP9 · direct · shared 720p'],
    [{ stream: { shared: true } }, 'shared'],
  ];
  for (const [guest, line] of cases) assert.equal(describeConnection(guest), line, JSON.stringify(guest));
});

test('time words', () => {
  const now = Date.UTC(2026, 5, 15, 12) / 1000;
  const ago = [[0, ''], [now - 59, 'just now'], [now - 60, '1 min ago'], [now - 3599, '59 min ago'],
    [now - 3600, '1 h ago'], [now - 86399, '23 h ago'], [now - 86400, '1 d ago'], [now - 6 * 86400, '6 d ago'],
    [now - 7 * 86400, shortDate(now - 7 * 86400, now)]];
  for (const [at, words] of ago) assert.equal(timeAgo(at, now), words, String(now - at));
  const until = [[null, ''], [now - 5, ''], [now, ''], [now + 1, 'in 1 min'], [now + 30, 'in 1 min'],
    [now + 61, 'in 2 min'], [now + 3600, 'in 1 h'], [now + 3601, 'in 2 h']];
  for (const [at, words] of until) assert.equal(timeUntil(at, now), words, String(at && at - now));
  assert.equal(shortDate(Date.UTC(2026, 2, 4, 12) / 1000, now), 'Mar 4');
  assert.equal(shortDate(Date.UTC(2025, 11, 24, 12) / 1000, now), 'Dec 24, 2025');
  assert.deepEqual([secondsLeft(now + 1.2, now), secondsLeft(now - 9, now)], [2, 0]);
});

test('computer and friend lists', () => {
  const state = normalize({
    computers: [
      { id: 'f', name: 'Pal rig', owner: { id: '9', name: 'Pal' }, hosting: true },
      { id: 'g', name: 'Pal laptop', owner: { id: '9', name: 'Pal' }, hosting: false },
      { id: 'o', name: 'Attic' },
      { id: 'm', name: 'Managed', managed: true },
      { id: 't', name: 'Desk', this: true },
    ],
    friends: [{ id: '1', name: 'zed' }, { id: '2', name: 'Bea', online: true }, { id: '3', name: 'amy', hosting: { computer_id: 'f' } }, { id: '4', name: 'Ann', online: true }],
  });
  assert.equal(hostComputer(state).id, 't');
  assert.equal(hostComputer(normalize({ computers: state.computers.filter((c) => !c.this) })).id, 'm');
  assert.equal(hostComputer(normalize({})), null);
  assert.deepEqual(myOtherComputers(state).map((c) => c.id), ['o']);
  assert.deepEqual(friendsComputers(state).map((c) => c.id), ['f']);
  assert.deepEqual(sortedFriends(state).map((f) => f.name), ['amy', 'Ann', 'Bea', 'zed']);
  assert.equal(engineTarget(state), 'desktop');
  assert.equal(engineTarget(normalize({ client: { kind: 'web', managed: 'm' } })), 'web:m');
  assert.equal(engineTarget(normalize({ client: { kind: 'web' } })), 'web:');
});

test('small words: ids, devices, recovery, notices, features, restart keys', () => {
  assert.deepEqual([formatId('123456'), formatId('')], ['#123456', '']);
  for (const [text, id] of [['#123 456', '123456'], [' 123456\n', '123456'], ['12345', ''], ['1234567', ''], ['12a456', '']]) {
    assert.equal(cleanId(text), id, text);
  }
  const devices = [[{ name: 'Ada’s iPhone' }, 'phone'], [{ name: 'Pixel Android' }, 'phone'], [{ name: 'Anything', kind: 'web' }, 'globe'],
    [{ name: 'Firefox on Linux' }, 'globe'], [{ name: 'Firefox on Linux', kind: 'desktop' }, 'computers'],
    [{ name: 'Firefox box' }, 'computers'], [{ name: 'Den PC' }, 'computers'], [null, 'computers']];
  for (const [device, glyph] of devices) assert.equal(deviceIcon(device), glyph, JSON.stringify(device));
  assert.deepEqual([{ remaining: 0 }, { remaining: 3 }, { remaining: 4 }, null].map(recoveryTone), ['none', 'low', 'ok', 'none']);
  const notices = [
    [{ reason: 'device_removed', account: '123456' }, 'Removed from #123456 on another device'],
    [{ reason: 'recovered' }, 'A code for your account signed this one out'],
    [{ reason: 'account_deleted', account: '42' }, '#42 was deleted on another device. Start again with a name.'],
    [{ reason: 'account_deleted' }, 'It was deleted on another device. Start again with a name.'],
    [{ reason: 'unknown' }, 'It’s no longer on your account. Link it again with a code, or use a recovery code.'],
  ];
  for (const [notice, text] of notices) assert.equal(signedOutNotice(notice).text, text);
  assert.equal(signedOutNotice(null), null);
  assert.equal(signedOutNotice({ reason: 'account_deleted' }).icon, 'trash');
  assert.deepEqual([cloudHas({ features: null }, 'x'), cloudHas({ features: ['x'] }, 'x'), cloudHas({ features: [] }, 'x')], [true, true, false]);
  const ui = { engineRestart: new Set(['port']), engineRestarting: { phase: 'failed', error: 'No.' } };
  assert.deepEqual([needsRestart(ui, 'port', 1, 1), needsRestart(ui, 'port', 2, 1), needsRestart(ui, 'port', 2, null), needsRestart(ui, 'fps', 2)], [false, true, true, false]);
  assert.equal(restartError(ui), 'No.');
  assert.equal(restartError({ engineRestarting: { phase: 'waiting', error: 'x' } }), null);
});
