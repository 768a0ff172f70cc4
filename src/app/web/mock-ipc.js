// A simulated app bridge, so the page runs in a plain browser against an in-memory world. It
// installs itself only where neither the app's bridge nor the cloud's web app is: inside the
// app and on /app pages this module does nothing. Query parameters pick the starting scene and
// rehearse edge behaviour (see SCENES and createMock). Its people, marks, live host routes,
// device linking and squads are below; clips, the pill and Rewind are in their own helpers.

import { clipCommands, clipsRoute, clipsWorld } from './mock-clips.js';
import { coachRoute, indicatorCommands, indicatorWorld, pillScene } from './mock-indicator.js';
import { mirror, rewindEngine, rewindRoute } from './mock-rewind.js';

// The simulated cloud's squads behind squad_call and squad_open. Query parameters:
// `squadfrom=<origin>` is the cloud's origin (the bootstrap's web address and every ticket's
// address; a page test serves its stand-in guest pages there), `squadsaver=<kbps>` the
// Player bitrate the bootstrap reports. The computer `c-stray` answers a ticket off the
// cloud's origin, and the squad `s-gone` has ended.
const DEFAULT_ORIGIN = 'https://app.kestrove.example';
const FOCUS_INTERVAL_MS = 250;

function squadFail(text, extra) {
  if (!extra) throw text;
  throw Object.assign(new Error(text), extra);
}

function origin(params) {
  try {
    const url = new URL(params.get('squadfrom') ?? '');
    if (url.protocol === 'http:' || url.protocol === 'https:') return url.origin;
  } catch {
    // not an address: the default cloud
  }
  return DEFAULT_ORIGIN;
}

const owner = (id, name) => ({ id, name });

// scene=together: friends sharing three games, two of them Moss Harbour from two stores.
export function togetherScene(world) {
  const friend = (id, name, who, game, game_key, access = 'asks') => ({
    id, name, this: false, online: true, hosting: true, owner: owner(...who), title: game, game, game_key, sharing: 'screen', access, backend: 'engine',
  });
  world.computers = world.computers.filter((c) => c.id !== 'c-ostin').concat([
    friend('c-ostin', 'Ostin’s rig', ['731004', 'Ostin'], 'Moss Harbour', 'epic:MossHarbour'),
    friend('c-juno', 'Juno’s tower', ['550120', 'Juno'], 'Moss Harbour™', 'steam:4410', 'allowed'),
    friend('c-wyn', 'Wyn’s box', ['330117', 'Wyn'], 'Kiln Street', 'apps:kiln'),
    friend('c-rook', 'Rook’s laptop', ['660321', 'Rook'], 'KILN STREET', null),
    friend('c-tam', 'Tam’s deck', ['330118', 'Tam'], 'Lantern Drift', null),
    friend('c-vey', 'Vey’s PC', ['330119', 'Vey'], 'lantern drift', null),
  ]);
}

export function squadWorld(params, nowMs = () => Date.now()) {
  return {
    origin: origin(params),
    saver: Number.parseInt(params.get('squadsaver') ?? '', 10) || 0,
    nowMs,
    lastFocusAt: -Infinity,
    calls: [],
    squads: new Map([
      ['s-moss', {
        id: 's-moss', game: { title: 'Moss Harbour' },
        computers: [
          { id: 'c-ostin', name: 'Ostin’s rig', owner: owner('731004', 'Ostin') },
          { id: 'c-juno', name: 'Juno’s tower', owner: owner('550120', 'Juno') },
          { id: 'c-pell', name: 'Pell’s box', owner: owner('204417', 'Pell') },
          { id: 'c-stray', name: 'Rook’s laptop', owner: owner('660321', 'Rook') },
        ],
        watchers: [{ id: '550120', name: 'Juno', focus: 'c-ostin' }],
      }],
    ]),
  };
}

export function squadCommands(squads, world) {
  const squadOf = (id) => {
    if (id === 's-gone') squadFail('This squad ended', { status: 404, code: 'not_found' });
    return squads.squads.get(String(id)) || squadFail('That squad is gone.', { status: 404, code: 'not_found' });
  };
  const me = () => ({ id: world.identity.id, name: world.identity.name });
  return {
    squad_call: ({ operation, id, body } = {}) => {
      squads.calls.push({ operation, id, body: body ?? null, at: squads.nowMs() });
      switch (operation) {
        case 'bootstrap':
          return {
            identity: { id: world.identity.id, web_url: `${squads.origin}/app/` },
            prefs: { theme: world.prefs.theme, player: { bitrate_kbps: squads.saver } },
            friends: world.friends.map((f) => ({ id: f.id, name: f.name })),
          };
        case 'list':
          return { squads: [...squads.squads.values()].map((s) => structuredClone(s)) };
        case 'create': {
          const listed = world.computers.filter((c) => (body?.computers ?? []).includes(c.id));
          const made = { id: `s-${squads.squads.size + 1}`, game: { title: listed.find((c) => c.game)?.game ?? 'Friends playing' }, computers: listed.map((c) => ({ id: c.id, name: c.name, owner: c.owner })), watchers: [] };
          squads.squads.set(made.id, made);
          return { squad: structuredClone(made) };
        }
        case 'get':
          return structuredClone(squadOf(id));
        case 'join': {
          const squad = squadOf(id);
          if (!squad.watchers.some((w) => w.id === world.identity.id)) squad.watchers.push({ ...me(), focus: null });
          return { squad: structuredClone(squad) };
        }
        case 'focus': {
          const squad = squadOf(id);
          // The cloud takes one focus change per interval from each watcher.
          if (squads.nowMs() - squads.lastFocusAt < FOCUS_INTERVAL_MS) squadFail('Too many requests', { status: 429, code: 'rate_limited' });
          squads.lastFocusAt = squads.nowMs();
          const mine = squad.watchers.find((w) => w.id === world.identity.id) || squadFail('Join the squad first.');
          mine.focus = body?.focus ?? null;
          return null;
        }
        case 'leave': {
          const squad = squadOf(id);
          squad.watchers = squad.watchers.filter((w) => w.id !== world.identity.id);
          return null;
        }
        case 'invite': {
          squadOf(id);
          if (!world.friends.some((f) => f.id === String(body?.friend))) squadFail('That isn’t a friend of yours.');
          return null;
        }
        case 'ticket': {
          const computer = String(id ?? '');
          const place = computer === 'c-stray' ? 'https://elsewhere.example' : squads.origin;
          return { url: `${place}/__test/squad/?c=${encodeURIComponent(computer)}`, ticket: `tk.${computer}` };
        }
        case 'close':
          return null;
        default:
          return squadFail(`Unknown squad operation ${operation}.`);
      }
    },
    squad_open: ({ id } = {}) => {
      squadOf(id);
      return null;
    },
  };
}

// Device linking in the simulated bridge: codes, the account's device keys, requests waiting
// for the words, and the new device's side. link=confirm is a cloud that asks for the words;
// linkcode=fail refuses codes; linkwait=1 makes a new device wait for approval. Tests move the
// rest through the bridge's `link` (requests, refused, waitState).
export function linkWorld(world, params) {
  if (params.get('link') === 'confirm') world.identity.features.push('device_link_confirm', 'device_switch');
  return { requests: [], refused: [], waitState: 'pending' };
}

export function linkCommands(world, params, link) {
  const keyed = (d) => ({ key: d.key, name: d.name, added_at: d.added_at ?? null, control_after: d.control_after ?? null });
  return {
    link_device_code: () => {
      if (params.get('linkcode') === 'fail') fail('Kestrove Cloud is busy. Try again in a minute.');
      const digits = String(100000 + Math.floor(Math.random() * 900000));
      return { code: `${digits.slice(0, 3)} ${digits.slice(3)}`, expires_at: now() + 300 };
    },
    devices_list: () => ({ devices: world.account_devices.map(keyed) }),
    device_link_requests: () => ({ requests: link.requests, refused: link.refused }),
    device_link_answer: ({ id, approve, words } = {}) => {
      const request = link.requests.find((r) => r.id === id) || fail('That device stopped waiting.');
      link.requests = link.requests.filter((r) => r !== request);
      if (!approve) return null;
      if (JSON.stringify(words) !== JSON.stringify(request.words)) fail('Those words don’t match.');
      const device = { key: `dk-${id}`, name: request.device?.name || 'New device', kind: 'desktop', added_at: now(), control_after: null };
      world.account_devices.push(device);
      return { device: keyed(device) };
    },
    identity_link_device: ({ account, code } = {}) => {
      if (!/^\d{6}$/.test(String(account)) || !/^\d{6}$/.test(String(code))) fail('That code didn’t work.');
      if (params.get('linkwait') === '1') {
        return { link_request: { id: 'lr-1', expires_at: now() + 300, words: ['maple', 'orbit'] } };
      }
      world.identity.id = String(account);
      return null;
    },
    identity_link_wait: () => {
      if (link.waitState === 'fail') fail('Kestrove Cloud is unreachable.');
      return { state: link.waitState };
    },
    identity_link_cancel: () => {
      link.waitState = 'cancelled';
      return null;
    },
  };
}

// The in-memory engine's live host routes: audio, guests and input priority, the virtual
// screen and the stream budget. live=old is an engine without them (404); audio=fixed is a
// computer that can only send all of its sound.
const SOURCES = new Set(['auto', 'system', 'app', 'exclude']);
const HEIGHTS = [0, 720, 1080, 1440, 2160];
const RATES = [0, 30, 60, 120, 144];
const BUDGET_ERROR = "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, 30, 60, 120 or 144";
const PLAIN_EXE = /^[^\\/:*?"<>|,[\]]+$/;

export function hostEngine(params) {
  return {
    routes: params.get('live') !== 'old',
    audio: {
      supported: params.get('audio') !== 'fixed', source: 'auto', app: '', exclude: ['voicechat.exe'],
      apps: [{ exe: 'lanterndrift.exe', playing: true }, { exe: 'voicechat.exe', playing: true }, { exe: 'notes.exe', playing: false }],
    },
    mic: { enabled: false, supported: true, problem: null, speaking: [], record_device: 'Kestrove Virtual Cable', mic_device: '' },
    priority: { enabled: false, active: false, hold_ms: 500, min_hold_ms: 100, max_hold_ms: 3000 },
    guestMax: { height: 0, fps: 0 },
    display: { active: null, last_error: null, drivers: [{ label: 'Kestrove virtual screen' }] },
    link: { state: params.get('cloud') || 'not_enrolled', label: '', public_url: null, reason: null },
    pairings: [{ id: 'pr-1', name: 'Den player', address: '192.168.1.40' }],
  };
}

// The engine's own sentence of what friends hear now.
function nowPlaying(audio) {
  if (!audio.supported || audio.source === 'system') return 'All audio';
  if (audio.source === 'exclude') return audio.exclude.length ? `All audio except ${audio.exclude.join(', ')}` : 'All audio';
  if (audio.source === 'app') return audio.app ? `Only ${audio.app}` : 'Silence';
  return 'All audio';
}

function audioState(host) {
  const { audio, mic } = host;
  return {
    status: true, supported: audio.supported, source: audio.supported ? audio.source : 'system', app: audio.app,
    exclude: [...audio.exclude], apps: audio.apps.map((a) => ({ ...a })), now: nowPlaying(audio),
    mic: { ...mic, speaking: [...mic.speaking], problem: mic.enabled ? mic.problem : null },
  };
}

// Every field is checked before any is applied, so a bad request changes nothing.
function applyAudio(host, body) {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return 'The body must be an object.';
  const next = { audio: { ...host.audio }, mic: { ...host.mic } };
  if ('source' in body) {
    if (!SOURCES.has(body.source)) return "'source' must be auto, system, app or exclude";
    if (!host.audio.supported && body.source !== 'system') return 'This computer can only send all of its sound.';
    next.audio.source = body.source;
  }
  if ('app' in body) {
    if (typeof body.app !== 'string' || (body.app && !PLAIN_EXE.test(body.app))) return "'app' must be a program file name";
    next.audio.app = body.app.toLowerCase();
  }
  if ('exclude' in body) {
    const list = body.exclude;
    if (!Array.isArray(list) || list.length > 64 || list.some((e) => typeof e !== 'string' || !PLAIN_EXE.test(e))) {
      return "'exclude' must be at most 64 program file names";
    }
    next.audio.exclude = [...new Set(list.map((e) => e.toLowerCase()))];
  }
  if ('owner_mic' in body) {
    if (typeof body.owner_mic !== 'boolean') return "'owner_mic' must be a boolean";
    next.mic.enabled = body.owner_mic;
  }
  if ('mic_device' in body) {
    if (typeof body.mic_device !== 'string' || body.mic_device.length > 128) return "'mic_device' must be a name of at most 128 characters";
    next.mic.mic_device = body.mic_device;
  }
  if (next.audio.source === 'app' && 'source' in body && !next.audio.app) return "'app' is required for the source app";
  Object.assign(host, next);
  return null;
}

function setPriority(host, body) {
  const p = host.priority;
  if (typeof body?.enabled !== 'boolean') return answer(400, { error: "'enabled' must be a boolean" });
  if (body.hold_ms !== undefined && !(Number.isInteger(body.hold_ms) && body.hold_ms >= p.min_hold_ms && body.hold_ms <= p.max_hold_ms)) {
    return answer(400, { error: `'hold_ms' must be ${p.min_hold_ms}-${p.max_hold_ms}` });
  }
  p.enabled = body.enabled;
  if (!p.enabled) p.active = false;
  if (body.hold_ms !== undefined) p.hold_ms = body.hold_ms;
  return answer(200, { status: true, host_priority: { ...p } });
}

function setBudget(host, body) {
  const max = body?.guest_max;
  if (!max || typeof max !== 'object') return answer(400, { error: BUDGET_ERROR });
  if ('height' in max && !HEIGHTS.includes(max.height)) return answer(400, { error: BUDGET_ERROR });
  if ('fps' in max && !RATES.includes(max.fps)) return answer(400, { error: BUDGET_ERROR });
  Object.assign(host.guestMax, 'height' in max ? { height: max.height } : {}, 'fps' in max ? { fps: max.fps } : {});
  return answer(200, budgetState(host));
}

function budgetState(host) {
  return { status: true, mode: 'auto', guest_max: { ...host.guestMax } };
}

// Network and pairing: the cloud link and its enrolment (ABCDE-FGHJK links, TIMEOUT-CODE
// times out, anything else is refused), the direct check, invites, and PIN pairing (1234).
function networkRoute(host, engine, key, body) {
  switch (key) {
    case 'GET /api/tallowfen/link': return answer(200, { ...host.link });
    case 'POST /api/tallowfen/link/enroll': {
      const code = String(body?.code ?? '');
      if (code === 'TIMEOUT-CODE') return answer(200, { status: false, error: 'timeout' });
      if (code !== 'ABCDE-FGHJK') return answer(200, { status: false, error: 'invalid_code' });
      Object.assign(host.link, { state: 'online', label: 'wren-desk', public_url: 'https://wren-desk.relay.kestrove.example' });
      return answer(200, { status: true, label: 'wren-desk', host: 'wren-desk.relay.kestrove.example', public_url: host.link.public_url });
    }
    case 'GET /api/tallowfen/network-check':
      return answer(200, {
        verdict: 'direct_likely', message: 'Your router keeps one port per socket.', public_ipv4: ['203.0.113.7'], public_ipv6: [],
        mapping: 'endpoint_independent', servers: [{ server: 'stun:stun.kestrove.example:3478', rtt_ms: 24 }],
      });
    case 'GET /api/webrtc/invites':
      return answer(200, {
        invites: [], viewer_port: 47992, max_viewers: 8, webrtc_allowed: engine.config.webrtc_allowed || 'lan', suggested_host: '100.64.0.7',
        funnel: null, invite_link_policy: 'runtime_reach', invite_link_available: true, cloud_invites_available: true,
      });
    case 'GET /api/pin': return answer(200, { pairings: host.pairings.map((p) => ({ ...p })) });
    case 'POST /api/pin': {
      const pairing = host.pairings.find((p) => p.id === body?.pairing_id);
      if (!pairing || body?.pin !== '1234') return answer(200, { status: false });
      host.pairings = host.pairings.filter((p) => p !== pairing);
      engine.clients.push({ uuid: 'D0D0CAFED0D0CAFED0D0CAFED0D0CAFE', name: String(body.name ?? ''), enabled: true, permissions: Number(body.permissions) || 0 });
      return answer(200, { status: true });
    }
    default: return undefined;
  }
}

const NETWORK_PATHS = new Set(['/api/tallowfen/link', '/api/tallowfen/link/enroll', '/api/tallowfen/network-check', '/api/webrtc/invites', '/api/pin']);

const PATHS = new Set(['/api/tallowfen/audio', '/api/tallowfen/guests', '/api/tallowfen/host-priority',
  '/api/tallowfen/virtual-display', '/api/tallowfen/stream-budget']);

// undefined for routes that are not these.
export function hostRoute(host, world, verb, route, body, engine) {
  const path = route.split('?')[0];
  if (NETWORK_PATHS.has(path)) {
    if (!host.routes && path !== '/api/pin') return answer(404, { error: `No route ${path}.` });
    return networkRoute(host, engine, `${verb} ${path}`, body) ?? answer(405, { error: 'Method not allowed.' });
  }
  if (!PATHS.has(path)) return undefined;
  if (!host.routes) return answer(404, { error: `No route ${path}.` });
  const key = `${verb} ${path}`;
  switch (key) {
    case 'GET /api/tallowfen/audio': return answer(200, audioState(host));
    case 'POST /api/tallowfen/audio': {
      const error = applyAudio(host, body);
      return error ? answer(400, { error }) : answer(200, audioState(host));
    }
    case 'GET /api/tallowfen/guests':
      return answer(200, { guests: [], instance_id: world.engine.instance_id, now_playing: null, host_priority: { ...host.priority } });
    case 'POST /api/tallowfen/host-priority': return setPriority(host, body);
    case 'GET /api/tallowfen/virtual-display': return answer(200, structuredClone(host.display));
    case 'GET /api/tallowfen/stream-budget': return answer(200, budgetState(host));
    case 'POST /api/tallowfen/stream-budget': return setBudget(host, body);
    default: return answer(405, { error: 'Method not allowed.' });
  }
}

// The simulated bridge's marks scene: the people scene with each person's Coach state — one
// asking to draw, one holding Point & draw, one whose device shows no marks — and a squad
// watcher whose snapshot says it asks (a squad view never draws).
const COACH = {
  'g-phone': { point_draw: false, sees: true, asks_draw: true, colour: 'teal' },
  'g-pell': { point_draw: true, sees: true, asks_draw: false, colour: 'amber' },
  'g-ostin': { point_draw: false, sees: false, asks_draw: false, colour: 'rose' },
};

export function marksScene(world) {
  peopleScene(world);
  for (const guest of world.guests) if (COACH[guest.id]) guest.coach = { ...COACH[guest.id] };
  world.guests.push({
    id: 'g-squad', name: 'Tamsin', state: 'connected', friend_id: '731004', permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false },
    activity: 'idle', rtt_ms: 9, connection: 'lan', intent: 'watch', squad_role: 'tile', stream: { height: 720, fps: 30, bitrate_kbps: 4000 },
    coach: { point_draw: false, sees: true, asks_draw: true, colour: 'sky' },
  });
  world.hosting.streaming = world.guests.filter((g) => g.state === 'connected').length;
}

// The simulated bridge's sharing and people: the engine's share, share sources, links,
// personal link, own recording and guests' Rewind rights behind engine_call; the guest
// commands with the one-in-control rule (`demoted` answers and guests_rev counting); invites,
// the account's devices and sessions, recovery codes and friends. Query parameters:
// `rev=none` an engine that reports no guests_rev; `capture=desktop` window capture that is not
// isolated; `rec=none` an engine without the recording route; `links=made` links made here
// and elsewhere, old ones among them; `new=1` this device linked under a day ago; `reach=wan`
// internet guests allowed and the cloud link online, so links and invites go out.
const HOUR = 3600;

const NONE = { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false };
const ROLE_PERMISSIONS = {
  watch: NONE,
  controller: { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true },
  keyboard_mouse: { gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false },
};

function hasControl(p) {
  return Boolean(p && (p.gamepad || p.keyboard || p.mouse || p.keyboard_as_controller));
}

function four(p) {
  return { gamepad: p?.gamepad === true, keyboard: p?.keyboard === true, mouse: p?.mouse === true, keyboard_as_controller: p?.keyboard_as_controller === true };
}

export function peopleEngine(params) {
  const t = now();
  const madeLinks = params.get('links') === 'made' ? [
    { id: 'inv-old', label: 'Couch crew', created: t - 5000, expires: t + 2 * 86400, max_viewers: 4, active_viewers: 0, role: 'controller', permissions: ROLE_PERMISSIONS.controller, require_approval: true, personal: false, downgraded: false },
    { id: 'inv-away', label: 'From the laptop', created: t - 4000, expires: t + 5 * HOUR, max_viewers: 1, active_viewers: 0, role: 'watch', permissions: NONE, require_approval: false, personal: false, downgraded: false },
  ] : [];
  return {
    share: { source: null, state: 'active', available: true, isolated: false, reason: null },
    sources: {
      displays: [{ id: 'd-1', name: 'Wide screen', width: 2560, height: 1440, primary: true }, { id: 'd-2', name: '', width: 1920, height: 1080, primary: false }],
      windows: [
        { id: 'w-1', title: 'Lantern Drift', app_name: 'Lantern Drift', exe: 'lanterndrift.exe' },
        { id: 'w-2', title: 'Harbour charts - Lumen', app_name: 'Lumen', exe: 'lumen.exe' },
        { id: 'w-3', title: 'Tide tables – Lumen', app_name: 'Lumen', exe: 'lumen.exe' },
      ],
      windows_supported: true, windows_isolated: params.get('capture') !== 'desktop', window_capture_mode: params.get('capture') === 'desktop' ? 'desktop' : 'wgc_isolated',
      windows_unavailable_reason: null, displays_selectable: true,
    },
    links: [
      { id: 'inv-personal', label: '', created: t - 86400, expires: null, max_viewers: 8, active_viewers: 0, role: 'watch', permissions: NONE, require_approval: true, personal: true, downgraded: false },
      ...madeLinks,
    ],
    personalUrl: 'https://app.kestrove.example/j/wren-personal-1',
    rotations: 1,
    made: 0,
    recording: params.get('rec') === 'none' ? null : { supported: true, enabled: false, recording: false, reason: null, available_ms: 0, quality_notice: null },
  };
}

function inviteBody(people, engine) {
  return {
    invites: people.links.map((l) => ({ ...l, permissions: { ...l.permissions } })), viewer_port: 47992, max_viewers: 8,
    webrtc_allowed: engine.config.webrtc_allowed || 'lan', suggested_host: '100.64.0.7', funnel: null,
    invite_link_policy: 'runtime_reach', invite_link_available: true, cloud_invites_available: true,
  };
}

function shareAnswer(people) {
  return { ...people.share, source: people.share.source ? { ...people.share.source } : null };
}

function chooseSource(people, body) {
  if (!body || !('source' in body)) return answer(400, { error: "'source' is required" });
  const source = body.source;
  if (source === null) {
    people.share = { source: null, state: 'active', available: true, isolated: false, reason: null };
    return answer(200, shareAnswer(people));
  }
  if (source.type === 'display') {
    if (!people.sources.displays.some((d) => d.id === source.id)) return answer(404, { error: 'That screen is gone.' });
    people.share = { source: { type: 'display', id: source.id }, state: 'active', available: true, isolated: false, reason: null };
    return answer(200, shareAnswer(people));
  }
  if (source.type === 'window') {
    const window = people.sources.windows.find((w) => w.id === source.id);
    if (!window) return answer(404, { error: 'That window closed.' });
    if (!people.sources.windows_isolated) return answer(409, { error: 'App sharing needs isolated window capture.' });
    people.share = { source: { type: 'window', id: window.id, title: window.title, app_name: window.app_name, exe: window.exe, isolated: true, state: 'active', available: true }, state: 'active', available: true, isolated: true, reason: null };
    return answer(200, shareAnswer(people));
  }
  return answer(400, { error: "'source' must be a display, a window or null" });
}

function makeLink(people, body) {
  const ttl = Number(body?.ttl_minutes);
  const max = Number(body?.max_viewers);
  if (!Number.isInteger(ttl) || ttl < 1 || !Number.isInteger(max) || max < 1 || max > 16) return answer(400, { error: "'ttl_minutes' and 'max_viewers' must be whole numbers" });
  if (!ROLE_PERMISSIONS[body.role]) return answer(400, { error: "'role' must be watch, controller or keyboard_mouse" });
  people.made += 1;
  const id = `inv-m${people.made}`;
  const link = {
    id, label: String(body.label ?? '').slice(0, 40), created: now() + people.made, expires: now() + ttl * 60, max_viewers: max, active_viewers: 0,
    role: body.role, permissions: four(body.permissions ?? ROLE_PERMISSIONS[body.role]), require_approval: body.require_approval !== false, personal: false, downgraded: false,
  };
  people.links.push(link);
  return answer(200, { invite: { ...link }, url: `https://app.kestrove.example/j/${id}` });
}

function guestRewind(world, id, body) {
  const guest = world.guests.find((g) => g.id === id);
  if (!guest) return answer(404, { error: 'That guest has left.' });
  if (body?.action !== 'set_rewind') return undefined;
  for (const key of ['rewind', 'clip']) {
    if (key in body && typeof body[key] !== 'boolean') return answer(400, { error: "'rewind' and 'clip' must be booleans" });
  }
  guest.rewind = { look_back: false, clip: false, mode: 'live', behind_ms: 0, ...(guest.rewind || {}) };
  if ('rewind' in body) guest.rewind.look_back = body.rewind;
  if ('clip' in body) guest.rewind.clip = body.clip;
  if (typeof world.guests_rev === 'number') world.guests_rev += 1;
  return answer(200, { status: true });
}

// The engine routes of sharing and people; undefined for any other route.
export function peopleRoute(people, world, engine, verb, route, body) {
  const path = route.split('?')[0];
  const key = `${verb} ${path}`;
  switch (key) {
    case 'GET /api/tallowfen/share': return answer(200, shareAnswer(people));
    case 'POST /api/tallowfen/share': return chooseSource(people, body);
    case 'GET /api/tallowfen/share/sources': return answer(200, structuredClone(people.sources));
    case 'GET /api/webrtc/invites': return answer(200, inviteBody(people, engine));
    case 'POST /api/webrtc/invites': return makeLink(people, body);
    case 'GET /api/tallowfen/invite-link': return answer(200, { url: people.personalUrl });
    case 'POST /api/tallowfen/invite-link/rotate':
      people.rotations += 1;
      people.personalUrl = `https://app.kestrove.example/j/wren-personal-${people.rotations}`;
      return answer(200, { url: people.personalUrl });
    case 'GET /api/tallowfen/recording':
      return people.recording ? answer(200, { ...people.recording }) : answer(404, { error: 'No route.' });
    case 'POST /api/tallowfen/recording': {
      if (!people.recording) return answer(404, { error: 'No route.' });
      if (typeof body?.enabled !== 'boolean') return answer(400, { error: "'enabled' must be a boolean" });
      Object.assign(people.recording, { enabled: body.enabled, recording: body.enabled, available_ms: body.enabled ? 45000 : 0 });
      return answer(200, { ...people.recording });
    }
    default: break;
  }
  const link = /^\/api\/webrtc\/invites\/([A-Za-z0-9_-]+)$/.exec(path);
  if (link) {
    const found = people.links.find((l) => l.id === link[1]);
    if (!found) return answer(404, { error: 'That link is gone.' });
    if (verb === 'DELETE') {
      people.links = people.links.filter((l) => l !== found);
      world.guests = world.guests.filter((g) => g.invite_id !== found.id);
      return answer(200, { status: true });
    }
    if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
    if (body?.role !== undefined) {
      if (!ROLE_PERMISSIONS[body.role]) return answer(400, { error: "'role' must be watch, controller or keyboard_mouse" });
      found.role = body.role;
      found.permissions = four(body.permissions ?? ROLE_PERMISSIONS[body.role]);
    }
    if (typeof body?.require_approval === 'boolean' && !found.personal) found.require_approval = body.require_approval;
    return answer(200, { status: true, invite: { ...found } });
  }
  const guest = /^\/api\/tallowfen\/guests\/([A-Za-z0-9_-]+)$/.exec(path);
  if (guest && verb === 'POST') return guestRewind(world, guest[1], body);
  return undefined;
}

// ---------------------------------------------------------------- commands

function nextGuestsRev(world) {
  if (typeof world.guests_rev !== 'number') return undefined;
  world.guests_rev += 1;
  return world.guests_rev;
}

// With one in control on, giving someone input drops everyone else with input to view only.
function demoteOthers(world, exceptId) {
  if (world.prefs.one_controller === false) return [];
  const demoted = [];
  for (const other of world.guests) {
    if (other.id === exceptId || other.state !== 'connected' || !hasControl(other.permissions)) continue;
    demoted.push({ id: other.id, name: other.name, permissions: four(other.permissions) });
    other.permissions = { ...NONE };
  }
  return demoted;
}

function revAnswer(world, extra = {}) {
  const rev = nextGuestsRev(world);
  return rev === undefined ? extra : { ...extra, rev };
}

function accountOverview(world, params) {
  const t = now();
  const fresh = params.get('new') === '1';
  return {
    devices: [
      { key: 'dk-desk', name: 'Wren’s desk', kind: 'app', added_at: t - 200 * 86400, last_seen_at: t, current: true, sessions: 1, cooling_off_until: fresh ? t + 20 * HOUR : null, control_after: null, confirmed_by: null },
      { key: 'dk-phone', name: 'Wren’s phone', kind: 'web', added_at: t - 40 * 86400, last_seen_at: t - 300, current: false, sessions: 2, cooling_off_until: null, control_after: null, confirmed_by: 'dk-desk' },
      { key: 'dk-tab', name: 'Kitchen tablet', kind: 'web', added_at: t - 3 * HOUR, last_seen_at: t - 3 * HOUR, current: false, sessions: 0, cooling_off_until: t + 21 * HOUR, control_after: t + HOUR, confirmed_by: null },
    ],
    sessions: [
      { id: 's-desk', device_key: 'dk-desk', device_name: 'Wren’s desk', kind: 'app', created_at: t - 86400, last_used_at: t, expires_at: t + 30 * 86400, current: true },
      { id: 's-ph1', device_key: 'dk-phone', device_name: 'Wren’s phone', kind: 'web', created_at: t - 7 * 86400, last_used_at: t - 300, expires_at: t + 23 * 86400, current: false },
      { id: 's-ph2', device_key: 'dk-phone', device_name: 'Wren’s phone', kind: 'web', created_at: t - 2 * 86400, last_used_at: t - 4000, expires_at: t + 28 * 86400, current: false },
    ],
    recovery: { remaining: 3, total: 10, generated_at: t - 100 * 86400 },
  };
}

// reach=wan: the engine file and the link as a host whose links and invites go out.
export function applyReach(params, engine, host) {
  if (params.get('reach') !== 'wan') return;
  engine.config.webrtc_allowed = 'wan';
  Object.assign(host.link, { state: 'online', label: 'wren-desk', public_url: 'https://wren-desk.relay.kestrove.example' });
}

export function peopleCommands(world, params, people) {
  let account = null;
  const overview = () => {
    account ??= accountOverview(world, params);
    return account;
  };
  if (params.get('rev') === 'none') world.guests_rev = null;
  return {
    guest_answer: ({ guestId, accept, permissions } = {}) => {
      const guest = guestOf(world, guestId);
      world.notifications = world.notifications.filter((n) => n.id !== `cr-${guestId}`);
      if (!accept) {
        world.guests = world.guests.filter((g) => g !== guest);
        return revAnswer(world, { demoted: [] });
      }
      guest.state = 'connected';
      if (permissions) guest.permissions = four(permissions);
      const demoted = hasControl(guest.permissions) ? demoteOthers(world, guest.id) : [];
      return revAnswer(world, { demoted });
    },
    guest_set_permissions: ({ guestId, permissions } = {}) => {
      const guest = guestOf(world, guestId);
      if (!permissions || typeof permissions !== 'object') fail('Permissions must be an object.');
      guest.permissions = four(permissions);
      const demoted = hasControl(guest.permissions) ? demoteOthers(world, guest.id) : [];
      return revAnswer(world, { demoted });
    },
    guest_answer_control: ({ guestId, accept } = {}) => {
      const guest = guestOf(world, guestId);
      const asked = guest.request?.permissions;
      guest.request = null;
      world.notifications = world.notifications.filter((n) => !(n.kind === 'control_request' && n.guest_id === guestId));
      if (!accept || !asked) return revAnswer(world, { demoted: [] });
      guest.permissions = four(asked);
      return revAnswer(world, { demoted: hasControl(guest.permissions) ? demoteOthers(world, guest.id) : [] });
    },
    guest_kick: ({ guestId } = {}) => {
      guestOf(world, guestId);
      world.guests = world.guests.filter((g) => g.id !== guestId);
      return revAnswer(world);
    },
    prefs_set: ({ prefs } = {}) => {
      if (!prefs || typeof prefs !== 'object' || Array.isArray(prefs)) fail('Preferences must be an object.');
      const turningOn = prefs.one_controller !== false && world.prefs.one_controller === false;
      world.prefs = { ...world.prefs, ...prefs };
      if (!turningOn) return { ...world.prefs };
      const holders = world.guests.filter((g) => g.state === 'connected' && hasControl(g.permissions));
      const [kept] = holders;
      const demoted = kept ? demoteOthers(world, kept.id) : [];
      if (demoted.length) nextGuestsRev(world);
      return { ...world.prefs, demoted, kept: kept ? { id: kept.id, name: kept.name } : null };
    },
    invite_send: ({ computerId, friendIds } = {}) => {
      if (!computerId || !Array.isArray(friendIds) || !friendIds.length) fail('Pick a friend to invite.');
      for (const id of friendIds) {
        const friend = world.friends.find((f) => f.id === id) || fail('That isn’t a friend of yours.');
        if (params.get('invite') === 'fail') fail(`Couldn’t reach ${friend.name}. Try again.`);
      }
      return null;
    },
    share_copy_link: () => ({ link: people.personalUrl }),
    share_show_playing: ({ enabled } = {}) => {
      world.hosting.show_playing = Boolean(enabled);
      world.prefs.show_playing = Boolean(enabled);
      return null;
    },
    account_overview: () => structuredClone(overview()),
    device_rename: ({ key, name } = {}) => {
      const trimmed = String(name ?? '').trim();
      if (!trimmed || trimmed.length > 32) fail('Names have 1 to 32 characters.');
      const device = overview().devices.find((d) => d.key === key) || fail('That device is gone.');
      device.name = trimmed;
      for (const s of overview().sessions) if (s.device_key === key) s.device_name = trimmed;
      world.identity.account_rev += 1;
      return null;
    },
    device_revoke: ({ key } = {}) => {
      const device = overview().devices.find((d) => d.key === key) || world.account_devices.find((d) => d.key === key) || fail('That device is already signed out.');
      if (device.current) fail('Sign out of this device from its own account settings.');
      account.devices = overview().devices.filter((d) => d.key !== key);
      account.sessions = overview().sessions.filter((s) => s.device_key !== key);
      world.account_devices = world.account_devices.filter((d) => d.key !== key);
      world.identity.account_rev += 1;
      return null;
    },
    session_revoke: ({ id } = {}) => {
      const session = overview().sessions.find((s) => s.id === id) || fail('That session already ended.');
      if (session.current) fail('This is the session you’re using.');
      account.sessions = account.sessions.filter((s) => s !== session);
      const device = account.devices.find((d) => d.key === session.device_key);
      if (device) device.sessions = Math.max(0, device.sessions - 1);
      return null;
    },
    sessions_revoke_others: () => {
      const others = overview().sessions.filter((s) => !s.current);
      account.sessions = account.sessions.filter((s) => s.current);
      for (const d of account.devices) if (!d.current) d.sessions = 0;
      return { revoked: others.length };
    },
    recovery_codes_new: () => {
      const codes = Array.from({ length: 10 }, (_, i) => `NEW0-C0DE-${String(i).padStart(4, '0')}`);
      overview().recovery = { remaining: 10, total: 10, generated_at: now() };
      return { codes, generated_at: now() };
    },
    recovery_codes_save: ({ codes } = {}) => (Array.isArray(codes) && codes.length
      ? { file: 'kestrove-recovery-codes.txt', path: world.client.kind === 'web' ? null : '/home/wren/Downloads/kestrove-recovery-codes.txt' }
      : fail('There are no codes to save.')),
    account_export: () => ({ file: 'kestrove-account.json', path: world.client.kind === 'web' ? null : '/home/wren/Downloads/kestrove-account.json' }),
    account_delete: ({ confirm } = {}) => {
      if (String(confirm ?? '') !== world.identity.id) fail('That isn’t your Kestrove ID.');
      Object.assign(world.identity, { name: '', id: '', setup_done: false, signed_out: { reason: 'account_deleted', at: now(), account: String(confirm) } });
      return null;
    },
    friend_request_send: ({ query } = {}) => {
      const text = String(query ?? '').trim();
      if (!text) fail('Type a friend’s name or their #ID.');
      if (text === '#000000' || text === 'nobody') fail('Nobody has that name or ID.');
      const to = { id: /^#?\d{6}$/.test(text) ? text.replace('#', '') : '660210', name: /^#?\d{6}$/.test(text) ? 'Tamsin' : text };
      world.requests.outgoing.push({ id: `r-out-${world.requests.outgoing.length + 1}`, to, since: now() });
      return { to };
    },
    friend_request_cancel: ({ requestId } = {}) => {
      world.requests.outgoing = world.requests.outgoing.filter((r) => r.id !== requestId);
      return null;
    },
    friend_set_defaults: ({ friendId, defaults, autoApprove, coach, always } = {}) => {
      const friend = world.friends.find((f) => f.id === String(friendId)) || fail('That isn’t a friend of yours.');
      const raises = (defaults && ((defaults.gamepad && !friend.defaults?.gamepad) || (defaults.keyboard && !friend.defaults?.keyboard) || (defaults.mouse && !friend.defaults?.mouse)))
        || (autoApprove && !friend.auto_approve) || (always?.watch && !friend.watch_without_approval) || (always?.clip && !friend.clip_without_approval);
      if (raises && params.get('new') === '1') fail('This device is too new to give more access. Use an older device.');
      if (defaults) friend.defaults = { gamepad: Boolean(defaults.gamepad), keyboard: Boolean(defaults.keyboard), mouse: Boolean(defaults.mouse) };
      if (typeof autoApprove === 'boolean') friend.auto_approve = autoApprove;
      if (coach && friend.coach) friend.coach = { ...friend.coach, point_draw: Boolean(coach.point_draw) };
      if (always && typeof always.watch === 'boolean') friend.watch_without_approval = always.watch;
      if (always && typeof always.clip === 'boolean') friend.clip_without_approval = always.clip;
      return null;
    },
    friend_remove: ({ friendId } = {}) => {
      const before = world.friends.length;
      world.friends = world.friends.filter((f) => f.id !== String(friendId));
      if (world.friends.length === before) fail('That isn’t a friend of yours.');
      world.computers = world.computers.filter((c) => c.owner?.id !== String(friendId));
      return null;
    },
    clip_always: ({ friendId, on } = {}) => {
      const friend = world.friends.find((f) => f.id === String(friendId)) || fail('That isn’t a friend of yours.');
      friend.clip_without_approval = Boolean(on);
      return null;
    },
  };
}

// A host with people in every tier: my phone, a trusted friend, an asked friend holding the
// pad, a link guest, and two waiting (a friend and a link guest), one asking for control.
export function peopleScene(world) {
  const t = now();
  world.friends.push({ id: '550120', name: 'Juno', online: true, hosting: null, defaults: { gamepad: true, keyboard: true, mouse: true }, auto_approve: false, watch_without_approval: false, clip_without_approval: true, coach: { point_draw: false }, since: t - 90 * 86400 });
  world.guests = [
    { id: 'g-phone', name: 'Wren', state: 'connected', owner: true, device: { key: 'dk-phone', name: 'Wren’s phone' }, friend_id: '482193', permissions: { ...NONE }, activity: 'idle', rtt_ms: 3, connection: 'lan', intent: 'join', stream: { height: 1080, fps: 60, bitrate_kbps: 20000 } },
    { id: 'g-pell', name: 'Pell', state: 'connected', friend_id: '204417', permissions: { ...ROLE_PERMISSIONS.controller }, activity: 'controller', rtt_ms: 18, connection: 'internet', intent: 'join', stream: { height: 720, fps: 60, bitrate_kbps: 8000 }, rewind: { look_back: false, clip: false, mode: 'live', behind_ms: 0 } },
    { id: 'g-ostin', name: 'Ostin', state: 'connected', friend_id: '731004', permissions: { ...NONE }, activity: 'idle', rtt_ms: 40, connection: 'relay', intent: 'join', request: { permissions: { ...ROLE_PERMISSIONS.controller }, since: t - 20 } },
    { id: 'g-link', name: 'Sorrel', state: 'connected', invite_id: 'inv-personal', permissions: { ...NONE }, activity: 'idle', rtt_ms: 60, connection: 'tcp', intent: 'join', rewind: { look_back: false, clip: false, mode: 'playing', behind_ms: 75000 } },
    { id: 'g-juno', name: 'Juno', state: 'pending', friend_id: '550120', permissions: {}, activity: 'idle', intent: 'join' },
    { id: 'g-wait', name: 'Quill', state: 'pending', invite_id: 'inv-personal', permissions: {}, activity: 'idle', intent: 'join' },
  ];
  world.notifications = world.notifications.filter((n) => n.kind !== 'friend_request');
  world.notifications.push(
    { id: 'cr-g-juno', kind: 'connection_request', guest_id: 'g-juno', name: 'Juno', friend_id: '550120', intent: 'join', expires_at: t + 30 },
    { id: 'cr-g-wait', kind: 'connection_request', guest_id: 'g-wait', name: 'Quill', invite_id: 'inv-personal', intent: 'join', expires_at: t + 30 },
    { id: `cq-g-ostin-${t - 20}`, kind: 'control_request', guest_id: 'g-ostin', name: 'Ostin', permissions: { ...ROLE_PERMISSIONS.controller }, since: t - 20 },
  );
  world.hosting.streaming = 4;
}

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
      state: 'ready', version: '0.9.0', port: 47990, path: null, detail: null, can_start: false,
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
    // The engine's share and its sources, so a page test can open a window as the engine would see it.
    people: state.people,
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
