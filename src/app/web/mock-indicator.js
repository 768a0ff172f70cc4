// The simulated bridge's live status pill: the scenes the pill preview offers, the pill's
// view as the app answers indicator_state, the pill window's commands, and the engine's Coach
// routes the host's own drawing goes through.

function stream(height, fps, extra) {
  return { width: Math.round((height * 16) / 9), height, fps, codec: 'hevc', bitrate_kbps: 20000, target: { height, fps }, limit: null, ...extra };
}

function watcher(id, name, extra) {
  return {
    id, name, state: 'connected', permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false },
    activity: 'idle', rtt_ms: 6, connection: 'lan', intent: 'watch', stream: stream(1080, 60), coach: null, rewind: null,
    health: null, ...extra,
  };
}

const OSTIN = () => watcher('p-1', 'Ostin', { friend_id: '731004', permissions: { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: false }, activity: 'gamepad', intent: 'join' });

// The preview's scene links, in the order it shows them. Each sets the world's guests and
// recording; every scene shares.
export const PILL_SCENES = [
  { name: 'nobody', label: 'Nobody watching', apply: () => {} },
  { name: 'watching', label: '1 watching', apply: (world) => { world.guests = [OSTIN()]; } },
  {
    name: 'crowd', label: '3 watching', apply: (world) => {
      world.guests = [OSTIN(), watcher('p-2', 'Juno', { rtt_ms: 22, connection: 'relay' }), watcher('p-3', 'Pell', { friend_id: '204417', rtt_ms: 11 })];
    },
  },
  {
    name: 'request', label: 'Request', apply: (world) => {
      world.guests = [OSTIN(), { id: 'p-4', name: 'Juno', state: 'pending', permissions: {}, activity: 'idle', intent: 'join', invite_id: 'inv-9' }];
    },
  },
  {
    name: 'recording', label: 'Recording', apply: (world) => {
      world.guests = [OSTIN()];
      world.hosting.recording = { rewind: true, own: false, clip_requests: [{ name: 'Ostin' }], held_ms: 61000 };
    },
  },
  {
    name: 'slow', label: 'Slow stream', apply: (world) => {
      world.guests = [OSTIN(), watcher('p-2', 'Juno', { rtt_ms: 190, connection: 'relay', health: { loss_pct: 3.4, dropped_fps: null, encode_ms: null, sent_kbps: 7400 } })];
    },
  },
];

export function pillScene(name) {
  return PILL_SCENES.find((scene) => scene.name === name) || null;
}

// The indicator record of the snapshot and the engine's Coach, for a fresh world.
export function indicatorWorld(world, params) {
  const platform = world.engine.platform;
  const hide = platform === 'linux' ? 'unsupported' : 'confirmed';
  world.indicator = {
    mode: null, chosen: null, show_viewers: false, hide, hide_reason: hide === 'unsupported' ? 'This desktop can’t keep a window out of screen capture.' : null,
    shown: false, edge: params.get('edge') && ['top', 'bottom', 'left', 'right'].includes(params.get('edge')) ? params.get('edge') : 'top',
  };
  world.prefs.indicator = { mode: null, show_viewers: false };
  return { mode: 'point', host_screen: true, ink_hold_ms: 4000, host_screen_supported: true, drawing: false, marks: 0, routes: params.get('coach') !== 'none' };
}

// Whether the app would show the pill: the mode chosen, else When watched where it can be
// kept out of capture and Off elsewhere; up while sharing and wanted, and only where viewers
// may see it or it is confirmed out of capture.
export function pillShown(world) {
  const { indicator } = world;
  const canHide = indicator.hide === 'supported' || indicator.hide === 'confirmed';
  const mode = world.prefs.indicator?.mode ?? (canHide ? 'watching' : 'off');
  const sharing = world.engine.state === 'ready' && world.hosting.enabled;
  const watching = world.guests.some((g) => g.state === 'connected');
  const waiting = world.guests.some((g) => g.state === 'pending') || Boolean(world.hosting.recording?.clip_requests?.length);
  const wanted = sharing && (mode === 'always' || (mode === 'watching' && (watching || waiting)));
  return wanted && (Boolean(world.prefs.indicator?.show_viewers) || indicator.hide === 'confirmed');
}

function coachView(coach) {
  return coach.routes ? { mode: coach.mode, host_screen: coach.host_screen, host_screen_supported: coach.host_screen_supported, drawing: coach.drawing } : null;
}

// The pill's view: the snapshot keys the pill reads and Coach.
export function indicatorView(world, coach) {
  const view = {
    engine: { state: world.engine.state, platform: world.engine.platform },
    hosting: { enabled: world.hosting.enabled, computer_name: world.hosting.computer_name, lease: world.hosting.lease, recording: world.hosting.recording },
    guests: world.guests,
    identity: { id: world.identity.id },
    friends: world.friends.map((f) => ({ id: f.id, auto_approve: f.auto_approve, watch_without_approval: f.watch_without_approval })),
    prefs: { theme: world.prefs.theme, indicator: world.prefs.indicator },
    indicator: { ...world.indicator, shown: pillShown(world) },
    coach: coachView(coach),
  };
  return JSON.parse(JSON.stringify(view));
}

function fail(text) {
  throw text;
}

// The seven commands of the pill window.
export function indicatorCommands(world, coach, { onOpenPeople = () => {} } = {}) {
  return {
    indicator_state: () => indicatorView(world, coach),
    indicator_layout: ({ width, height } = {}) => {
      if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) fail('The pill needs a size.');
      world.indicator.size = { width: Math.round(width), height: Math.round(height) };
      return null;
    },
    indicator_drag: () => null,
    indicator_open_people: () => {
      onOpenPeople();
      return null;
    },
    indicator_stop_sharing: () => {
      world.hosting.enabled = false;
      world.guests = [];
      world.hosting.streaming = 0;
      return null;
    },
    indicator_draw: ({ on } = {}) => {
      if (!coach.routes) fail('Update Kestrove on this computer to draw.');
      coach.drawing = Boolean(on);
      return coachView(coach);
    },
    indicator_clear_marks: () => {
      if (!coach.routes) fail('Update Kestrove on this computer to draw.');
      coach.marks = 0;
      return null;
    },
  };
}

const INK_HOLD = new Set([0, 2000, 4000, 8000]);

function answer(status, body) {
  return { status, body };
}

function coachSettings(coach) {
  return { mode: coach.mode, host_screen: coach.host_screen, ink_hold_ms: coach.ink_hold_ms, host_screen_supported: coach.host_screen_supported, drawing: coach.drawing };
}

// The engine's Coach routes, or undefined for a route that is not one of them.
export function coachRoute(coach, verb, route, body) {
  const path = route.split('?')[0];
  if (!['/api/tallowfen/coach', '/api/tallowfen/coach/draw', '/api/tallowfen/coach/clear'].includes(path)) return undefined;
  if (!coach.routes) return answer(404, { error: `No route ${path}.` });
  if (path === '/api/tallowfen/coach' && verb === 'GET') return answer(200, coachSettings(coach));
  if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
  if (path === '/api/tallowfen/coach/clear') {
    coach.marks = 0;
    return answer(200, { status: true });
  }
  if (path === '/api/tallowfen/coach/draw') {
    if (typeof body?.on !== 'boolean') return answer(400, { error: "'on' must be a boolean" });
    coach.drawing = body.on;
    return answer(200, coachSettings(coach));
  }
  const next = { ...coach };
  if (body?.mode !== undefined) {
    if (!['off', 'point', 'draw'].includes(body.mode)) return answer(400, { error: "'mode' must be off, point or draw" });
    next.mode = body.mode;
  }
  if (body?.host_screen !== undefined) {
    if (typeof body.host_screen !== 'boolean') return answer(400, { error: "'host_screen' must be a boolean" });
    next.host_screen = body.host_screen;
  }
  if (body?.ink_hold_ms !== undefined) {
    if (!INK_HOLD.has(body.ink_hold_ms)) return answer(400, { error: "'ink_hold_ms' must be 0, 2000, 4000 or 8000" });
    next.ink_hold_ms = body.ink_hold_ms;
  }
  Object.assign(coach, next);
  return answer(200, coachSettings(coach));
}
