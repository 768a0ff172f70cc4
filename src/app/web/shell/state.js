// The snapshot's complete empty shape and the pure selectors every view shares. Views read
// only normalised snapshots, so no view guards a missing key.

// The built-in web app address, shown until the app reports the one it was configured with.
export const WEB_APP_URL = 'https://app.kestrove.example';

// How long a requested restart may take before the page calls it failed.
export const RESTART_TIMEOUT_MS = 60000;

export function defaultPlayer() {
  return {
    enabled: true, choice: 'auto', fullscreen: true, resolution: 'auto', rate: 'auto', goal: 'balanced',
    pictures: {}, view: 'auto', bitrate_kbps: 0, codec: 'auto', colour: 'auto', hdr: 'auto',
    stats: false, mic: false, warp: false,
  };
}

export function defaultGuestDefaults() {
  return { gamepad: false, keyboard: false, mouse: false };
}

export function emptyState() {
  return {
    identity: {
      setup_done: true, name: '', id: '', suggested_name: '', version: '', cloud: 'offline', cloud_reason: '',
      web_url: WEB_APP_URL, signed_out: null,
    },
    engine: {
      state: 'checking', version: null, port: null, path: null, detail: null, platform: null,
      api_origin: null, instance_id: null, can_grant: false,
    },
    hosting: { enabled: false, busy: false, computer_name: '', streaming: 0 },
    computers: [],
    guests: [],
    guests_rev: null,
    friends: [],
    account_devices: [],
    requests: { incoming: [], outgoing: [] },
    notifications: [],
    connect: null,
    prefs: {
      theme: 'system', sounds: true, autostart: false, fullscreen_join: false, player_installed: false,
      guest_defaults: defaultGuestDefaults(), one_controller: true, player: defaultPlayer(),
    },
    client: { kind: 'desktop', managed: null, notifications: null, download_url: null },
    mac_host: null,
    indicator: null,
  };
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function merged(defaults, partial) {
  return isObject(partial) ? { ...defaults, ...partial } : defaults;
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// A complete snapshot from a partial one: an app that sends only the engine status still
// yields every section.
export function normalize(partial) {
  const base = emptyState();
  const source = isObject(partial) ? partial : {};
  const state = { ...base, ...source };
  for (const section of ['identity', 'engine', 'hosting', 'requests', 'prefs', 'client']) {
    state[section] = merged(base[section], source[section]);
  }
  for (const key of ['computers', 'guests', 'friends', 'account_devices', 'notifications']) state[key] = list(source[key]);
  state.requests.incoming = list(state.requests.incoming);
  state.requests.outgoing = list(state.requests.outgoing);
  const prefs = isObject(source.prefs) ? source.prefs : {};
  state.prefs.player = merged(defaultPlayer(), prefs.player);
  state.prefs.guest_defaults = merged(defaultGuestDefaults(), prefs.guest_defaults);
  return state;
}

export function requestCount(state) {
  return state.requests.incoming.length;
}

export function formatId(id) {
  return id ? `#${id}` : '';
}

export function classifyJoinInput(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return { kind: 'empty', value: '' };
  if (/^(https:\/\/|tallowfen:\/\/)/i.test(trimmed)) return { kind: 'link', value: trimmed };
  const digits = trimmed.startsWith('#') ? trimmed.slice(1) : trimmed;
  if (/^\d{4,9}$/.test(digits)) return { kind: 'id', value: digits };
  return { kind: 'unknown', value: trimmed };
}

export function connectedGuests(state) {
  return state.guests.filter((guest) => guest.state === 'connected');
}

export function isLive(state) {
  return state.engine.state === 'ready' && state.hosting.enabled === true && !appBlock(state)
    && (connectedGuests(state).length > 0 || state.hosting.streaming > 0);
}

export function thisComputer(state) {
  return state.computers.find((computer) => computer.this) || null;
}

export function isWeb(state) {
  return state.client.kind === 'web';
}

// Engine process ids compare only within one target.
export function engineTarget(state) {
  return isWeb(state) ? `web:${state.client.managed ?? ''}` : 'desktop';
}

export function hostComputer(state) {
  return thisComputer(state) || state.computers.find((c) => c.managed && !c.owner) || null;
}

export function myOtherComputers(state) {
  return state.computers.filter((c) => !c.this && !c.managed && !c.owner);
}

export function myComputers(state) {
  return state.computers.filter((c) => !c.owner);
}

export function friendsComputers(state) {
  return state.computers.filter((c) => c.owner && c.hosting);
}

export function sortedFriends(state) {
  const rank = (friend) => (friend.hosting ? 0 : friend.online ? 1 : 2);
  return [...state.friends].sort((a, b) => rank(a) - rank(b)
    || String(a.name ?? '').localeCompare(String(b.name ?? '')));
}

export function secondsLeft(expiresAt, now) {
  return Math.max(0, Math.ceil(expiresAt - now));
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Month and day as en-US writes them, with the year only when it is not this one. Local time,
// as the person reads it.
export function shortDate(at, now) {
  const date = new Date(at * 1000);
  const current = new Date(now * 1000);
  const day = `${MONTHS[date.getMonth()]} ${date.getDate()}`;
  return date.getFullYear() === current.getFullYear() ? day : `${day}, ${date.getFullYear()}`;
}

export function timeAgo(at, now) {
  if (!at) return '';
  const seconds = now - at;
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)} d ago`;
  return shortDate(at, now);
}

export function timeUntil(at, now) {
  if (!at || at <= now) return '';
  const seconds = at - now;
  if (seconds < 3600) return `in ${Math.max(1, Math.ceil(seconds / 60))} min`;
  return `in ${Math.ceil(seconds / 3600)} h`;
}

const WEB_DEVICE = /^(chrome|safari|firefox|edge|opera|brave|browser)/i;

export function deviceIcon(device) {
  const name = String(device?.name ?? '');
  if (/iphone|ipad|android|phone/i.test(name)) return 'phone';
  if (device?.kind === 'web') return 'globe';
  if (!device?.kind && WEB_DEVICE.test(name) && name.includes(' on ')) return 'globe';
  return 'computers';
}

export function recoveryTone(recovery) {
  const remaining = recovery?.remaining ?? 0;
  if (remaining <= 0) return 'none';
  return remaining <= 3 ? 'low' : 'ok';
}

export function coolingOff(device, now) {
  const until = device?.cooling_off_until;
  return typeof until === 'number' && until > now ? until : null;
}

export function signedOutNotice(notice) {
  if (!notice) return null;
  const id = notice.account ? `#${notice.account}` : null;
  switch (notice.reason) {
    case 'device_removed':
      return { icon: 'shield', title: 'This device was removed', text: `Removed from ${id ?? 'your account'} on another device` };
    case 'recovered':
      return { icon: 'shield', title: 'Your account was recovered elsewhere', text: `A code for ${id ?? 'your account'} signed this one out` };
    case 'account_deleted':
      return { icon: 'trash', title: 'Your account was deleted', text: `${id ?? 'It'} was deleted on another device. Start again with a name.` };
    default:
      return { icon: 'shield', title: 'This device was signed out', text: 'It’s no longer on your account. Link it again with a code, or use a recovery code.' };
  }
}

export function cleanId(text) {
  const cleaned = String(text ?? '').replace(/[#\s]/g, '');
  return /^\d{6}$/.test(cleaned) ? cleaned : '';
}

export function cloudHas(identity, feature) {
  const features = identity?.features;
  return !Array.isArray(features) || features.includes(feature);
}

const CODECS = { h264: 'H.264', hevc: 'HEVC', h265: 'HEVC', av1: 'AV1' };
const ROUTES = { lan: 'direct', internet: 'direct', relay: 'relayed', tcp: 'fallback' };

export function describeConnection(guest) {
  const parts = [];
  const stream = guest?.stream || {};
  if (stream.width && stream.height) {
    parts.push(stream.fps ? `${stream.width}×${stream.height} ${stream.fps} fps` : `${stream.width}×${stream.height}`);
  }
  if (stream.codec) {
    const codec = String(stream.codec);
    parts.push(CODECS[codec.toLowerCase()] || codec.toUpperCase());
  }
  const route = ROUTES[guest?.connection];
  if (route) parts.push(typeof guest.rtt_ms === 'number' ? `${route} ${guest.rtt_ms} ms` : route);
  if (stream.shared) parts.push(stream.tier ? `shared ${stream.tier}` : 'shared');
  return parts.length ? parts.join(' · ') : 'Connecting…';
}

const CHECK_AGAIN = { label: 'Check again', action: 'retry' };

function macCase(macHost) {
  if (macHost.unsupported) {
    return { tone: 'idle', title: 'Hosting needs a newer macOS', detail: macHost.unsupported, actions: [] };
  }
  if (macHost.enabled && macHost.error) {
    return {
      tone: 'warn', title: 'Couldn’t start hosting', detail: macHost.error,
      actions: [{ label: 'Restart hosting', action: 'mac_restart', primary: true }, CHECK_AGAIN],
    };
  }
  if (macHost.enabled) {
    return {
      tone: 'busy', title: 'Starting hosting…', detail: 'Taking more than a minute? Restart hosting.',
      actions: [{ label: 'Restart hosting', action: 'mac_restart' }],
    };
  }
  return {
    tone: 'idle', title: 'Not hosting yet', detail: 'Lets your devices and friends connect here',
    actions: [{ label: 'Start Mac hosting', action: 'mac_start', primary: true }],
  };
}

export function describeEngine(engine, isWindows, web, restarting, macHost) {
  const state = engine?.state;
  if (restarting) {
    return { tone: 'busy', title: 'Restarting the engine…', detail: 'Guests reconnect in a few seconds.', actions: [] };
  }
  if (web && state === 'not_installed') {
    return {
      tone: 'idle', title: 'None of your computers hosts yet',
      detail: 'Install Kestrove on a PC to host it from here: remote play, Farrowick devices and bigger audiences.',
      actions: [{ label: 'Get Kestrove', action: 'download', primary: true }, CHECK_AGAIN],
    };
  }
  if (!web && macHost && macHost.bundled === true && (state === 'not_installed' || state === 'not_running')) {
    return macCase(macHost);
  }
  switch (state) {
    case 'offline':
      return {
        tone: 'idle', title: `${engine.detail || 'Your computer'} is offline`,
        detail: 'It shows up here when it’s on and Kestrove is running there.', actions: [CHECK_AGAIN],
      };
    case 'checking':
      return { tone: 'busy', title: 'Checking this computer…', detail: '', actions: [] };
    case 'ready':
      return { tone: 'ok', title: 'Kestrove engine running', detail: engine.version ? `Engine ${engine.version}` : '', actions: [] };
    case 'not_installed':
      return {
        tone: 'idle', title: 'This computer can’t host yet',
        detail: 'Install Kestrove here to share this screen. Joining friends works without it.', actions: [CHECK_AGAIN],
      };
    case 'not_running': {
      const canStart = isWindows || engine.can_start === true;
      const detail = isWindows ? 'The Kestrove service on this PC is stopped.'
        : engine.can_start === true ? 'The Kestrove engine on this computer is stopped.'
          : 'Start the Kestrove engine, then check again.';
      return {
        tone: 'warn', title: 'Kestrove isn’t running', detail,
        actions: canStart ? [{ label: 'Start Kestrove', action: 'start_engine', primary: true }, CHECK_AGAIN] : [CHECK_AGAIN],
      };
    }
    case 'token_unreadable':
      return {
        tone: 'warn', title: 'Kestrove needs your permission',
        detail: 'This app can’t open the engine’s access key yet. Allow it once; Windows will ask for approval.',
        actions: engine.can_grant ? [{ label: 'Allow access', action: 'grant_access', primary: true }, CHECK_AGAIN] : [CHECK_AGAIN],
      };
    case 'token_missing':
      return {
        tone: 'warn', title: 'Update the Kestrove engine',
        detail: 'The engine on this PC is too old to work with this app. Install the latest Kestrove.', actions: [CHECK_AGAIN],
      };
    case 'cert_unreadable':
      return { tone: 'warn', title: 'Kestrove’s identity file is missing', detail: 'Reinstall Kestrove to repair it.', actions: [CHECK_AGAIN] };
    case 'rejected':
      return {
        tone: 'warn', title: 'The engine turned this app away',
        detail: `${engine.detail || ''} Install the latest Kestrove, then check again.`.trim(), actions: [CHECK_AGAIN],
      };
    case 'cert_mismatch':
      return {
        tone: 'danger', title: 'Something else answered on Kestrove’s port',
        detail: `Port ${engine.port} answered with an unknown identity, so Kestrove didn’t connect. Restart the PC; if this keeps happening, reinstall Kestrove.`,
        actions: [CHECK_AGAIN],
      };
    default:
      return { tone: 'warn', title: 'Couldn’t check Kestrove', detail: engine?.detail || '', actions: [CHECK_AGAIN] };
  }
}

// A restart counts as done only when a new engine process answers: a ready engine with the
// id it had before is the old process, however long it seemed away.
export function advanceRestart(restarting, engine, now) {
  if (!restarting || restarting.phase === 'failed') return { restarting, outcome: null };
  const ready = engine?.state === 'ready';
  const id = ready ? (engine.instance_id ?? null) : null;
  const down = Boolean(restarting.down) || !ready;
  if (restarting.phase === 'waiting' && ready) {
    const from = restarting.from ?? null;
    const replaced = id !== null && from !== null ? id !== from : (down || (id !== null && from === null));
    if (replaced) return { restarting: null, outcome: 'confirmed' };
  }
  if (now - restarting.at > RESTART_TIMEOUT_MS) {
    const error = ready ? 'The engine didn’t restart. Try again.'
      : 'The engine hasn’t come back. Check that Kestrove is running on this PC, then try again.';
    return { restarting: { ...restarting, phase: 'failed', down, error }, outcome: 'failed' };
  }
  if (down !== Boolean(restarting.down)) return { restarting: { ...restarting, down }, outcome: null };
  return { restarting, outcome: null };
}

const LEASE_BLOCKS = {
  waiting: ['lease_linking', 'Linking…', true],
  connecting: ['lease_linking', 'Linking…', true],
  taken: ['lease_taken', 'Another Kestrove app', false],
  unsupported: ['lease_unsupported', 'Engine update needed', false],
};

// Why this computer can't share although its engine runs; the engine shares nothing without
// the app's lease.
export function appBlock(state) {
  if (state.engine.state !== 'ready') return null;
  if (isWeb(state)) {
    if (state.hosting.app_present !== false) return null;
    const name = hostComputer(state)?.name || state.hosting.computer_name || 'that computer';
    return { kind: 'app_closed', word: 'Paused', reason: `Open Kestrove on ${name}`, busy: false };
  }
  const lease = state.hosting.lease?.state;
  if (!lease || lease === 'held') return null;
  const [kind, reason, busy] = LEASE_BLOCKS[lease] || ['lease_failed', 'Not linked to the engine', false];
  return { kind, word: 'Paused', reason, busy };
}

export function engineStatus(state, ui) {
  const phase = ui?.engineRestarting?.phase;
  if (phase === 'requested' || phase === 'waiting') return 'restarting';
  if (phase === 'failed') return 'restart_failed';
  if (state.engine.state !== 'ready') return 'offline';
  if (appBlock(state)) return 'paused';
  if (state.hosting.streaming > 0 || connectedGuests(state).length > 0) return 'sharing';
  return 'ready';
}

export function dropCount(state) {
  return Math.max(connectedGuests(state).length, state.hosting.streaming || 0);
}

export function restartPending(ui, key) {
  const keys = ui?.engineRestart;
  if (!keys) return false;
  return key === undefined ? keys.size > 0 : keys.has(key);
}

export function needsRestart(ui, key, saved, active) {
  if (active !== null && active !== undefined) return saved !== active;
  return restartPending(ui, key);
}

export function restartError(ui) {
  const restarting = ui?.engineRestarting;
  return restarting && restarting.phase === 'failed' ? restarting.error : null;
}
