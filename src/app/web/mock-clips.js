// The simulated bridge's clips: the clips the engine holds in memory (its clip routes behind
// engine_call), the app's clip commands (save, reveal, folders, Players' hand-overs) and the
// account's cloud clips behind clips_call. The `clips` query parameter rehearses edge cases:
// `none` (nothing held, no cloud clips), `nosave` (Save to this computer off) and `nocloud`
// (the cloud can't take clips, and clips_call fails as an unreachable cloud does).

const CLOUD_ID = /^[a-z2-7]{12}$/;
const CLOUD_DOWN = 'Kestrove Cloud is unreachable. Check your connection.';
const DEFAULT_DIR = '/home/wren/Videos/Kestrove';
const DAY_S = 86400;
const AUDIENCES = new Set(['link', 'friends', 'private']);

function fail(text) {
  throw text;
}

function heldClip(id, nowMs, extra) {
  return {
    id, name: `clip-${id}`, title: '', guest_name: null, duration_ms: 30000, height: 1080, fps: 60,
    bytes: 22 * 1024 * 1024, in_memory: true, file: null, created_unix_ms: nowMs - 120000, held: false,
    share_available: true, expires_in_ms: 600000, fragment_ms: 1000, cuts_ms: [0, 2000, 4000], ...extra,
  };
}

function cloudClip(id, nowS, extra) {
  return {
    id, title: '', kind: 'single', audience: 'link', duration_ms: 30000, expires_at: nowS + 30 * DAY_S,
    parts: [{ id: `${id}-0`, idx: 0, name: 'Wren', state: 'ready', computer: 'c-desk', mine: true }],
    creator: { name: 'Wren' }, game: { title: 'Lantern Drift' }, url: `https://app.kestrove.example/c/${id}`, ...extra,
  };
}

// The clip world for a fresh bridge. `saving()` answers the engine's one `save_local` and
// `clip_dir`, which Rewind's settings own.
export function clipsWorld(params, saving, nowMs = Date.now()) {
  const mode = params.get('clips');
  const nowS = Math.floor(nowMs / 1000);
  const empty = mode === 'none';
  return {
    nowMs: () => nowMs,
    saving,
    cloud_available: mode !== 'nocloud',
    cloud_down: mode === 'nocloud',
    held: empty ? [] : [
      heldClip('h1', nowMs, { guest_name: 'Ostin', title: 'Bridge jump' }),
      heldClip('h2', nowMs, { in_memory: false, file: `${DEFAULT_DIR}/Bridge run.mp4`, created_unix_ms: nowMs - 86400000 }),
    ],
    pulling: [],
    cloud: empty ? [] : [
      cloudClip('abcdefgh2345', nowS),
      cloudClip('qrstuvwx6723', nowS, {
        kind: 'squad', audience: 'friends', creator: { name: 'Ostin' }, expires_at: nowS + 36 * 3600,
        parts: [
          { id: 'qrstuvwx6723-0', idx: 0, name: 'Ostin', state: 'ready', computer: 'c-ostin', mine: false },
          { id: 'qrstuvwx6723-1', idx: 1, name: 'Wren', state: 'uploading', computer: 'c-desk', mine: true },
        ],
      }),
    ],
    player_clips: new Map(),
    next: 0,
  };
}

function answer(status, body) {
  return { status, body };
}

function newCloudId(clips) {
  clips.next += 1;
  const alphabet = 'abcdefghijklmnopqrstuvwxyz234567';
  let id = '';
  let n = clips.next * 7919 + 104729;
  for (let i = 0; i < 12; i += 1) {
    id += alphabet[n % 32];
    n = Math.floor(n / 32) + i * 31 + clips.next;
  }
  return id;
}

function folder(clips) {
  return clips.saving().clip_dir || DEFAULT_DIR;
}

function listAnswer(clips) {
  return {
    clips: clips.held.map((c) => ({ ...c, cuts_ms: [...c.cuts_ms] })),
    save_local: clips.saving().save_local,
    dir: folder(clips),
    memory_mb: Math.round(clips.held.filter((c) => c.in_memory).reduce((sum, c) => sum + c.bytes, 0) / (1024 * 1024)),
    cloud: clips.pulling.map((p) => ({ ...p })),
    cloud_available: clips.cloud_available,
    last_error: null,
  };
}

// The engine's clip routes, or undefined for a route that is not one of them.
export function clipsRoute(clips, verb, route, body) {
  const path = route.split('?')[0];
  if (path === '/api/tallowfen/clips') {
    if (verb === 'GET') return answer(200, listAnswer(clips));
    if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
    const seconds = body?.seconds ?? 30;
    if (!Number.isInteger(seconds) || seconds < 1 || seconds > 120) return answer(400, { error: "'seconds' must be 1-120" });
    const clip = heldClip(`h${clips.held.length + 1}-${clips.next += 1}`, clips.nowMs(), { duration_ms: seconds * 1000, created_unix_ms: clips.nowMs() });
    if (body?.cloud_clip !== undefined) {
      if (!CLOUD_ID.test(String(body.cloud_clip))) return answer(400, { error: "'cloud_clip' is not a clip id" });
      clips.pulling.push({ clip: body.cloud_clip, part: body.part_index ?? 0, state: 'uploading', name: null, approved_by: 'owner', duration_ms: clip.duration_ms, uploaded_kib: 0, total_kib: 0, url: `https://app.kestrove.example/c/${body.cloud_clip}` });
      return answer(200, { status: true });
    }
    clips.held.push(clip);
    return answer(200, { status: true, clip: { ...clip }, id: clip.id, duration_ms: clip.duration_ms, fragment_ms: clip.fragment_ms, cuts_ms: [...clip.cuts_ms] });
  }
  const match = /^\/api\/tallowfen\/clips\/([A-Za-z0-9_-]+)(?:\/(hold|share|trim))?$/.exec(path);
  if (!match || match[1] === 'requests') return undefined;
  const clip = clips.held.find((c) => c.id === match[1]);
  if (!clip) return answer(404, { error: 'That clip is no longer in the list.' });
  if (!match[2]) {
    if (verb !== 'DELETE') return answer(405, { error: 'Method not allowed.' });
    clips.held = clips.held.filter((c) => c !== clip);
    return answer(200, { status: true });
  }
  if (verb !== 'POST') return answer(405, { error: 'Method not allowed.' });
  if (!clip.in_memory) return answer(410, { error: 'That clip is no longer in memory.' });
  if (match[2] === 'hold') {
    if (typeof body?.enabled !== 'boolean') return answer(400, { error: "'enabled' must be a boolean" });
    clip.held = body.enabled;
    return answer(200, { status: true, clip: { ...clip } });
  }
  if (match[2] === 'share') {
    if (!CLOUD_ID.test(String(body?.cloud_clip ?? ''))) return answer(400, { error: "'cloud_clip' is not a clip id" });
    clips.pulling.push({ clip: body.cloud_clip, part: body.part_index ?? 0, state: 'uploading', name: clip.guest_name, approved_by: 'owner', duration_ms: clip.duration_ms, uploaded_kib: 0, total_kib: Math.round(clip.bytes / 1024), url: null });
    return answer(200, { status: true });
  }
  const start = body?.start_ms;
  const end = body?.end_ms;
  if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0 || end <= start || end > clip.duration_ms) {
    return answer(400, { error: "'start_ms' and 'end_ms' must be a range inside the clip" });
  }
  // Cuts fall on fragment boundaries: the start snaps down, the end up.
  const from = Math.floor(start / clip.fragment_ms) * clip.fragment_ms;
  const to = Math.min(clip.duration_ms, Math.ceil(end / clip.fragment_ms) * clip.fragment_ms);
  const trimmed = heldClip(`${clip.id}t${clips.next += 1}`, clips.nowMs(), { duration_ms: to - from, held: true, title: String(body.title ?? '').slice(0, 80), guest_name: clip.guest_name });
  clips.held.push(trimmed);
  return answer(200, { status: true, id: trimmed.id, duration_ms: trimmed.duration_ms, start_ms: from, end_ms: to, clip: { ...trimmed } });
}

function safeName(name) {
  return String(name ?? '').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '').trim().slice(0, 120);
}

// The app's clip commands and the account's cloud clips.
export function clipCommands(clips, world) {
  const cloudClip = (id) => clips.cloud.find((c) => c.id === id) || fail('That clip is gone.');
  const clipsCall = ({ operation, id, part, role, body } = {}) => {
    if (!world.identity.id) fail('Sign in first to share clips.');
    if (clips.cloud_down) fail(CLOUD_DOWN);
    if (operation === 'list') {
      const mine = (c) => c.creator.name === world.identity.name;
      return { clips: clips.cloud.filter((c) => (role === 'in' ? !mine(c) : mine(c))).map((c) => structuredClone(c)) };
    }
    if (operation === 'create') {
      const parts = Array.isArray(body?.parts) ? body.parts : [];
      if (!['single', 'squad'].includes(body?.kind) || !AUDIENCES.has(body?.audience) || parts.length < 1 || parts.length > 5) fail('That clip can’t be made.');
      const newId = newCloudId(clips);
      const made = {
        id: newId, title: String(body.title ?? '').slice(0, 80), kind: body.kind, audience: body.audience,
        duration_ms: Math.round((parts[0].end_us - parts[0].start_us) / 1000),
        expires_at: Math.floor(clips.nowMs() / 1000) + 30 * DAY_S, creator: { name: world.identity.name }, game: null,
        parts: parts.map((p, idx) => ({ id: `${newId}-${idx}`, idx, name: world.identity.name, state: 'waiting', computer: p.computer, mine: true })),
        url: `https://app.kestrove.example/c/${newId}`,
      };
      clips.cloud.push(made);
      return { clip: structuredClone(made), url: made.url };
    }
    if (!CLOUD_ID.test(String(id ?? ''))) fail('That clip is gone.');
    const clip = cloudClip(id);
    if (operation === 'get') return structuredClone(clip);
    if (operation === 'patch') {
      if (body?.audience !== undefined && !AUDIENCES.has(body.audience)) fail('Pick who can watch.');
      if (body?.audience !== undefined) clip.audience = body.audience;
      if (body?.title !== undefined) clip.title = String(body.title).slice(0, 80);
      return structuredClone(clip);
    }
    if (operation === 'delete') {
      clips.cloud = clips.cloud.filter((c) => c !== clip);
      return null;
    }
    if (operation === 'remove_part') {
      const target = clip.parts.find((p) => p.idx === part && Number.isInteger(part) && part >= 0 && part <= 4) || fail('That view isn’t in this clip.');
      target.state = 'removed';
      return null;
    }
    return fail(`Unknown clips operation ${operation}.`);
  };
  return {
    clips_call: clipsCall,
    clip_always: ({ friendId, on } = {}) => {
      const friend = world.friends.find((f) => f.id === String(friendId)) || fail('That isn’t a friend of yours.');
      friend.clip_without_approval = Boolean(on);
      return null;
    },
    clip_folder_default: () => (clips.saving().clip_dir ? null : DEFAULT_DIR),
    clip_folder_choose: ({ current } = {}) => `${String(current || DEFAULT_DIR).replace(/\/+$/, '')}/Chosen`,
    clip_reveal: ({ id } = {}) => {
      const clip = clips.held.find((c) => c.id === id) || fail('That clip is no longer in the list.');
      if (clip.in_memory) fail('Save the clip first.');
      return null;
    },
    clip_save: ({ id, name } = {}) => {
      const clip = clips.held.find((c) => c.id === id) || fail('That clip is no longer in the list.');
      if (!clips.saving().save_local) fail('Saving clips to this computer is off.');
      if (!clip.in_memory) fail('That clip was already saved.');
      const base = safeName(name) || clip.name;
      const taken = new Set(clips.held.map((c) => c.file).filter(Boolean));
      let file = `${folder(clips)}/${base}.mp4`;
      for (let n = 2; taken.has(file); n += 1) file = `${folder(clips)}/${base} (${n}).mp4`;
      Object.assign(clip, { in_memory: false, file });
      return { ...clip };
    },
    player_clip_read: ({ id } = {}) => clips.player_clips.get(id) || fail('That clip is no longer here.'),
    player_clip_discard: ({ id } = {}) => {
      clips.player_clips.delete(id);
      return null;
    },
    player_clip_save: (body, options) => {
      if (!(body instanceof Uint8Array) || body.length < 8) fail('The clip didn’t arrive.');
      if (String.fromCharCode(...body.subarray(4, 8)) !== 'ftyp') fail('That isn’t an MP4 clip.');
      const headers = options?.headers ?? {};
      const hex = String(headers['x-clip-name'] ?? '');
      const title = /^([0-9a-f]{2})*$/i.test(hex) ? new TextDecoder().decode(Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16))) : '';
      const name = `${safeName(title) || 'Attic box clip'}.mp4`;
      clips.player_clips.delete(headers['x-clip-id']);
      return { file: `${folder(clips)}/${name}`, name };
    },
  };
}

// A Player hands a clip over: the bytes the app keeps until the page saves or drops them.
export function handOver(clips, id, bytes) {
  clips.player_clips.set(id, bytes);
}
