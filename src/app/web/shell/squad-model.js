// The Squad view's pure rules: which friends play the same game, who is watching, the Lined up
// delays, the download plan, swipes, following, the next stage, the perspective's frame
// address and the focus publisher. Nothing here touches the document, so node tests it.

export const SYNC_CAP_MS = 250;
export const SYNC_SLEW_MS = 40;
export const SYNC_DEADBAND_MS = 8;
export const FOCUS_INTERVAL_MS = 250;
export const STAGE_HOLD_MS = 2000;
export const AUDIO_KBPS = 110;
export const START_BUDGET_KBPS = 25000;
export const MAX_BUDGET_KBPS = 50000;
export const SAVER_TOTAL_KBPS = 4000;

const STAGE = { top: 20000, floor: 4000 };
const TILE = { cap: 800, floor: 500 };
const GRID = { cap: 2000, floor: 1200 };
const SAVER = { stageTop: 4000, stageFloor: 1200, tile: 400 };

// ---------------------------------------------------------------- games

export function titleKey(title) {
  return String(title ?? '')
    .replace(/[™®©]/g, '')
    .normalize('NFKC')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

function storeOf(key) {
  const at = key.indexOf(':');
  return at < 0 ? key : key.slice(0, at);
}

// Keys of one store decide alone (two editions of a title differ); else the titles decide.
export function sameGame(a, b) {
  const ka = typeof a.game_key === 'string' && a.game_key ? a.game_key : null;
  const kb = typeof b.game_key === 'string' && b.game_key ? b.game_key : null;
  if (ka && kb && storeOf(ka) === storeOf(kb)) return ka === kb;
  const ta = titleKey(a.game);
  return ta !== '' && ta === titleKey(b.game);
}

function mine(computer, self) {
  return computer.this || !computer.owner || (self != null && String(computer.owner.id) === String(self));
}

// Friends' computers sharing a game, grouped by game; only groups of two or more.
export function gameGroups(computers, self) {
  const groups = [];
  for (const computer of computers ?? []) {
    if (!computer || mine(computer, self) || !computer.online || !computer.hosting || !computer.sharing) continue;
    if (!titleKey(computer.game) && !computer.game_key) continue;
    const group = groups.find((g) => g.computers.every((member) => sameGame(member, computer)));
    if (group) {
      group.computers.push(computer);
      if (!group.key && computer.game_key) group.key = computer.game_key;
    } else {
      groups.push({ title: computer.game || '', key: computer.game_key || null, computers: [computer] });
    }
  }
  return groups.filter((g) => g.computers.length >= 2);
}

// The squad most of the group is in that someone else watches, and its words.
export function watchingHint(squads, group, me) {
  const ids = new Set(group.computers.map((c) => c.id));
  let best = null;
  for (const squad of squads ?? []) {
    const shared = (squad.computers ?? []).filter((c) => ids.has(c.id)).length;
    const others = (squad.watchers ?? []).filter((w) => String(w.id) !== String(me));
    if (!shared || !others.length) continue;
    if (!best || shared > best.shared || (shared === best.shared && others.length > best.others.length)) {
      best = { squad, shared, others };
    }
  }
  if (!best) return null;
  const [a, b] = best.others.map((w) => w.name);
  const n = best.others.length;
  const text = n === 1 ? `${a} is watching` : n === 2 ? `${a} and ${b} are watching` : `${a} and ${n - 1} others are watching`;
  return { squad: best.squad, text, first: best.others[0] };
}

// ---------------------------------------------------------------- Lined up

function usable(p) {
  const s = p.stats;
  return p.state === 'live' && s && s.sync === true && Number.isFinite(s.latencyMs) && Number.isFinite(s.extraMs);
}

// One controller step: each perspective's delay towards lining up with the slowest one that
// is at most 250 ms behind the fastest, moved at most 40 ms a step.
export function syncDelays(perspectives, previous = {}) {
  const delays = {};
  const behind = {};
  const bases = new Map();
  for (const p of perspectives) {
    if (usable(p)) bases.set(p.id, Math.max(0, p.stats.latencyMs - p.stats.extraMs));
    else delays[p.id] = 0;
  }
  if (!bases.size) return { delays, behind };
  const values = [...bases.values()];
  const target = Math.min(Math.max(...values), Math.min(...values) + SYNC_CAP_MS);
  for (const [id, base] of bases) {
    const desired = Math.min(SYNC_CAP_MS, Math.max(0, target - base));
    const before = Number.isFinite(previous[id]) ? previous[id] : 0;
    const change = desired - before;
    delays[id] = Math.abs(change) < SYNC_DEADBAND_MS ? before : before + Math.max(-SYNC_SLEW_MS, Math.min(SYNC_SLEW_MS, change));
    if (base > target) behind[id] = Math.round((base - target) / 10) * 10;
  }
  return { delays, behind };
}

// ---------------------------------------------------------------- the download plan

function caps(height, fps, kbps) {
  return { height, fps, kbps };
}

// What each perspective may download: `{ id: { role, caps } }`.
export function allocate(ids, focus, { layout = 'focus', budget = START_BUDGET_KBPS, saver = false, warm = null } = {}) {
  const total = Math.max(0, Math.min(budget, saver ? SAVER_TOTAL_KBPS : MAX_BUDGET_KBPS));
  const available = Math.max(0, total - AUDIO_KBPS * ids.length);
  const plan = {};
  if (!ids.length) return plan;
  if (layout === 'grid') {
    const cap = saver ? SAVER.tile : GRID.cap;
    const floor = saver ? SAVER.tile : GRID.floor;
    const height = saver ? 360 : 540;
    const order = ids.includes(focus) ? [focus, ...ids.filter((id) => id !== focus)] : [...ids];
    let active = order.length;
    while (active > 1 && available < active * floor) active -= 1;
    const each = Math.min(cap, Math.floor(available / active));
    order.forEach((id, i) => {
      plan[id] = i < active ? { role: 'grid', caps: caps(height, 30, each) } : { role: 'parked', caps: caps(height, 30, 0) };
    });
    return plan;
  }
  const stage = ids.includes(focus) ? focus : ids[0];
  const tiles = ids.filter((id) => id !== stage);
  const stageFloor = saver ? SAVER.stageFloor : STAGE.floor;
  const tileFloor = saver ? SAVER.tile : TILE.floor;
  let active = tiles.length;
  while (active > 1 && available < stageFloor + active * tileFloor) active -= 1;
  const cap = saver ? SAVER.tile : active ? Math.min(TILE.cap, Math.max(TILE.floor, Math.floor((available - STAGE.floor) / active))) : 0;
  let left = available;
  tiles.forEach((id, i) => {
    const kbps = i < active ? Math.min(cap, left) : 0;
    left -= kbps;
    plan[id] = { role: i < active ? 'tile' : 'parked', caps: caps(360, 30, kbps) };
  });
  if (!saver && warm && tiles.includes(warm)) {
    left += plan[warm].caps.kbps;
    const kbps = Math.min(STAGE.top, Math.floor(left / 2));
    left -= kbps;
    plan[warm] = { role: 'tile', caps: caps(1080, 60, kbps) };
  }
  plan[stage] = saver
    ? { role: 'focus', caps: caps(540, 30, Math.min(SAVER.stageTop, left)) }
    : { role: 'focus', caps: caps(1080, 60, Math.min(STAGE.top, left)) };
  return plan;
}

// ---------------------------------------------------------------- stage and focus

// A swipe on the stage: the next perspective when the finger moves left.
export function swipeStep({ dx, dy, ms }) {
  if (!(Math.abs(dx) >= 60) || !(Math.abs(dy) < 40) || !(ms <= 500)) return null;
  return dx < 0 ? 'next' : 'previous';
}

// Focus and Follow: `view` is `{ focus, following }`, `have` the perspectives I show.
export function followStep(view, event, have) {
  const present = (id) => id != null && have.has(id);
  switch (event.kind) {
    case 'pick':
      return { focus: present(event.id) ? event.id : view.focus, following: null, stopped: view.following != null };
    case 'follow':
      return { focus: present(event.focus) ? event.focus : view.focus, following: event.account, stopped: false };
    case 'remote':
      if (view.following == null || String(event.account) !== String(view.following) || !present(event.focus)) return { ...view, stopped: false };
      return { focus: event.focus, following: view.following, stopped: false };
    case 'gone':
      return { focus: view.focus, following: String(event.account) === String(view.following) ? null : view.following, stopped: false };
    default:
      return { ...view, stopped: false };
  }
}

// The stage after `gone` is lost: the next live one in strip order (wrapping), else the first.
export function nextStage(order, states, gone) {
  const at = order.indexOf(gone);
  const rest = at < 0 ? order.filter((id) => id !== gone) : [...order.slice(at + 1), ...order.slice(0, at)];
  return rest.find((id) => states[id] === 'live') ?? rest[0] ?? null;
}

// ---------------------------------------------------------------- screen

// Immersive: full screen, or a phone held sideways (landscape, at most 500 px high, coarse
// pointer); the stage then fills the screen with the tiles on its right edge.
export const SIDEWAYS_MAX_HEIGHT_PX = 500;

export function immersive({ fullScreen = false, width, height, coarse = false }) {
  if (fullScreen) return true;
  return coarse === true && width > height && height <= SIDEWAYS_MAX_HEIGHT_PX;
}

// An upright phone shows the tiles in one row of 3 to 5 columns, so a lone tile stays small.
export function phoneColumns(tiles) {
  return Math.min(5, Math.max(3, Number.isFinite(tiles) ? tiles : 0));
}

// ---------------------------------------------------------------- frames

export const OUTSIDE_CLOUD = 'The host answered with an address outside Kestrove Cloud';

export function cloudOrigin(webUrl, pageOrigin) {
  try {
    const url = new URL(String(webUrl));
    if (url.protocol === 'http:' || url.protocol === 'https:') return url.origin;
  } catch {
    // no usable web address: the page's own origin is the cloud's
  }
  return pageOrigin;
}

// The address a perspective's frame loads: the ticket's view page, on the cloud's origin only.
export function perspectiveAddress(answer, cloud) {
  let url;
  try {
    url = new URL('view', String(answer?.url ?? ''));
  } catch {
    throw new Error(OUTSIDE_CLOUD);
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.origin !== cloud) throw new Error(OUTSIDE_CLOUD);
  url.hash = `t=${encodeURIComponent(String(answer?.ticket ?? ''))}&squad=1`;
  return url.href;
}

// ---------------------------------------------------------------- focus publishing

export function rateLimited(error) {
  if (!error) return false;
  if (error.code === 'rate_limited' || error.status === 429) return true;
  const text = typeof error === 'string' ? error : error.message;
  return typeof text === 'string' && /too many requests/i.test(text);
}

// Sends the latest focus at most once per interval, one send at a time; a rate-limited send
// tries again after the interval, any other failure counts as sent and is reported once.
export function createFocusPublisher({ send, onError = () => {}, now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout, interval = FOCUS_INTERVAL_MS }) {
  const st = { latest: undefined, sent: undefined, at: -Infinity, busy: false, timer: null, stopped: false };
  function schedule() {
    if (st.stopped || st.busy || st.timer !== null || st.latest === st.sent) return;
    const wait = Math.max(0, st.at + interval - now());
    st.timer = setTimer(fire, wait);
  }
  async function fire() {
    st.timer = null;
    if (st.stopped || st.latest === st.sent) return;
    const value = st.latest;
    st.busy = true;
    st.at = now();
    try {
      await send(value);
      st.sent = value;
    } catch (error) {
      if (!rateLimited(error)) {
        st.sent = value;
        onError(error);
      }
    } finally {
      st.busy = false;
    }
    schedule();
  }
  return {
    publish(focus) {
      st.latest = focus ?? null;
      schedule();
    },
    stop() {
      st.stopped = true;
      if (st.timer !== null) clearTimer(st.timer);
      st.timer = null;
    },
  };
}

// ---------------------------------------------------------------- Playing together words

// The owners of a group: up to three names, then " +<n>"; the tooltip says who asks first.
export function ownerWords(group) {
  const owners = group.computers.map((c) => c.owner?.name || c.name);
  const text = owners.length > 3 ? `${owners.slice(0, 3).join(', ')} +${owners.length - 3}` : owners.join(', ');
  const tip = group.computers.map((c) => `${c.owner?.name || c.name}: ${c.access === 'allowed' ? 'can watch' : 'asks first'}`).join(' · ');
  return { text, tip };
}

export function watchLabel(group, hint, me) {
  const watching = hint ? (hint.squad.watchers ?? []).filter((w) => String(w.id) !== String(me)).map((w) => w.name) : [];
  if (!watching.length) return `Watch squad: ${group.title}`;
  const list = watching.length === 1 ? watching[0] : `${watching.slice(0, -1).join(', ')} and ${watching[watching.length - 1]}`;
  return `Watch squad with ${list}`;
}

export function moreGames(hidden, expanded) {
  if (expanded) return 'Show fewer games';
  return `+${hidden} more ${hidden === 1 ? 'game' : 'games'}`;
}
