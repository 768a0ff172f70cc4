// The simulated bridge's Rewind: the engine's rewind routes behind engine_call, with its
// settings, its recording and the clip requests guests send. The `rewind` query parameter
// rehearses hosts without it: `off` (an engine that says it has none) and `none` (an older
// engine without the routes). `clipreq` (`file` | `cloud`) starts with one pending request.

const QUALITIES = [
  { id: 'low', label: 'Low', mb_per_min: 45, height: 720, fps: 30, kbps: 6000 },
  { id: 'standard', label: 'Standard', mb_per_min: 90, height: 1080, fps: 60, kbps: 12000 },
  { id: 'high', label: 'High', mb_per_min: 300, height: 1440, fps: 120, kbps: 40000 },
];

const SECONDS = new Set([0, 30, 60, 120]);
const BEFORE_JOIN = new Set(['none', 'friends', 'everyone']);
const CLIPS = new Set(['ask', 'friends', 'off']);

function request(kind, nowMs) {
  const base = { id: 'cr-1', name: 'Ostin', duration_ms: 30000, end_unix_ms: nowMs - 5000, expires_in_ms: 300000 };
  if (kind !== 'cloud') return { ...base, cloud: null };
  return {
    ...base,
    cloud: { clip: 'abcdefgh2345', part: 0, audience: 'link', expire_days: 30, account: '731004', url: 'https://app.kestrove.example/c/abcdefgh2345' },
  };
}

// The engine's Rewind state for a fresh world.
export function rewindEngine(params, nowMs = Date.now()) {
  const mode = params.get('rewind');
  const kind = params.get('clipreq');
  const asked = kind === 'file' || kind === 'cloud';
  // Off by default, so the default world records nothing; a pending request needs it on.
  return {
    routes: mode !== 'none',
    supported: mode !== 'off',
    settings: {
      enabled: asked, seconds: asked ? 60 : 0, quality: 'standard', before_join: 'friends', clips: 'ask', save_local: true,
      clip_dir: '', private_apps: ['Keyring Vault'],
    },
    recorded_ms: 42000,
    rewinding: [],
    requests: asked ? [request(kind, nowMs)] : [],
    answered: [],
  };
}

// The whole state as GET and POST answer it.
export function rewindState(rewind) {
  const { settings } = rewind;
  if (!rewind.supported) return { supported: false, enabled: false, seconds: 0, reason: 'Rewind isn’t available on this host.', requests: [] };
  const picked = QUALITIES.find((q) => q.id === settings.quality);
  const recording = settings.enabled && settings.seconds > 0;
  return {
    supported: true,
    ...settings,
    enabled: recording,
    qualities: QUALITIES.map((q) => ({ ...q, available: q.id !== 'high', fits: q.id !== 'high' })),
    quality_notice: picked.id === 'high' ? 'High needs more memory than this computer allows · Standard is used' : null,
    effective_quality: picked.id === 'high' ? 'standard' : picked.id,
    estimate_mb: Math.round((picked.mb_per_min * settings.seconds) / 60),
    recording,
    reason: recording ? null : 'Rewind is off',
    oldest_ms: recording ? Math.min(rewind.recorded_ms, settings.seconds * 1000) : null,
    rewinding: [...rewind.rewinding],
    requests: rewind.requests.map((r) => ({ ...r, cloud: r.cloud && { ...r.cloud } })),
  };
}

function answer(status, body) {
  return { status, body };
}

// One change posted to the settings; a wrong value is the engine's 400 and changes nothing.
function applySettings(rewind, body) {
  const next = { ...rewind.settings };
  const checks = {
    seconds: (v) => SECONDS.has(v),
    quality: (v) => QUALITIES.some((q) => q.id === v),
    before_join: (v) => BEFORE_JOIN.has(v),
    clips: (v) => CLIPS.has(v),
    save_local: (v) => typeof v === 'boolean',
    clip_dir: (v) => typeof v === 'string',
  };
  for (const [key, value] of Object.entries(body ?? {})) {
    if (!Object.hasOwn(checks, key)) continue;
    if (!checks[key](value)) return `'${key}' has an invalid value`;
    next[key] = value;
  }
  if ('seconds' in (body ?? {})) next.enabled = next.seconds > 0;
  rewind.settings = next;
  return null;
}

// Rewind's routes, or undefined for a route that is not Rewind's.
export function rewindRoute(rewind, world, verb, route, body) {
  const path = route.split('?')[0];
  const requestMatch = /^\/api\/tallowfen\/clips\/requests\/([A-Za-z0-9_-]+)$/.exec(path);
  if (path !== '/api/tallowfen/rewind' && path !== '/api/tallowfen/rewind/clear' && !requestMatch) return undefined;
  if (!rewind.routes) return answer(404, { error: `No route ${path}.` });
  if (path === '/api/tallowfen/rewind' && verb === 'GET') return answer(200, rewindState(rewind));
  if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
  if (!rewind.supported) return answer(409, { error: 'Rewind isn’t available on this host.' });
  if (path === '/api/tallowfen/rewind') {
    const error = applySettings(rewind, body);
    if (error) return answer(400, { error });
    mirror(rewind, world);
    return answer(200, rewindState(rewind));
  }
  if (path === '/api/tallowfen/rewind/clear') {
    rewind.recorded_ms = 0;
    rewind.rewinding = [];
    for (const guest of world.guests) if (guest.rewind) guest.rewind = { ...guest.rewind, mode: 'live', behind_ms: 0 };
    mirror(rewind, world);
    return answer(200, { status: true });
  }
  const found = rewind.requests.find((r) => r.id === requestMatch[1]);
  if (!found) return answer(404, { error: 'That request is no longer waiting.' });
  if (typeof body?.allow !== 'boolean') return answer(400, { error: "'allow' must be a boolean" });
  rewind.requests = rewind.requests.filter((r) => r !== found);
  rewind.answered.push({ id: found.id, allow: body.allow, always: Boolean(body.always), sound: body.sound !== false });
  mirror(rewind, world);
  return answer(200, { status: true });
}

// The snapshot's recording line follows the engine: Rewind, the held time and who asks.
export function mirror(rewind, world) {
  const on = rewind.supported && rewind.settings.enabled && rewind.settings.seconds > 0;
  const own = Boolean(world.hosting.recording && world.hosting.recording.own);
  if (!on && !own) {
    world.hosting.recording = null;
    return;
  }
  world.hosting.recording = {
    rewind: on, own, clip_requests: rewind.requests.map((r) => ({ name: r.name })),
    held_ms: on ? Math.min(rewind.recorded_ms, rewind.settings.seconds * 1000) : (world.hosting.recording?.held_ms ?? 0),
  };
}
