// A simulated app bridge, so the page runs in a plain browser against an in-memory world. It
// installs itself only where neither the app's bridge nor the cloud's web app is: inside the
// app and on /app pages this module does nothing. Query parameters pick the starting scene and
// rehearse edge behaviour (see SCENES and createMock).

import { clipCommands, clipsRoute, clipsWorld } from './mock-clips.js';
import { coachRoute, indicatorCommands, indicatorWorld, pillScene } from './mock-indicator.js';
import { hostEngine, hostRoute } from './mock-host.js';
import { mirror, rewindEngine, rewindRoute } from './mock-rewind.js';
import { linkCommands, linkWorld } from './mock-link.js';
import { marksScene } from './mock-coach.js';
import { applyReach, peopleCommands, peopleEngine, peopleRoute, peopleScene } from './mock-people.js';
import { squadCommands, squadWorld, togetherScene } from './mock-squad.js';

const DEFAULT_LATENCY_MS = 250;

function appPath(pathname) {
  return pathname === '/app' || pathname.startsWith('/app/');
}

function now() {
  return Math.floor(Date.now() / 1000);
}

function baseWorld() {
  return {
    identity: {
      setup_done: true, name: 'Wren', id: '482193', suggested_name: 'wren', device_name: 'Wren’s desk',
      cloud: 'online', version: '0.9.0', web_url: 'https://app.kestrove.example', account_rev: 1,
      signed_out: null, features: ['link_by_id', 'recovery_codes'],
    },
    engine: {
      state: 'ready', version: '0.9.0', port: 47989, path: null, detail: null, can_start: false,
      can_grant: false, platform: 'linux', api_origin: null, instance_id: 'mock-1',
    },
    hosting: {
      enabled: true, busy: false, computer_name: 'Wren’s desk', streaming: 0, update_required: false,
      lease: { state: 'held' }, enroll_wait_until: null, now_playing: null, show_playing: true,
      recording: null,
    },
    computers: [
      { id: 'c-desk', name: 'Wren’s desk', this: true, online: true, hosting: true, owner: null, sharing: 'screen', backend: 'engine' },
      { id: 'c-attic', name: 'Attic box', this: false, online: true, hosting: true, owner: null, title: 'Lantern Drift', backend: 'engine' },
      { id: 'c-laptop', name: 'Travel laptop', this: false, online: false, hosting: false, owner: null, backend: 'engine' },
      { id: 'c-ostin', name: 'Ostin’s rig', this: false, online: true, hosting: true, owner: { id: '731004', name: 'Ostin' }, title: 'Moss Harbour', backend: 'engine' },
    ],
    guests: [],
    guests_rev: 0,
    friends: [
      { id: '731004', name: 'Ostin', online: true, hosting: { computer_id: 'c-ostin', computer_name: 'Ostin’s rig', title: 'Moss Harbour' }, defaults: { gamepad: true, keyboard: false, mouse: false }, auto_approve: false, watch_without_approval: false, clip_without_approval: false, since: 1760000000 },
      { id: '204417', name: 'Pell', online: false, hosting: null, defaults: { gamepad: false, keyboard: false, mouse: false }, auto_approve: true, watch_without_approval: false, clip_without_approval: false, since: 1761000000 },
    ],
    requests: { incoming: [{ id: 'r-1', from: { id: '550120', name: 'Juno' }, since: now() - 600 }], outgoing: [] },
    notifications: [{ id: 'n-fr-1', kind: 'friend_request', request_id: 'r-1', from: { id: '550120', name: 'Juno' } }],
    account_devices: [{ key: 'dk-desk', name: 'Wren’s desk', kind: 'desktop', current: true, computer_id: 'c-desk', cooling_off_until: null }],
    connect: null,
    prefs: { theme: 'system' },
    client: { kind: 'desktop', managed: null, notifications: null, download_url: null },
    mac_host: null,
    window: { mode: 'native', maximized: false, fullscreen: false },
  };
}

// Starting states; each adjusts the default world.
export const SCENES = {
  default: () => {},
  welcome: (world) => {
    Object.assign(world.identity, { setup_done: false, name: '', id: '', account_rev: 0 });
    world.friends = [];
    world.requests = { incoming: [], outgoing: [] };
    world.notifications = [];
    world.computers = world.computers.filter((computer) => computer.this);
  },
  signed_out: (world) => {
    SCENES.welcome(world);
    world.identity.signed_out = { reason: 'device_removed', at: now() - 30, account: '482193' };
  },
  offline: (world) => {
    world.identity.cloud = 'offline';
    Object.assign(world.engine, { state: 'not_running', version: null, instance_id: null });
  },
  guests: (world) => {
    world.guests = [
      { id: 'g-1', name: 'Ostin', state: 'connected', friend_id: '731004', permissions: { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: false }, activity: 'idle', rtt_ms: 4, connection: 'lan', intent: 'join', stream: { width: 1920, height: 1080, fps: 60, codec: 'hevc' } },
      { id: 'g-2', name: 'Juno', state: 'pending', invite_id: 'inv-9', permissions: {}, activity: 'idle', intent: 'join' },
    ];
    world.hosting.streaming = 1;
  },
  playing: (world) => {
    world.connect = playingSession(world.computers.find((c) => c.id === 'c-attic'));
  },
  people: (world) => peopleScene(world),
  marks: (world) => marksScene(world),
  together: (world) => togetherScene(world),
};

// A Kestrove Player session with every row the session card can show.
function playingSession(computer) {
  return {
    computer_id: computer.id, name: computer.name, entry: 'computer', phase: 'playing', message: 'Connected via LAN',
    mode: 'player', player: 'kestrove', reason: null, detail: null, retry: false, retrying: false, again: false,
    view: 'fit', view_choice: 'auto', view_only: false, stats_on: false, stats: null,
    marks: { available: true, tool: 'off', can_point: true, can_draw: true, session_draws: true, asks_draw: false, needs_absolute_pointer: false, people: [{ id: 'me', name: 'Wren', colour: 'teal', kind: 'guest', you: true }, { id: 'h', name: 'Attic', colour: null, kind: 'host', you: false }] },
    inputs: { granted: { gamepad: true, keyboard_mouse: true }, off: {}, host: true },
    picture: { resolution: 'auto', rate: 'auto', bitrate_kbps: 0, now: '2560×1440 · 120 fps · 38 Mbps · HEVC', limited: null, options: {} },
    quality_pending: false, quality_error: null, switched: null,
  };
}

// Commands that change nothing, so no snapshot follows them.
export const READ_ONLY = new Set([
  'shell_state', 'host_status', 'take_pending_link', 'identity_copy_id', 'open_url', 'window_state',
  'window_minimize', 'window_close', 'window_start_drag', 'join_prepare', 'indicator_state',
  'indicator_layout', 'indicator_drag', 'clip_folder_default', 'clip_folder_choose', 'clip_reveal',
  'player_clip_read',
]);

// Whether a command may have changed the world, so a snapshot follows it.
function changes(command, args) {
  if (READ_ONLY.has(command)) return false;
  return command !== 'engine_call' || String(args?.method ?? '').toUpperCase() !== 'GET';
}

function snapshot(world) {
  const { window: _window, ...state } = world;
  return JSON.parse(JSON.stringify(state));
}

function fail(text) {
  throw text;
}

function nextRev(world) {
  if (typeof world.guests_rev !== 'number') return null;
  world.guests_rev += 1;
  return world.guests_rev;
}

function playingOf(world) {
  return world.connect && world.connect.phase === 'playing' ? world.connect : fail('You’re not playing right now.');
}

function guestOf(world, id) {
  return world.guests.find((guest) => guest.id === id) || fail('That guest has left.');
}

function commandsFor(world, params, state) {
  const accountFails = params.get('account') === 'fail';
  return {
    ...clipCommands(state.clips, world),
    ...indicatorCommands(world, state.coach),
    engine_call: (args) => (params.get('engine') === '1' ? forwardRestartAware(args, state) : engineCall(world, state, args)),
    shell_state: () => snapshot(world),
    // client=web: the commands that only the web transport has.
    ...(world.client.kind === 'web' ? webCommands(world, params) : {}),
    host_status: () => ({ ...world.engine }),
    take_pending_link: () => {
      const link = state.pendingLink;
      state.pendingLink = null;
      return link;
    },
    prefs_set: ({ prefs } = {}) => {
      if (!prefs || typeof prefs !== 'object' || Array.isArray(prefs)) fail('Preferences must be an object.');
      world.prefs = { ...world.prefs, ...prefs };
      return { ...world.prefs };
    },
    identity_copy_id: () => (world.identity.id ? null : fail('Sign in first to get a Kestrove ID.')),
    identity_set_name: ({ name } = {}) => {
      const trimmed = String(name ?? '').trim();
      if (!trimmed || trimmed.length > 32) fail('Names have 1 to 32 characters.');
      if (accountFails) fail('Kestrove Cloud is unreachable. Check your connection.');
      const creating = !world.identity.id;
      Object.assign(world.identity, { name: trimmed, setup_done: true, signed_out: null });
      if (!creating) return null;
      world.identity.id = String(100000 + Math.floor(Math.random() * 900000));
      return { recovery_codes: Array.from({ length: 10 }, (_, i) => `MOCK-C0DE-${String(i).padStart(4, '0')}`) };
    },
    recovery_sign_in: ({ account, code } = {}) => {
      const id = String(account ?? '').replace(/[#\s]/g, '');
      const cleaned = String(code ?? '').replace(/[\s-]/g, '');
      if (accountFails || !/^\d{6}$/.test(id) || cleaned.length !== 12) fail('That recovery code didn’t work.');
      Object.assign(world.identity, { id, name: world.identity.name || 'Wren', setup_done: true, signed_out: null });
      // recovered=changes: a recovery that removed devices and finds recent changes to check.
      if (params.get('recovered') !== 'changes') {
        return { recovery_codes_left: 9, removed_devices: [], recent_friends: [], recent_computers: [], approval_reset: [], cancelled_invites: [] };
      }
      const t = Math.floor(Date.now() / 1000);
      return {
        recovery_codes_left: 2,
        removed_devices: [{ key: 'dk-old', name: 'Wren’s old laptop' }],
        recent_friends: [
          { id: '731004', name: 'Ostin', since: t - 40 * 86400, permissions: null, permissions_changed_at: t - 2 * 3600 },
          { id: '550120', name: 'Juno', since: t - 3 * 3600, permissions: null, permissions_changed_at: null },
        ],
        recent_computers: [{ id: 'c-attic', name: 'Attic box', enrolled_at: t - 5 * 3600 }],
        approval_reset: [{ id: '204417', name: 'Pell' }],
        cancelled_invites: [{ id: 'iv-1', to: { id: '731004', name: 'Ostin' }, place: 'Wren’s desk' }, { id: 'iv-2', to: { id: '204417', name: 'Pell' }, place: null }],
      };
    },
    open_url: ({ url } = {}) => (/^https:\/\//.test(String(url)) ? null : fail('Only https addresses open.')),
    window_state: () => ({ ...world.window }),
    window_minimize: () => null,
    window_close: () => null,
    window_start_drag: () => null,
    window_toggle_maximize: () => {
      world.window.maximized = !world.window.maximized;
      return world.window.maximized;
    },
    host_retry: () => null,
    host_fix: ({ action } = {}) => {
      if (action !== 'start_engine' && action !== 'grant_access') fail(`Unknown fix ${action}.`);
      Object.assign(world.engine, { state: 'ready', version: '0.9.0', instance_id: `mock-${nextInstance(state)}` });
      return null;
    },
    mac_host_set: ({ enabled } = {}) => {
      const mac = world.mac_host || fail('Hosting this computer from the app is only for Macs.');
      if (!mac.bundled) fail('This copy has no engine inside. Install the full Kestrove app.');
      if (mac.unsupported) fail(mac.unsupported);
      Object.assign(mac, { enabled: Boolean(enabled), running: Boolean(enabled), error: null });
      if (enabled) Object.assign(world.engine, { state: 'ready', version: '0.9.0', instance_id: `mock-${nextInstance(state)}` });
      else Object.assign(world.engine, { state: 'not_running', version: null, instance_id: null });
      return null;
    },
    hosting_set: ({ enabled } = {}) => {
      world.hosting.enabled = Boolean(enabled);
      if (!enabled) {
        world.guests = [];
        world.hosting.streaming = 0;
      }
      return null;
    },
    computers_reload: () => null,
    device_revoke: ({ key } = {}) => {
      const device = world.account_devices.find((d) => d.key === key) || fail('That device is already signed out.');
      if (device.current) fail('Sign out of this device from its own account settings.');
      world.account_devices = world.account_devices.filter((d) => d !== device);
      return null;
    },
    computer_connect: ({ computerId } = {}) => {
      const computer = world.computers.find((c) => c.id === computerId) || fail('That computer is gone.');
      if (computer.this) fail("That's the computer you're on.");
      if (world.connect && ['asking', 'connecting', 'playing'].includes(world.connect.phase)) fail("You're already playing. Disconnect first.");
      world.connect = { computer_id: computer.id, name: computer.name, entry: 'computer', phase: computer.owner ? 'asking' : 'connecting', message: null, mode: null };
      return null;
    },
    connect_cancel: () => {
      world.connect = null;
      return null;
    },
    connect_dismiss: () => {
      world.connect = null;
      return null;
    },
    connect_again: () => {
      const session = world.connect;
      if (!session || !session.again || !['denied', 'timeout', 'failed'].includes(session.phase)) fail('There is nothing to ask again.');
      Object.assign(session, { phase: 'asking', message: null, again: false });
      return null;
    },
    connect_retry_player: () => {
      const session = playingOf(world);
      if (session.mode !== 'browser' || !session.retry) fail('Kestrove Player can’t take this session.');
      session.retrying = true;
      return null;
    },
    connect_stats: ({ on } = {}) => {
      const session = playingOf(world);
      session.stats_on = Boolean(on);
      session.stats = on ? { width: 2560, height: 1440, fps: 119.6, mbps: 38.2, rtt_ms: 3.4, target: 'Target 1440p120 · 40 Mbps · your screen' } : null;
      return null;
    },
    connect_set_view: ({ view } = {}) => {
      const session = playingOf(world);
      if (!['auto', 'fit', 'fill'].includes(view)) fail(`Unknown view ${view}.`);
      Object.assign(session, { view_choice: view, view: view === 'auto' ? 'fit' : view });
      return null;
    },
    connect_set_picture: ({ picture } = {}) => {
      const session = playingOf(world);
      if (!picture || typeof picture !== 'object') fail('Pick a picture first.');
      session.picture = { ...session.picture, ...picture };
      return null;
    },
    connect_marks: ({ action } = {}) => {
      const marks = playingOf(world).marks || fail('Update Kestrove Player to use marks.');
      if (action === 'ask') marks.asks_draw = true;
      else if (action === 'off' || (action === 'point' && marks.can_point) || (action === 'draw' && marks.can_draw)) marks.tool = action;
      else if (action !== 'clear') fail('The host hasn’t let you do that.');
      return null;
    },
    connect_inputs: ({ input, on } = {}) => {
      const inputs = playingOf(world).inputs || fail('Update your Player to switch your controls.');
      if (!inputs.granted[input]) fail('The host hasn’t given you that.');
      inputs.off = { ...inputs.off, [input]: !on };
      return null;
    },
    join_id: ({ id } = {}) => {
      const friend = world.friends.find((f) => f.id === String(id)) || fail('That ID is not a friend of yours.');
      if (!friend.hosting) fail(`${friend.name} is not hosting right now.`);
      world.connect = { computer_id: friend.hosting.computer_id, name: friend.hosting.computer_name, entry: 'id', phase: 'asking' };
      return null;
    },
    join_prepare: ({ link } = {}) => {
      let url;
      try {
        url = new URL(String(link));
      } catch {
        fail('That isn’t a Kestrove link.');
      }
      const pin = url.searchParams.get('pin');
      return { id: `plan-${++state.plans}`, host: url.hostname || 'host', mode: 'public', pin_state: pin === 'changed' || pin === 'known' ? pin : null, fingerprint: 'AB:CD:EF:01:23:45:67:89' };
    },
    join_confirm: ({ id } = {}) => {
      if (!String(id ?? '').startsWith('plan-')) fail('That link expired. Paste it again.');
      world.connect = { computer_id: null, name: 'Linked host', entry: 'link', phase: 'connecting' };
      return null;
    },
    join_cancel: () => null,
    invite_join: ({ inviteId } = {}) => {
      world.notifications = world.notifications.filter((n) => n.invite_id !== inviteId);
      world.connect = { computer_id: null, name: 'Invite', entry: 'invite', phase: 'connecting' };
      return null;
    },
    invite_dismiss: ({ inviteId } = {}) => {
      world.notifications = world.notifications.filter((n) => n.id !== `inv-${inviteId}`);
      return null;
    },
    notification_dismiss: ({ id } = {}) => {
      world.notifications = world.notifications.filter((n) => n.id !== id);
      return null;
    },
    friend_request_accept: ({ requestId } = {}) => {
      const request = world.requests.incoming.find((r) => r.id === requestId) || fail('That request is gone.');
      world.requests.incoming = world.requests.incoming.filter((r) => r !== request);
      world.notifications = world.notifications.filter((n) => n.request_id !== requestId);
      world.friends.push({ id: request.from.id, name: request.from.name, online: true, hosting: null, defaults: { gamepad: false, keyboard: false, mouse: false }, auto_approve: false, since: now() });
      return null;
    },
    friend_request_decline: ({ requestId } = {}) => {
      world.requests.incoming = world.requests.incoming.filter((r) => r.id !== requestId);
      world.notifications = world.notifications.filter((n) => n.request_id !== requestId);
      return null;
    },
    watch_always: ({ friendId } = {}) => {
      const friend = world.friends.find((f) => f.id === String(friendId)) || fail('That isn’t a friend of yours.');
      friend.watch_without_approval = true;
      return null;
    },
    guest_answer: ({ guestId, accept } = {}) => {
      const guest = guestOf(world, guestId);
      if (accept) guest.state = 'connected';
      else world.guests = world.guests.filter((g) => g !== guest);
      world.notifications = world.notifications.filter((n) => n.id !== `cr-${guestId}`);
      return { demoted: [], rev: nextRev(world) };
    },
    guest_set_permissions: ({ guestId, permissions } = {}) => {
      guestOf(world, guestId).permissions = { ...permissions };
      return { demoted: [], rev: nextRev(world) };
    },
    guest_answer_control: ({ guestId } = {}) => {
      guestOf(world, guestId).request = null;
      return { demoted: [], rev: nextRev(world) };
    },
    guest_kick: ({ guestId } = {}) => {
      guestOf(world, guestId);
      world.guests = world.guests.filter((g) => g.id !== guestId);
      return { rev: nextRev(world) };
    },
    guest_set_coach: ({ guestId, pointDraw } = {}) => {
      const guest = guestOf(world, guestId);
      // A grant also answers a waiting request.
      guest.coach = { ...(guest.coach || {}), point_draw: Boolean(pointDraw), ...(pointDraw ? { asks_draw: false } : {}) };
      return { rev: nextRev(world) };
    },
    guest_dismiss_draw: ({ guestId } = {}) => {
      const guest = guestOf(world, guestId);
      guest.coach = { ...(guest.coach || {}), asks_draw: false };
      return { rev: nextRev(world) };
    },
    // Sharing, guests with the one-in-control rule, the account and friends.
    ...peopleCommands(world, params, state.people),
    ...linkCommands(world, params, state.link),
    ...squadCommands(state.squads, world),
  };
}

// ---------------------------------------------------------------- the in-memory engine

const RESTART_MODES = new Set(['reject', 'eof', 'fast', 'stuck', 'never']);
const ENGINE_DOWN_MS = 1500;

function engineWorld(params) {
  const mode = params.get('restart');
  return {
    restart: RESTART_MODES.has(mode) ? mode : null,
    config: { brindlow_name: 'Wren’s desk', port: '47989', encoder: 'software' },
    clients: [
      { uuid: 'C0FFEE00C0FFEE00C0FFEE00C0FFEE00', name: 'Living room box', enabled: true, permissions: 7 },
      { uuid: 'FACADE00FACADE00FACADE00FACADE00', name: '', enabled: false, permissions: 0 },
    ],
  };
}

function answer(status, body) {
  return { status, body };
}

// The engine's administration API as the page calls it through engine_call: just enough
// routes for the settings reads, config writes and the restart lifecycle.
function engineCall(world, state, { method, path, body } = {}) {
  const { engine, later } = state;
  const verb = String(method ?? '').toUpperCase();
  const route = String(path ?? '');
  if (!['GET', 'POST', 'DELETE'].includes(verb) || !route.startsWith('/api/') || route.includes('..')) fail('Kestrove isn’t running.');
  if (world.engine.state !== 'ready') fail('Kestrove isn’t running.');
  const instance = engine.restart === 'eof' ? undefined : world.engine.instance_id;
  const key = `${verb} ${route.split('?')[0]}`;
  switch (key) {
    case 'GET /api/config':
      return answer(200, { status: true, platform: world.engine.platform, version: world.engine.version, app_owns_tray: true, ...engine.config });
    case 'POST /api/config': {
      const values = body && typeof body === 'object' && !Array.isArray(body) ? Object.values(body) : null;
      if (!values || values.some((v) => typeof v !== 'string')) return answer(400, { error: 'The configuration must map keys to strings.' });
      engine.config = { ...body };
      return answer(200, { status: true, instance_id: instance });
    }
    case 'GET /api/app/info':
      return answer(200, {
        product: 'Tallowfen', version: world.engine.version, pc_name: world.hosting.computer_name, admin_port: 47990,
        viewer_port: 47992, cert_sha256: 'ab'.repeat(32), instance_id: instance, api_version: 3,
        features: ['app_lease', 'link_update_required', 'own_recording', 'coach_marks_mode', 'revoke_device', 'self_inputs'],
      });
    case 'GET /api/clients/list':
      return answer(200, { status: true, named_certs: engine.clients.map((c) => ({ ...c })) });
    case 'POST /api/clients/update': {
      const client = engine.clients.find((c) => c.uuid === body?.uuid);
      if (!client) return answer(404, { error: 'No such client.' });
      if (typeof body.enabled === 'boolean') client.enabled = body.enabled;
      if (Number.isInteger(body.permissions) && body.permissions >= 0) client.permissions = body.permissions;
      return answer(200, { status: true });
    }
    case 'POST /api/clients/unpair': {
      const before = engine.clients.length;
      engine.clients = engine.clients.filter((c) => c.uuid !== body?.uuid);
      return engine.clients.length < before ? answer(200, { status: true }) : answer(404, { error: 'No such client.' });
    }
    case 'POST /api/restart':
      return restartEngine(world, engine, instance, later);
    default:
      return peopleRoute(state.people, world, engine, verb, route, body)
        ?? rewindRoute(state.rewind, world, verb, route, body)
        ?? clipsRoute(state.clips, verb, route, body)
        ?? coachRoute(state.coach, verb, route, body)
        ?? permissionRoute(state.permissions, verb, route, body)
        ?? hostRoute(state.host, world, verb, route, body, engine)
        ?? answer(404, { error: `No route ${route}.` });
  }
}

// A restart by the `restart` parameter: refused, from an engine without instance ids (the
// connection closes), fast, accepted but never back, or never answered.
function restartEngine(world, engine, instance, later) {
  if (engine.restart === 'reject') return answer(503, { error: 'The engine can’t restart now.' });
  if (engine.restart === 'never') return new Promise(() => {});
  const next = engine.restart === 'eof' ? null : `mock-${Date.now().toString(36)}`;
  const back = () => Object.assign(world.engine, { state: 'ready', instance_id: next });
  if (engine.restart === 'fast') {
    back();
    return answer(202, { status: true, restarting: true, instance_id: instance });
  }
  Object.assign(world.engine, { state: 'not_running', instance_id: null });
  if (engine.restart !== 'stuck') later(ENGINE_DOWN_MS, back);
  return engine.restart === 'eof' ? { status: 0, body: null, dropped: true } : answer(202, { status: true, restarting: true, instance_id: instance });
}

// engine=1: a development server on the page's own origin adds the app token under /engine.
async function forwardEngineCall({ method, path, body } = {}) {
  const route = String(path ?? '');
  if (!route.startsWith('/api/') || route.includes('..')) fail('Kestrove isn’t running.');
  let response;
  try {
    response = await fetch(`/engine${route}`, {
      method: String(method ?? 'GET').toUpperCase(),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    return { status: 0, body: null, dropped: true };
  }
  const text = await response.text();
  let parsed = text;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    // A plain-text answer stays text; the caller shows it as the engine's words.
  }
  return { status: response.status, body: parsed };
}

const RESTART_WATCH_MS = 60000;
const RESTART_POLL_MS = 250;

// engine=1: a restart the engine accepted (or whose answer was cut off) is watched closely, as
// the app does, until a new engine process answers.
async function forwardRestartAware(args, state) {
  const answer = await forwardEngineCall(args);
  const restart = String(args?.method ?? '').toUpperCase() === 'POST' && String(args?.path ?? '') === '/api/restart';
  if (restart && ((answer.status >= 200 && answer.status < 300) || answer.dropped)) state.watchRestart();
  return answer;
}

async function watchRestart(world, wait, push) {
  const from = world.engine.instance_id;
  const deadline = Date.now() + RESTART_WATCH_MS;
  let down = false;
  while (Date.now() < deadline) {
    await wait(RESTART_POLL_MS);
    const info = await forwardEngineCall({ method: 'GET', path: '/api/app/info' });
    if (info.status !== 200) {
      if (!down) {
        down = true;
        Object.assign(world.engine, { state: 'not_running', instance_id: null });
        push(snapshot(world));
      }
      continue;
    }
    const instance = info.body?.instance_id ?? null;
    // An engine without process ids is back once it answers again after going down.
    if (instance !== from || (instance === null && down)) {
      Object.assign(world.engine, { state: 'ready', instance_id: instance, version: info.body?.version ?? world.engine.version });
      push(snapshot(world));
      return;
    }
  }
}

// engine=1: the world's engine is the real one behind /engine, as the app would report it.
async function mirrorEngine(world) {
  const [info, config] = await Promise.all([
    forwardEngineCall({ method: 'GET', path: '/api/app/info' }), forwardEngineCall({ method: 'GET', path: '/api/config' }),
  ]);
  if (info.status !== 200 || config.status !== 200) {
    Object.assign(world.engine, { state: 'not_running', version: null, instance_id: null, detail: 'The engine didn’t answer.' });
    return;
  }
  Object.assign(world.engine, {
    state: 'ready', version: info.body?.version ?? null, instance_id: info.body?.instance_id ?? null,
    platform: config.body?.platform ?? null, port: info.body?.admin_port ?? world.engine.port,
  });
  if (info.body?.pc_name) world.hosting.computer_name = info.body.pc_name;
}

function nextInstance(state) {
  state.instances += 1;
  return state.instances;
}

// mac=…: this computer is a Mac whose app runs the engine as its child, in one of these
// states; perms=… sets what macOS has allowed (`ok` everything, `none` an engine without the
// permission routes).
const MAC_CASES = {
  on: { bundled: true, enabled: true, running: true, error: null, unsupported: null },
  off: { bundled: true, enabled: false, running: false, error: null, unsupported: null },
  nobundle: { bundled: false, enabled: false, running: false, error: null, unsupported: null },
  unsupported: { bundled: true, enabled: false, running: false, error: null, unsupported: 'This Mac needs macOS 13 or later to host.' },
  error: { bundled: true, enabled: true, running: false, error: 'The engine stopped right after starting.', unsupported: null },
};

function applyMac(world, params) {
  const name = params.get('mac');
  if (!Object.hasOwn(MAC_CASES, name ?? '')) return null;
  world.mac_host = { ...MAC_CASES[name] };
  world.engine.platform = 'macos';
  if (!world.mac_host.running) Object.assign(world.engine, { state: 'not_running', version: null, instance_id: null });
  const all = params.get('perms') === 'ok';
  const status = (first) => (all ? 'granted' : first);
  return {
    routes: params.get('perms') !== 'none',
    list: [
      { id: 'screen_recording', status: status('denied'), required: true, verifiable: true, requestable: true },
      { id: 'input', status: status('not_determined'), required: true, verifiable: true, requestable: true },
      { id: 'system_audio', status: status('on_use'), required: true, verifiable: false, requestable: false },
      { id: 'microphone', status: status('not_determined'), required: false, verifiable: true, requestable: true },
      { id: 'automation', status: status('denied'), required: false, verifiable: false, requestable: true },
    ],
  };
}

// The engine's permission routes on a Mac; other systems answer 404.
function permissionRoute(permissions, verb, route, body) {
  const path = route.split('?')[0];
  if (path !== '/api/permissions' && path !== '/api/permissions/request') return undefined;
  if (!permissions || !permissions.routes) return answer(404, { error: `No route ${path}.` });
  if (path === '/api/permissions') {
    return verb === 'GET' ? answer(200, { platform: 'macos', permissions: permissions.list.map((p) => ({ ...p })) }) : answer(405, { error: 'Method not allowed.' });
  }
  if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
  if (!body?.id) return answer(400, { error: 'A permission ID is required' });
  if (body.action !== 'request' && body.action !== 'settings') return answer(400, { error: "'action' must be 'request' or 'settings'" });
  const entry = permissions.list.find((p) => p.id === body.id && p.requestable);
  if (!entry) return answer(400, { error: 'Unknown or unavailable permission' });
  // The owner says yes to the prompt (or in System Settings).
  entry.status = 'granted';
  return answer(200, { status: true });
}

// client=web: this page is the web app managing this computer; notify=… is what the browser
// allows (`default`, `granted`, `denied`, `unsupported`; `refuse` asks and fails).
function applyClient(world, params) {
  if (params.get('client') !== 'web') return;
  const notify = params.get('notify');
  world.client = {
    kind: 'web', managed: 'c-desk', download_url: null,
    notifications: ['granted', 'denied', 'unsupported'].includes(notify) ? notify : 'default',
  };
  world.prefs.player_installed = false;
}

function webCommands(world, params) {
  return {
    web_notifications: () => {
      if (params.get('notify') === 'refuse') fail('This browser didn’t allow notifications.');
      world.client.notifications = 'granted';
      return 'granted';
    },
    web_sign_out: () => {
      Object.assign(world.identity, { name: '', id: '', setup_done: false, signed_out: null });
      return null;
    },
  };
}

// players=…: which Players are installed and which one plays.
const PLAYERS = {
  ok: { kestrove: true, classic: true, plays: 'kestrove', why: null, kestrove_mic: true, classic_mic: true },
  classic: { kestrove: false, classic: true, plays: 'classic', why: null, kestrove_mic: false, classic_mic: true },
  fallback: { kestrove: true, classic: true, plays: 'classic', why: 'the new player didn’t start on this computer', kestrove_mic: true, classic_mic: true },
  nomic: { kestrove: true, classic: true, plays: 'kestrove', why: null, kestrove_mic: false, classic_mic: false },
  none: { kestrove: false, classic: false, plays: null, why: null, kestrove_mic: false, classic_mic: false },
};

function applyPlayers(world, name) {
  const players = PLAYERS[Object.hasOwn(PLAYERS, name ?? '') ? name : 'ok'];
  world.prefs.players = { ...players };
  world.prefs.player_installed = players.kestrove || players.classic;
  // What the installed Player and this screen can do, as the Player reports it.
  if (world.prefs.player_installed) {
    world.prefs.player_options = { codecs: ['h264', 'hevc'], colours: ['420', '444'], hdr: ['auto', 'off'], screen: { width: 2560, height: 1440, refresh_hz: 144 } };
  }
}

// A bridge over a fresh world. `push` receives every snapshot that follows a changing command.
export function createMock({ search = '', push = () => {}, wait = (ms) => new Promise((done) => setTimeout(done, ms)) } = {}) {
  const params = new URLSearchParams(search);
  // A world scene, or one of the pill preview's scenes.
  const pill = pillScene(params.get('scene'));
  const sceneName = Object.hasOwn(SCENES, params.get('scene') ?? '') || pill ? params.get('scene') : 'default';
  const world = baseWorld();
  if (pill) pill.apply(world);
  else SCENES[sceneName](world);
  applyPlayers(world, params.get('players'));
  applyClient(world, params);
  const link = linkWorld(world, params);
  if (params.get('rec') === '1') world.hosting.recording = { rewind: false, own: true, clip_requests: [], held_ms: 42000 };
  const rewind = rewindEngine(params);
  if (params.get('clips') === 'nosave') rewind.settings.save_local = false;
  if (rewind.requests.length) mirror(rewind, world);
  const permissions = applyMac(world, params);
  const coach = indicatorWorld(world, params);
  const theme = params.get('theme');
  if (theme === 'light' || theme === 'dark') world.prefs.theme = theme;
  const latency = Number.parseInt(params.get('latency') ?? '', 10);
  const state = {
    pendingLink: params.get('link'), plans: 0, instances: 1, engine: engineWorld(params), rewind, coach, permissions, host: hostEngine(params),
    clips: clipsWorld(params, () => rewind.settings), people: peopleEngine(params), link, squads: squadWorld(params),
  };
  applyReach(params, state.engine, state.host);
  if (state.engine.restart === 'eof') world.engine.instance_id = null;
  if (params.get('engine') === '1') {
    state.watchRestart = () => watchRestart(world, wait, push);
    Object.assign(world.engine, { state: 'checking', version: null, instance_id: null, platform: null });
    mirrorEngine(world).then(() => push(snapshot(world)));
  }
  // Engine changes that happen by themselves (coming back from a restart) push like a command.
  state.later = (ms, change) => wait(ms).then(() => {
    change();
    push(snapshot(world));
  });
  const commands = commandsFor(world, params, state);
  return {
    mock: true,
    world,
    // The engine's Rewind, so a test can bring in a guest's clip request as the engine would.
    rewind,
    // The engine's Coach settings, so a test can end drawing or take support away as the engine would.
    coach,
    link,
    // The cloud's squads and every squad_call, so a page test can change a squad and read the calls.
    squads: state.squads,
    scene: sceneName,
    latency: Number.isFinite(latency) && latency >= 0 ? latency : DEFAULT_LATENCY_MS,
    async invoke(command, args, options) {
      if (!Object.hasOwn(commands, command)) throw `Command ${command} not found`;
      await wait(this.latency);
      const answer = await commands[command](args ?? {}, options);
      if (changes(command, args)) queueMicrotask(() => push(snapshot(world)));
      return answer;
    },
  };
}

const ACTIVITIES = ['idle', 'gamepad', 'keyboard', 'mouse'];

// Connected guests' input kinds change now and then, so what colours by activity moves.
function stirActivity(bridge, push) {
  const connected = bridge.world.guests.filter((guest) => guest.state === 'connected');
  if (!connected.length) return;
  for (const guest of connected) guest.activity = ACTIVITIES[Math.floor(Math.random() * ACTIVITIES.length)];
  push(snapshot(bridge.world));
}

function install() {
  if (typeof window === 'undefined' || window.__TALLOWFEN_IPC__ || appPath(window.location.pathname)) return;
  const params = new URLSearchParams(window.location.search);
  const still = params.has('static') && params.get('static') !== '0';
  if (still) document.documentElement.classList.add('tf-static');
  const push = (state) => window.shell && window.shell.update(state);
  const bridge = createMock({ search: window.location.search, push });
  Object.defineProperty(window, '__TALLOWFEN_IPC__', { value: bridge, configurable: true });
  if (!still) setInterval(() => stirActivity(bridge, push), 2000);
}

install();
