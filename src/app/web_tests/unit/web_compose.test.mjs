// The web app's composed snapshot and its pure helpers, as tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accountOverview, composeSnapshot, defaultWebPrefs, engineSection, guestsSection, migratePrefs, pickManaged,
  recoveryAnswer, requestNotifications, viewerParams,
} from '../../web/transport/web-compose.js';

const G1 = 'a'.repeat(32);
const G2 = 'b'.repeat(32);
const G3 = 'c'.repeat(32);
const NOW = 1_800_000_000;

const mine = [
  { id: 'c1', name: 'Den', online: true, hosting: false, url: 'https://cloud.test/c/c1/' },
  { id: 'c2', name: 'Attic', online: true, hosting: true, url: 'https://cloud.test/c/c2/' },
  { id: 'c3', name: 'Laptop', online: false, hosting: false, url: 'https://cloud.test/c/c3/' },
];

function good(guests = [], extra = {}) {
  return {
    ok: true, hosting: { enabled: true, app_present: false }, guests: { guests, instance_id: 'proc-7' },
    config: { version: '1.4.0', platform: 'linux', name: 'Den' }, rev: 3, at: NOW, started: 1, ...extra,
  };
}

function raw(extra = {}) {
  return {
    signedIn: true, account: { id: '482193', name: 'Wren' }, cloud: 'online', version: 'web',
    webUrl: 'https://cloud.test/app', features: ['link_by_id'], computers: { mine, friends: [] }, devices: [],
    rooms: null, friends: null, invites: [], engines: {}, managedPick: 'c1', roomRequests: [], info: [],
    dismissed: new Set(), connect: null, prefs: { ...defaultWebPrefs(), guest_defaults_migrated: true },
    hostingBusy: false, notificationPermission: 'default', accountRev: 2, signedOut: null, linked: [], ...extra,
  };
}

test('pickManaged: the preferred while it exists, else online and hosting, else online, else first', () => {
  const off = [{ id: 'a', online: false }, { id: 'b', online: true }, { id: 'c', online: true, hosting: true }];
  for (const [computers, preferred, want] of [
    [off, 'a', 'a'], [off, 'gone', 'c'], [off, null, 'c'], [off.slice(0, 2), null, 'b'],
    [[{ id: 'a', online: false }, { id: 'z', online: false }], null, 'a'], [[], 'a', null], [null, null, null],
  ]) assert.equal(pickManaged(computers, preferred), want, JSON.stringify([computers, preferred]));
});

test('viewerParams: defaults in order, the limit after goal, and only valid choices', () => {
  for (const [player, want] of [
    [{}, 'goal=balanced&codec=auto&view=fit'],
    [{ bitrate_kbps: 4000 }, 'goal=balanced&quality=fixed&bitrate_kbps=4000&codec=auto&view=fit'],
    [{ goal: 'quality', resolution: '1440', rate: '120', view: 'fill', warp: true, codec: 'av1' },
      'goal=quality&res=1440&rate=120&codec=av1&view=fill&warp=auto'],
    [{ goal: 'nonsense', resolution: '900', rate: '0', view: 'auto', warp: 'yes' }, 'goal=balanced&codec=auto&view=fit'],
    [{ resolution: 'native', rate: 'native' }, 'goal=balanced&res=native&rate=native&codec=auto&view=fit'],
    [{ rate: '75' }, 'goal=balanced&rate=75&codec=auto&view=fit'],
  ]) assert.equal(viewerParams(player), want, JSON.stringify(player));
});

test('migratePrefs: old player fields, the data saver, and the gamepad-only guest default', () => {
  const cases = [
    [null, (r) => assert.equal(r.write, false) || assert.equal(r.prefs.guest_defaults_migrated, true)],
    [{ player: { quality: 'fixed', resolution: '2560x1600', fps: 75, bitrate_kbps: 9000 }, guest_defaults_migrated: true },
      (r) => {
        assert.equal(r.write, true);
        assert.deepEqual([r.prefs.player.resolution, r.prefs.player.rate, r.prefs.player.bitrate_kbps], ['1440', '60', 9000]);
        for (const gone of ['quality', 'fps']) assert.equal(gone in r.prefs.player, false);
      }],
    [{ player: { quality: 'fixed', resolution: '1260', fps: 0 }, guest_defaults_migrated: true },
      (r) => assert.deepEqual([r.prefs.player.resolution, r.prefs.player.rate], ['1080', 'auto'])], // a tie goes lower
    [{ player: { data_saver: true }, guest_defaults_migrated: true },
      (r) => assert.deepEqual([r.prefs.player.resolution, r.prefs.player.rate, r.prefs.player.bitrate_kbps, 'data_saver' in r.prefs.player], ['1080', '30', 4000, false])],
    [{ player: { quality: 'auto', resolution: '1440', bitrate_kbps: 5000, goal: 'quality', goal_chosen: false }, guest_defaults_migrated: true },
      (r) => assert.deepEqual([r.prefs.player.resolution, r.prefs.player.bitrate_kbps, r.prefs.player.goal], ['auto', 0, 'balanced'])],
    [{ player: { warp: 'on' }, guest_defaults_migrated: true }, (r) => assert.equal(r.write, true) || assert.equal(r.prefs.player.warp, false)],
    [{ theme: 'dark', guest_defaults_migrated: true }, (r) => assert.equal(r.write, false) || assert.equal(r.prefs.theme, 'dark')],
    [{ guest_defaults: { gamepad: true, keyboard: false, mouse: false } },
      (r) => assert.equal(r.write, true) || assert.deepEqual(r.prefs.guest_defaults, { gamepad: false, keyboard: false, mouse: false })],
    [{ guest_defaults: { gamepad: true, keyboard: true, mouse: false } },
      (r) => assert.equal(r.write, true) || assert.deepEqual(r.prefs.guest_defaults, { gamepad: true, keyboard: true, mouse: false })],
    [{ guest_defaults: { gamepad: true }, guest_defaults_migrated: true }, (r) => assert.equal(r.prefs.guest_defaults.gamepad, true)],
  ];
  for (const [stored, check] of cases) check(migratePrefs(stored));
  assert.equal(migratePrefs({ player: { view: 'fill' }, guest_defaults_migrated: true }).prefs.player.fullscreen, true);
});

test('engineSection: every state from the cloud list and the poll entry', () => {
  const e = (extra, managed = 'c1') => engineSection(raw(extra), managed);
  assert.equal(e({ signedIn: null }).state, 'checking');
  assert.equal(e({ computers: null }).state, 'checking');
  assert.equal(e({ computers: { mine: [], friends: [] } }, null).state, 'not_installed');
  assert.deepEqual([e({}, 'c3').state, e({}, 'c3').detail], ['offline', 'Laptop']);
  assert.equal(e({}).state, 'checking');
  const ready = e({ engines: { c1: good() } });
  assert.deepEqual([ready.state, ready.version, ready.platform, ready.instance_id, ready.rewind_preview_origin],
    ['ready', '1.4.0', 'linux', 'proc-7', 'https://cloud.test/c/c1/_owner']);
  const failed = (error) => e({ engines: { c1: { ok: false, error, at: NOW, started: 1 } } });
  for (const [error, state, detail] of [
    [{ status: 0, code: 'offline', message: '' }, 'offline', 'Den'], [{ status: 503, code: null, message: 'x' }, 'offline', 'Den'],
    [{ status: 404, code: null, message: 'nope' }, 'token_missing', null], [{ status: 404, code: 'not_found', message: 'Gone' }, 'error', 'Gone'],
    [{ status: 401, code: null, message: 'Bad ticket' }, 'rejected', 'Bad ticket'], [{ status: 403, message: 'No' }, 'rejected', 'No'],
    [{ status: 500, message: 'Broke' }, 'error', 'Broke'],
  ]) assert.deepEqual([failed(error).state, failed(error).detail], [state, detail], JSON.stringify(error));
});

test('guestsSection: pending and admitted only, old role words, coach and stream reduced', () => {
  const guests = guestsSection({ guests: [
    { id: G1, state: 'admitted', name: '  ', cloud_id: '731004', role: 'keyboard_mouse', connection: { kind: 'relay' }, transport: 'udp',
      request: { permissions: { gamepad: true }, since: NOW - 2 }, stream: { width: 1920, height: 1080, fps: 60, shared: 1 }, invite_id: '' },
    { id: G2, state: 'pending', name: 'Juno', permissions: { gamepad: true, point: true, draw: false }, coach: { sees: true, colour: -1 }, rewind: { look_back: true } },
    { id: G3, state: 'ended', name: 'Gone' },
    { id: 'd'.repeat(32), state: 'admitted', role: 'controller', permissions: undefined, connection: { type: 'direct' } },
  ] });
  assert.deepEqual(guests.map((g) => [g.id, g.state, g.name]), [[G1, 'connected', 'Guest'], [G2, 'pending', 'Juno'], ['d'.repeat(32), 'connected', 'Guest']]);
  const [first, second, third] = guests;
  assert.deepEqual(first.permissions, { gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false });
  assert.deepEqual([first.friend_id, first.connection, first.intent, first.activity, first.invite_id, first.coach], ['731004', 'relay', 'join', 'idle', null, null]);
  assert.deepEqual(first.request, { permissions: { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: false }, since: NOW - 2 });
  assert.equal(first.stream.shared, true);
  assert.equal(second.request, null);
  assert.deepEqual(second.coach, { point_draw: false, sees: true, asks_draw: false, colour: null }); // a partial old grant gains no ink
  assert.deepEqual(second.rewind, { look_back: true });
  assert.deepEqual([third.permissions.gamepad, third.permissions.keyboard_as_controller, third.connection], [true, true, 'direct']);
  assert.deepEqual(guestsSection(null), []);
});

test('requestNotifications: pending guests, control requests, other watched computers and room requests', () => {
  const notes = requestNotifications(raw({
    engines: {
      c1: good([{ id: G1, state: 'pending', name: 'Juno', cloud_id: '731004', since: NOW - 10 },
        { id: G2, state: 'admitted', name: 'Pell', request: { permissions: { keyboard: true }, since: NOW - 1 } }]),
      c2: good([{ id: G3, state: 'pending', name: 'Ostin' }]),
      c3: { ok: false, error: { status: 503 } },
    },
    roomRequests: [
      { room: { id: 'r1', name: 'Board night' }, guest: { id: 'g-room', name: 'Vale', account_id: '550120' }, at: NOW - 60 },
      { room: { id: 'r1', name: 'Board night' }, guest: { id: 'g-old', name: 'Old' }, at: NOW - 121 },
    ],
  }), 'c1', NOW);
  assert.deepEqual(notes.map((n) => [n.id, n.kind, n.computer_name ?? null, n.expires_at ?? null]), [
    [`cr-${G1}`, 'connection_request', null, NOW + 20],
    [`cq-${G2}-${NOW - 1}`, 'control_request', null, null],
    [`cr-${G3}`, 'connection_request', 'Attic', NOW + 30],
    ['rr-g-room', 'connection_request', 'Board night', NOW + 60],
  ]);
  assert.deepEqual([notes[0].friend_id, notes[0].intent, notes[3].friend_id, notes[3].room_id], ['731004', 'join', '550120', 'r1']);
});

test('composeSnapshot: identity, hosting, computers, friends, notifications and prefs', () => {
  const snapshot = composeSnapshot(raw({
    computers: {
      mine,
      friends: [
        { id: 'f1', name: 'Rig', online: true, hosting: true, owner: { id: '731004', name: 'Ostin' }, game: 'Moss Harbour', url: 'https://cloud.test/c/f1/' },
        { id: 'f2', name: 'Idle', online: true, hosting: false, owner: { id: '204417', name: 'Pell' } },
      ],
    },
    rooms: { mine: [], friends: [{ id: 'r9', name: 'Board night', owner: { id: '204417', name: 'Pell' }, url: 'https://cloud.test/r/r9', host_online: false }] },
    friends: {
      friends: [
        { id: '731004', name: 'Ostin', online: true, since: 5, permissions: { gamepad: true, skip_approval: true, point: true, draw: true } },
        { id: '204417', name: 'Pell', online: false, permissions: { point_draw: false } },
      ],
      incoming: [{ id: 'q1', from: { id: '550120', name: 'Juno' }, created_at: NOW - 5 }], outgoing: [],
    },
    invites: [{ id: 'i1', from: { id: '731004', name: 'Ostin' }, computer: { id: 'f1' }, expires_at: NOW + 60 }, { id: 'i2', expires_at: NOW - 1 }],
    info: [{ id: 'i-1', text: 'Saved', tone: 'ok', at: NOW }],
    linked: [{ key: 'k1', name: 'Phone', at: NOW }],
    dismissed: new Set(['dl-k1']),
    devices: [{ public_key: 'k1', name: '', kind: 'web', computer_id: 7 }],
    engines: { c1: good([{ id: G1, state: 'admitted', transport: 'udp' }, { id: G2, state: 'admitted', transport: 'pending' }]) },
  }), NOW);
  assert.deepEqual(snapshot.identity, {
    setup_done: true, name: 'Wren', id: '482193', suggested_name: '', device_name: null, cloud: 'online', version: 'web',
    web_url: 'https://cloud.test/app', account_rev: 2, signed_out: null, features: ['link_by_id'],
  });
  assert.deepEqual([snapshot.hosting.enabled, snapshot.hosting.streaming, snapshot.hosting.computer_name, snapshot.hosting.app_present], [true, 1, 'Den', false]);
  assert.deepEqual(snapshot.computers.map((c) => [c.id, c.managed, c.hosting, c.backend, c.online]), [
    ['c1', true, false, 'engine', true], ['c2', false, true, 'engine', true], ['c3', false, false, 'engine', false],
    ['f1', false, true, 'engine', true], ['room:r9', false, true, 'browser', false],
  ]);
  assert.deepEqual([snapshot.computers[3].access, snapshot.computers[4].max_viewers, snapshot.computers[4].viewers], ['asks', 4, 0]);
  assert.deepEqual(snapshot.friends.map((f) => [f.id, f.hosting, f.auto_approve, f.coach.point_draw]), [
    ['731004', { computer_id: 'f1', computer_name: 'Rig', title: 'Moss Harbour' }, true, true], ['204417', 'room:r9', false, false],
  ]);
  assert.deepEqual(snapshot.notifications.map((n) => n.id), ['fr-q1', 'inv-i1', 'i-1']);
  assert.deepEqual(snapshot.requests.incoming, [{ id: 'q1', from: { id: '550120', name: 'Juno' }, since: NOW - 5 }]);
  assert.deepEqual(snapshot.account_devices, [{ key: 'k1', name: 'Device', current: false, kind: 'web', added_at: null, cooling_off_until: null, computer_id: null }]);
  assert.deepEqual([snapshot.guests.length, snapshot.guests_rev], [2, 3]);
  assert.equal('guest_defaults_migrated' in snapshot.prefs, false);
  assert.deepEqual([snapshot.prefs.autostart, snapshot.prefs.player_installed, snapshot.prefs.player.view], [false, false, 'fit']);
  assert.deepEqual(snapshot.client, { kind: 'web', managed: 'c1', notifications: 'default', download_url: '/download' });
  const signedOut = composeSnapshot(raw({ signedIn: false, computers: null }), NOW);
  assert.deepEqual([signedOut.identity.setup_done, signedOut.engine.state, signedOut.guests], [false, 'checking', []]);
});

test('accountOverview and recoveryAnswer: defaults for missing names and lists', () => {
  const overview = accountOverview(
    { devices: [{ public_key: 'k1', kind: 'web', current: true, sessions: 2 }, { key: 'k2', name: 'Desk', kind: 'desktop', confirmed_by: 'x' }] },
    { sessions: [{ id: 's1', device_key: 'k1', current: true }] },
    { remaining: 7, total: 10, generated_at: 9 });
  assert.deepEqual(overview.devices.map((d) => [d.key, d.name, d.kind, d.sessions, d.confirmed_by]), [['k1', 'Device', 'web', 2, null], ['k2', 'Desk', 'app', 0, null]]);
  assert.deepEqual(overview.sessions[0], { id: 's1', device_key: 'k1', device_name: 'Device', kind: null, created_at: null, last_used_at: null, expires_at: null, current: true });
  assert.deepEqual(overview.recovery, { remaining: 7, total: 10, generated_at: 9 });
  assert.deepEqual(recoveryAnswer({ recovery_codes_left: 9 }), {
    recovery_codes_left: 9, removed_devices: [], recent_friends: [], recent_computers: [], approval_reset: [], cancelled_invites: [],
  });
  const full = recoveryAnswer({
    removed_devices: [{ key: 'k9' }], cancelled_invites: [{ id: 'v1', to: { id: '1', name: 'A' }, room: { name: 'Den room' } }, { id: 'v2', to: { id: '2', name: 'B' } }],
  });
  assert.deepEqual(full.removed_devices, [{ key: 'k9', name: 'Device' }]);
  assert.deepEqual(full.cancelled_invites.map((i) => i.place), ['Den room', null]);
});
