// The simulated bridge's sharing and people: the engine's share, share sources, links,
// personal link, own recording and guests' Rewind rights behind engine_call; the guest
// commands with the one-in-control rule (`demoted` answers and guests_rev counting); invites,
// the account's devices and sessions, recovery codes and friends. Query parameters:
// `rev=none` an engine that reports no guests_rev; `capture=desktop` window capture that is not
// isolated; `rec=none` an engine without the recording route; `links=made` links made here
// and elsewhere, old ones among them; `new=1` this device linked under a day ago; `reach=wan`
// internet guests allowed and the cloud link online, so links and invites go out.

const HOUR = 3600;

function now() {
  return Math.floor(Date.now() / 1000);
}

function fail(text) {
  throw text;
}

function answer(status, body) {
  return { status, body };
}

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

function guestOf(world, id) {
  return world.guests.find((guest) => guest.id === id) || fail('That guest has left.');
}

function nextRev(world) {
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
  const rev = nextRev(world);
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
      if (demoted.length) nextRev(world);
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
