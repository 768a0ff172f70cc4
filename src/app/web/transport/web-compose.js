// The web app's snapshot, composed in the page from what the cloud and the managed computer's
// engine answered: pure functions of the transport's raw state, so they are tested as tables.

import { validRate } from '../quality-rate.js';
import { GOALS } from '../shell/budget.js';

export const REQUEST_SECONDS = 30;
export const ROOM_REQUEST_SECONDS = 120;
export const INFO_SECONDS = 8;
export const VIEW_ONLY = Object.freeze({ gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false });
const INPUTS = ['gamepad', 'keyboard', 'mouse', 'keyboard_as_controller'];
const RESOLUTIONS = [720, 1080, 1440, 2160];
const RATES = [30, 60, 120, 144];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (typeof value === 'string' ? value : null);

export function defaultWebPrefs() {
  return {
    theme: 'system', sounds: true, fullscreen_join: false, show_playing: true,
    guest_defaults: { gamepad: false, keyboard: false, mouse: false }, one_controller: true,
    player: {
      enabled: true, fullscreen: true, resolution: 'auto', rate: 'auto', goal: 'balanced', pictures: {},
      view: 'fit', bitrate_kbps: 0, codec: 'auto', stats: false, mic: false, warp: false,
    },
  };
}

function nearest(options, value) {
  let best = options[0];
  for (const option of options) if (Math.abs(option - value) < Math.abs(best - value)) best = option;
  return best;
}

function heightOf(value) {
  if (typeof value === 'number') return value;
  const found = /^(\d+)x(\d+)$/.exec(String(value ?? '')) || /^(\d+)$/.exec(String(value ?? ''));
  if (!found) return null;
  return Number(found[2] ?? found[1]);
}

// Older player preferences carried a quality word, a frame rate and a data saver.
export function migratePlayer(stored) {
  const player = isObject(stored) ? { ...stored } : {};
  const old = ['data_saver', 'quality', 'fps', 'goal_chosen'];
  let changed = old.some((key) => key in player) || ('warp' in player && typeof player.warp !== 'boolean');
  if (player.quality === 'fixed') {
    const height = heightOf(player.resolution);
    player.resolution = height ? String(nearest(RESOLUTIONS, height)) : 'auto';
    player.rate = Number(player.fps) > 0 ? String(nearest(RATES, Number(player.fps))) : 'auto';
  } else if ('quality' in player) {
    player.resolution = 'auto';
    player.rate = 'auto';
    player.bitrate_kbps = 0;
  }
  if (player.data_saver === true) {
    player.resolution = '1080';
    player.rate = '30';
    player.bitrate_kbps = 4000;
  }
  if (player.goal_chosen === false) player.goal = 'balanced';
  if ('warp' in player) player.warp = player.warp === true;
  for (const key of old) delete player[key];
  if (!('warp' in player) && changed) player.warp = false;
  return { player, changed };
}

function gamepadOnly(defaults) {
  return isObject(defaults) && defaults.gamepad === true && !defaults.keyboard && !defaults.mouse;
}

// Answers {prefs, write}: `write` when the stored object must be written back.
export function migratePrefs(stored) {
  const defaults = defaultWebPrefs();
  if (!isObject(stored)) return { prefs: { ...defaults, guest_defaults_migrated: true }, write: false };
  const { player, changed } = migratePlayer(stored.player);
  const prefs = {
    ...defaults, ...stored,
    player: { ...defaults.player, ...player },
    guest_defaults: { ...defaults.guest_defaults, ...(isObject(stored.guest_defaults) ? stored.guest_defaults : {}) },
  };
  let write = changed;
  if (stored.guest_defaults_migrated !== true) {
    if (!isObject(stored.guest_defaults) || gamepadOnly(stored.guest_defaults)) {
      prefs.guest_defaults = { gamepad: false, keyboard: false, mouse: false };
    }
    prefs.guest_defaults_migrated = true;
    write = true;
  }
  return { prefs, write };
}

export function pickManaged(mine, preferred) {
  const computers = list(mine);
  if (!computers.length) return null;
  const pick = (test) => computers.find(test)?.id;
  return pick((c) => c.id === preferred && preferred != null)
    ?? pick((c) => c.online && c.hosting)
    ?? pick((c) => c.online)
    ?? computers[0].id;
}

const QUERY_RESOLUTIONS = ['native', '720', '1080', '1440', '2160'];

export function viewerParams(player) {
  const p = { ...defaultWebPrefs().player, ...(isObject(player) ? player : {}) };
  const params = new URLSearchParams();
  params.set('goal', GOALS.includes(p.goal) ? p.goal : 'balanced');
  if (QUERY_RESOLUTIONS.includes(String(p.resolution))) params.set('res', String(p.resolution));
  if (p.rate !== 'auto' && validRate(p.rate)) params.set('rate', String(p.rate));
  const kbps = Number(p.bitrate_kbps);
  if (Number.isInteger(kbps) && kbps > 0) {
    params.set('quality', 'fixed');
    params.set('bitrate_kbps', String(kbps));
  }
  params.set('codec', typeof p.codec === 'string' && p.codec ? p.codec : 'auto');
  params.set('view', p.view === 'fill' ? 'fill' : 'fit');
  if (p.warp === true) params.set('warp', 'auto');
  return params.toString();
}

export function hasControl(permissions) {
  return isObject(permissions) && INPUTS.some((key) => permissions[key] === true);
}

// The engine's object, or an older engine's role word turned into its preset.
export function permissionsOf(guest) {
  const given = guest?.permissions;
  if (isObject(given)) {
    const out = {};
    for (const key of INPUTS) out[key] = given[key] === true;
    if ('rewind' in given) out.rewind = given.rewind;
    if ('clip' in given) out.clip = given.clip;
    return out;
  }
  const role = guest?.role ?? given;
  if (role === 'controller') return { ...VIEW_ONLY, gamepad: true, keyboard_as_controller: true };
  if (role === 'keyboard_mouse') return { ...VIEW_ONLY, gamepad: true, keyboard: true, mouse: true };
  return { ...VIEW_ONLY };
}

// Old partial grants (only point or only draw) never gain ink.
function pointDraw(grants) {
  if (typeof grants?.point_draw === 'boolean') return grants.point_draw;
  return grants?.point === true && grants?.draw === true;
}

export function coachSection(guest) {
  const p = guest?.permissions;
  if (!isObject(p) || (typeof p.point_draw !== 'boolean' && typeof p.point !== 'boolean')) return null;
  const coach = isObject(guest.coach) ? guest.coach : {};
  const colour = Number.isInteger(coach.colour) && coach.colour >= 0 ? coach.colour : null;
  return { point_draw: pointDraw(p), sees: coach.sees === true, asks_draw: coach.asks_draw === true, colour };
}

function streamSection(stream) {
  if (!isObject(stream)) return null;
  const pick = (key) => stream[key] ?? null;
  return {
    width: pick('width'), height: pick('height'), fps: pick('fps'), codec: pick('codec'), shared: Boolean(stream.shared),
    tier: pick('tier'), bitrate_kbps: pick('bitrate_kbps'), goal: pick('goal'), target: pick('target'), limit: pick('limit'),
  };
}

function connectionOf(value) {
  if (typeof value === 'string') return value;
  if (isObject(value)) return text(value.kind) ?? text(value.type);
  return null;
}

export function guestsSection(body) {
  const out = [];
  for (const guest of list(body?.guests)) {
    if (!isObject(guest) || (guest.state !== 'pending' && guest.state !== 'admitted')) continue;
    const name = typeof guest.name === 'string' && guest.name.trim() ? guest.name : 'Guest';
    const request = guest.state === 'admitted' && isObject(guest.request)
      ? { permissions: permissionsOf(guest.request), since: guest.request.since ?? null } : null;
    const entry = {
      id: guest.id, name, state: guest.state === 'pending' ? 'pending' : 'connected',
      friend_id: guest.cloud_id ?? null, owner: guest.owner === true,
      device: isObject(guest.device) ? guest.device : null, self_off: isObject(guest.self_off) ? guest.self_off : null,
      intent: guest.intent || 'join', squad: guest.squad ?? null, squad_with: guest.squad_with ?? null,
      squad_role: guest.squad_role ?? null, permissions: permissionsOf(guest), coach: coachSection(guest),
      activity: guest.activity || 'idle', rtt_ms: guest.rtt_ms ?? null, connection: connectionOf(guest.connection),
      since: guest.since ?? null, stream: streamSection(guest.stream),
      invite_id: typeof guest.invite_id === 'string' && guest.invite_id ? guest.invite_id : null, request,
    };
    if ('rewind' in guest) entry.rewind = guest.rewind;
    out.push(entry);
  }
  return out;
}

export function streamingCount(body) {
  return list(body?.guests).filter((g) => g?.state === 'admitted' && typeof g.transport === 'string' && g.transport !== 'pending').length;
}

function mineOf(raw) {
  return list(raw.computers?.mine);
}

const EMPTY_ENGINE = {
  state: 'checking', version: null, port: null, path: null, detail: null, can_start: false, can_grant: false,
  platform: null, api_origin: null, rewind_preview_origin: null, instance_id: null,
};

export function engineSection(raw, managed) {
  const engine = { ...EMPTY_ENGINE };
  if (raw.signedIn !== true || !raw.computers) return engine;
  const computer = mineOf(raw).find((c) => c.id === managed);
  if (!computer) return { ...engine, state: 'not_installed' };
  if (!computer.online) return { ...engine, state: 'offline', detail: computer.name ?? null };
  const entry = raw.engines?.[managed];
  if (!entry || !('ok' in entry)) return engine;
  if (entry.ok) {
    return {
      ...engine, state: 'ready', version: entry.config?.version ?? null, platform: entry.config?.platform ?? null,
      instance_id: entry.guests?.instance_id ?? null, rewind_preview_origin: `${computer.url}_owner`,
    };
  }
  const { status, code, message } = entry.error || {};
  if (code === 'offline' || status === 503) return { ...engine, state: 'offline', detail: computer.name ?? null };
  if (status === 404 && !code) return { ...engine, state: 'token_missing' };
  if (status === 401 || status === 403) return { ...engine, state: 'rejected', detail: message ?? null };
  return { ...engine, state: 'error', detail: message ?? null };
}

export function requestNotifications(raw, managedId, now) {
  const out = [];
  const mine = mineOf(raw);
  for (const [id, entry] of Object.entries(raw.engines || {})) {
    if (!entry?.ok) continue;
    const computerName = id === managedId ? null : (mine.find((c) => c.id === id)?.name ?? null);
    for (const guest of guestsSection(entry.guests)) {
      if (guest.state === 'pending') {
        out.push({
          id: `cr-${guest.id}`, kind: 'connection_request', guest_id: guest.id, name: guest.name, friend_id: guest.friend_id,
          invite_id: guest.invite_id, intent: guest.intent, squad_with: guest.squad_with,
          expires_at: (guest.since ?? now) + REQUEST_SECONDS, computer_id: id, computer_name: computerName,
        });
      } else if (guest.request) {
        out.push({
          id: `cq-${guest.id}-${guest.request.since ?? 0}`, kind: 'control_request', guest_id: guest.id, name: guest.name,
          permissions: guest.request.permissions, since: guest.request.since, computer_id: id, computer_name: computerName,
        });
      }
    }
  }
  for (const request of list(raw.roomRequests)) {
    const expires = request.at + ROOM_REQUEST_SECONDS;
    if (expires <= now) continue;
    const guest = request.guest || {};
    out.push({
      id: `rr-${guest.id}`, kind: 'connection_request', guest_id: guest.id, name: guest.name || 'Guest',
      friend_id: guest.account_id ?? guest.account ?? null, expires_at: expires, room_id: request.room?.id ?? null,
      computer_name: request.room?.name ?? null,
    });
  }
  return out;
}

function pointDrawOf(grants) {
  return { point_draw: pointDraw(grants) };
}

function friendsSection(raw) {
  const computers = list(raw.computers?.friends);
  const rooms = list(raw.rooms?.friends);
  return list(raw.friends?.friends).map((f) => {
    const grants = isObject(f.permissions) ? f.permissions : {};
    const computer = computers.find((c) => (c.owner?.id ?? c.owner_id) === f.id && c.online && c.hosting);
    const room = rooms.find((r) => (r.owner?.id ?? r.owner_id) === f.id);
    const hosting = computer ? { computer_id: computer.id, computer_name: computer.name, title: computer.game ?? null }
      : room ? `room:${room.id}` : null;
    return {
      id: f.id, name: f.name, online: f.online === true, hosting,
      defaults: { gamepad: grants.gamepad === true, keyboard: grants.keyboard === true, mouse: grants.mouse === true },
      auto_approve: grants.skip_approval === true, watch_without_approval: grants.watch_without_approval === true,
      clip_without_approval: grants.clip_without_approval === true, since: f.since ?? null, coach: pointDrawOf(grants),
    };
  });
}

function computersSection(raw, managed) {
  const out = [];
  const engines = raw.engines || {};
  for (const c of mineOf(raw)) {
    const poll = engines[c.id];
    const appPresent = poll?.ok && typeof poll.hosting?.app_present === 'boolean' ? poll.hosting.app_present : null;
    out.push({
      id: c.id, name: c.name, this: false, managed: c.id === managed, online: c.online === true,
      hosting: c.online === true && c.hosting === true, owner: null, title: c.game ?? null, backend: 'engine',
      url: c.url ?? null, app_present: appPresent,
    });
  }
  for (const c of list(raw.computers?.friends)) {
    if (!c.online || !c.hosting) continue;
    out.push({
      id: c.id, name: c.name, this: false, managed: false, online: true, hosting: true,
      owner: c.owner ? { id: c.owner.id, name: c.owner.name } : null, title: c.game ?? null, game: c.game ?? null,
      game_key: c.game_key ?? null, sharing: c.sharing ?? null, access: c.access ?? 'asks', backend: 'engine', url: c.url ?? null,
    });
  }
  for (const r of list(raw.rooms?.friends)) {
    out.push({
      id: `room:${r.id}`, name: r.name, this: false, managed: false, online: r.host_online !== false, hosting: true,
      owner: r.owner ? { id: r.owner.id, name: r.owner.name } : null, backend: 'browser', url: r.url ?? null,
      viewers: r.viewers ?? 0, max_viewers: r.max_viewers ?? 4,
    });
  }
  return out;
}

function notificationsSection(raw, managed, now) {
  const out = [];
  for (const r of list(raw.friends?.incoming)) {
    out.push({ id: `fr-${r.id}`, kind: 'friend_request', request_id: r.id, from: r.from, at: r.created_at ?? null });
  }
  for (const i of list(raw.invites)) {
    if (i.expires_at && i.expires_at <= now) continue;
    out.push({
      id: `inv-${i.id}`, kind: 'invite', invite_id: i.id, from: i.from ?? null, computer: i.computer ?? null,
      room: i.room ?? null, squad: i.squad ?? null, expires_at: i.expires_at ?? null,
    });
  }
  for (const n of requestNotifications(raw, managed, now)) if (!n.expires_at || n.expires_at > now) out.push(n);
  for (const note of list(raw.info)) out.push({ id: note.id, kind: 'info', text: note.text, tone: note.tone, at: note.at });
  for (const d of list(raw.linked)) out.push({ id: `dl-${d.key}`, kind: 'device_linked', device: { key: d.key, name: d.name }, at: d.at });
  const dismissed = raw.dismissed instanceof Set ? raw.dismissed : new Set(list(raw.dismissed));
  return out.filter((n) => !dismissed.has(n.id));
}

export function composeSnapshot(raw, now) {
  const mine = mineOf(raw);
  const managed = pickManaged(mine, raw.managedPick);
  const computer = mine.find((c) => c.id === managed) || null;
  const engine = engineSection(raw, managed);
  const poll = managed ? raw.engines?.[managed] : null;
  const ready = engine.state === 'ready' && poll?.ok;
  const { guest_defaults_migrated: _bookkeeping, ...prefs } = raw.prefs || defaultWebPrefs();
  return {
    identity: {
      setup_done: raw.signedIn !== false, name: raw.account?.name ?? null, id: raw.account?.id ?? null,
      suggested_name: '', device_name: null, cloud: raw.cloud, version: raw.version, web_url: raw.webUrl,
      account_rev: raw.accountRev, signed_out: raw.signedOut ?? null, features: raw.features ?? null,
    },
    engine,
    hosting: {
      enabled: Boolean(ready && poll.hosting?.enabled), busy: raw.hostingBusy === true,
      computer_name: computer?.name ?? null, streaming: ready ? streamingCount(poll.guests) : 0, update_required: false,
      app_present: ready && typeof poll.hosting?.app_present === 'boolean' ? poll.hosting.app_present : null,
      lease: null, enroll_wait_until: null, now_playing: null, show_playing: prefs.show_playing !== false, recording: null,
    },
    computers: computersSection(raw, managed),
    account_devices: list(raw.devices).map((d) => ({
      key: d.public_key ?? d.key, name: d.name || 'Device', current: d.current === true, kind: d.kind ?? null,
      added_at: d.added_at ?? null, cooling_off_until: d.cooling_off_until ?? null,
      computer_id: typeof d.computer_id === 'string' ? d.computer_id : null,
    })),
    guests: ready ? guestsSection(poll.guests) : [],
    guests_rev: ready ? (poll.rev ?? 0) : 0,
    friends: friendsSection(raw),
    requests: {
      incoming: list(raw.friends?.incoming).map((r) => ({ id: r.id, from: r.from ? { id: r.from.id, name: r.from.name } : null, since: r.created_at ?? null })),
      outgoing: list(raw.friends?.outgoing).map((r) => ({ id: r.id, to: r.to ? { id: r.to.id, name: r.to.name } : null, since: r.created_at ?? null })),
    },
    notifications: notificationsSection(raw, managed, now),
    connect: raw.connect ?? null,
    prefs: { ...prefs, autostart: false, player_installed: false },
    client: { kind: 'web', managed, notifications: raw.notificationPermission ?? 'unsupported', download_url: '/download' },
    mac_host: null,
  };
}

export function accountOverview(devices, sessions, recovery) {
  return {
    devices: list(devices?.devices ?? devices).map((d) => ({
      key: d.public_key ?? d.key, name: d.name || 'Device', kind: d.kind === 'web' ? 'web' : 'app',
      added_at: d.added_at ?? null, last_seen_at: d.last_seen_at ?? null, current: d.current === true,
      sessions: Number.isFinite(d.sessions) ? d.sessions : 0, cooling_off_until: d.cooling_off_until ?? null,
      control_after: d.control_after ?? null, confirmed_by: isObject(d.confirmed_by) ? d.confirmed_by : null,
    })),
    sessions: list(sessions?.sessions ?? sessions).map((s) => ({
      id: s.id, device_key: s.device_key ?? null, device_name: s.device_name || 'Device', kind: s.kind ?? null,
      created_at: s.created_at ?? null, last_used_at: s.last_used_at ?? null, expires_at: s.expires_at ?? null,
      current: s.current === true,
    })),
    recovery: {
      remaining: recovery?.remaining ?? 0, total: recovery?.total ?? 0, generated_at: recovery?.generated_at ?? null,
    },
  };
}

export function recoveryAnswer(result) {
  const r = isObject(result) ? result : {};
  return {
    recovery_codes_left: r.recovery_codes_left ?? null,
    removed_devices: list(r.removed_devices).map((d) => ({ key: d.key ?? d.public_key, name: d.name || 'Device' })),
    recent_friends: list(r.recent_friends).map((f) => ({
      id: f.id, name: f.name, since: f.since ?? null, permissions: f.permissions ?? null,
      permissions_changed_at: f.permissions_changed_at ?? null,
    })),
    recent_computers: list(r.recent_computers).map((c) => ({ id: c.id, name: c.name, enrolled_at: c.enrolled_at ?? null })),
    approval_reset: list(r.approval_reset).map((f) => ({ id: f.id, name: f.name })),
    cancelled_invites: list(r.cancelled_invites).map((i) => ({
      id: i.id, to: i.to ? { id: i.to.id, name: i.to.name } : null,
      place: i.computer?.name ?? i.room?.name ?? i.place ?? null,
    })),
  };
}
