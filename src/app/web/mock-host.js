// The in-memory engine's live host routes: audio, guests and input priority, the virtual
// screen and the stream budget. live=old is an engine without them (404); audio=fixed is a
// computer that can only send all of its sound.

const SOURCES = new Set(['auto', 'system', 'app', 'exclude']);
const HEIGHTS = [0, 720, 1080, 1440, 2160];
const RATES = [0, 30, 60, 120, 144];
const BUDGET_ERROR = "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, 30, 60, 120 or 144";
const PLAIN_EXE = /^[^\\/:*?"<>|,[\]]+$/;

function answer(status, body) {
  return { status, body };
}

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
