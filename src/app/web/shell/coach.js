// Coach on the host as the page knows it: the engine's marks settings (read and cached per
// engine process), the host's own drawing, each person's one Point & draw right with the
// changes still in flight, the words derived from them, and the Draw / Clear buttons the host
// card and the pill share. An engine without Coach answers 404 and none of it shows.

import { store, render, notify, onSnapshot } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { button, errorText } from './dom.js';

export const FRESH_MS = 3000;
export const SETTLE_MS = 4000;
export const COACH_PATH = '/api/tallowfen/coach';
export const HOLD_CHOICES = [[2000, '2 s'], [4000, '4 s'], [8000, '8 s'], [0, 'Until cleared']];

const MODES = ['off', 'point', 'draw'];
const HOLDS = new Set(HOLD_CHOICES.map(([ms]) => ms));
// What an engine without the Coach routes answers.
const NO_COACH = new Set([404, 405, 501]);

let clock = () => Date.now();

function freshCache(instance) {
  return { data: null, unsupported: false, at: 0, instance, loading: null, busy: 0 };
}

let cache = freshCache(null);
const people = { pending: new Map(), errors: new Map() };

// ---------------------------------------------------------------- settings

export function normalizeCoach(body) {
  const b = body && typeof body === 'object' && !Array.isArray(body) ? body : {};
  return {
    mode: MODES.includes(b.mode) ? b.mode : 'draw',
    host_screen: b.host_screen !== false,
    ink_hold_ms: HOLDS.has(b.ink_hold_ms) ? b.ink_hold_ms : 4000,
    host_screen_supported: b.host_screen_supported === true,
    drawing: b.drawing === true,
  };
}

function instanceNow() {
  return store.state.engine?.instance_id ?? null;
}

// A new engine process knows nothing of what the old one said.
function follow() {
  const instance = instanceNow();
  if (cache.instance !== instance) cache = freshCache(instance);
  return cache;
}

export function coachSettings() {
  return follow().data;
}

export function coachUnsupported() {
  return follow().unsupported;
}

// Reads the settings unless a read or a change is under way or (unless forced) the last read
// is younger than FRESH_MS. Called by every surface on each redraw, so an open surface follows
// drawing that ended on the host itself.
export function loadCoach({ force = false } = {}) {
  const mine = follow();
  if (mine.loading) return mine.loading;
  if (mine.busy > 0) return Promise.resolve();
  if (!force && mine.at && clock() - mine.at < FRESH_MS) return Promise.resolve();
  if (store.state.engine?.state !== 'ready') return Promise.resolve();
  const read = engine.get(COACH_PATH).then((body) => {
    mine.data = normalizeCoach(body);
    mine.unsupported = false;
  }, (error) => {
    if (!NO_COACH.has(error?.status)) return;
    mine.data = null;
    mine.unsupported = true;
  }).finally(() => {
    mine.at = clock();
    mine.loading = null;
    if (cache === mine) render();
  });
  mine.loading = read;
  return read;
}

// A POST answer counts as the settings only when it is a settings object.
function settingsAnswer(answer) {
  return answer && typeof answer === 'object' && typeof answer.mode === 'string' ? normalizeCoach(answer) : null;
}

// One settings change: shown at once over the cached settings, then the engine's answer; a
// refusal puts back what was there (unless a later change already replaced it) and says why.
async function changeSettings(path, body, preview, done) {
  const mine = follow();
  const before = mine.data;
  const shown = before ? { ...before, ...preview } : null;
  if (shown) mine.data = shown;
  mine.busy += 1;
  render();
  try {
    const answer = await engine.post(path, body);
    const next = settingsAnswer(answer);
    if (next && cache === mine) {
      mine.data = next;
      mine.at = clock();
    }
    if (done) notify(done, 'ok');
    return cache === mine ? mine.data : null;
  } catch (error) {
    if (cache === mine && mine.data === shown) mine.data = before;
    notify(`Couldn’t change marks: ${errorText(error)}`, 'danger');
    throw error;
  } finally {
    mine.busy -= 1;
    render();
  }
}

const SETTING_KEYS = ['mode', 'host_screen', 'ink_hold_ms'];

export function setCoach(patch) {
  const body = {};
  for (const key of SETTING_KEYS) if (patch && patch[key] !== undefined) body[key] = patch[key];
  return changeSettings(COACH_PATH, body, body);
}

export function setHostDraw(on) {
  return changeSettings(`${COACH_PATH}/draw`, { on: Boolean(on) }, { drawing: Boolean(on) });
}

export function clearMarks() {
  return changeSettings(`${COACH_PATH}/clear`, {}, {}, 'Cleared every mark');
}

// ---------------------------------------------------------------- people

// A person's Coach state as the snapshot gives it; older engines give `point` and `draw`. A
// squad watcher has none.
function snapshotCoach(guest) {
  if (!guest || guest.intent === 'watch') return null;
  const raw = guest.coach;
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const pointDraw = 'point_draw' in raw ? raw.point_draw === true : raw.point === true && raw.draw === true;
  return { point_draw: pointDraw, sees: raw.sees !== false, asks_draw: raw.asks_draw === true, colour: raw.colour ?? null };
}

export function shownCoach(guest) {
  const coach = snapshotCoach(guest);
  if (!coach) return null;
  const entry = people.pending.get(guest.id);
  return entry ? { ...coach, ...entry.change } : coach;
}

export function coachError(id) {
  return people.errors.get(id) ?? null;
}

export function coachBusy(id) {
  const entry = people.pending.get(id);
  return Boolean(entry && !entry.done);
}

async function changePerson(guest, change, command, args) {
  const previous = people.pending.get(guest.id);
  const entry = { change: { ...(previous?.change || {}), ...change }, done: false, at: 0 };
  people.pending.set(guest.id, entry);
  people.errors.delete(guest.id);
  render();
  try {
    await invoke(command, args);
  } catch (error) {
    if (people.pending.get(guest.id) === entry) people.pending.delete(guest.id);
    people.errors.set(guest.id, errorText(error));
    render();
    throw error;
  }
  if (people.pending.get(guest.id) === entry) Object.assign(entry, { done: true, at: clock() });
  render();
}

// Giving the right also answers a waiting request.
export function setGuestCoach(guest, on) {
  const change = on ? { point_draw: true, asks_draw: false } : { point_draw: false };
  return changePerson(guest, change, 'guest_set_coach', { guestId: guest.id, pointDraw: Boolean(on) });
}

export function dismissDraw(guest) {
  return changePerson(guest, { asks_draw: false }, 'guest_dismiss_draw', { guestId: guest.id });
}

export function settleCoach(state = store.state) {
  const present = new Map(state.guests.map((g) => [g.id, g]));
  for (const [id, entry] of [...people.pending]) {
    const guest = present.get(id);
    if (!guest) {
      people.pending.delete(id);
      continue;
    }
    if (!entry.done) continue;
    const coach = snapshotCoach(guest);
    const agreed = Boolean(coach) && Object.entries(entry.change).every(([key, value]) => coach[key] === value);
    if (agreed || clock() - entry.at > SETTLE_MS) people.pending.delete(id);
  }
  for (const id of [...people.errors.keys()]) if (!present.has(id)) people.errors.delete(id);
}

onSnapshot((state) => settleCoach(state));

// ---------------------------------------------------------------- words

function marksOn(settings) {
  return Boolean(settings) && settings.mode !== 'off';
}

export function asksToDraw(guest, settings) {
  const coach = shownCoach(guest);
  return Boolean(coach && marksOn(settings) && coach.asks_draw && !coach.point_draw && coach.sees);
}

export function marksWord(guest, settings) {
  const coach = shownCoach(guest);
  return coach && marksOn(settings) && coach.sees === false ? 'Can’t see marks' : null;
}

export function hostDrawAvailable(settings) {
  return marksOn(settings) && settings.host_screen_supported === true && settings.host_screen !== false;
}

// The host's key for drawing, by the host's system (not the one the page runs on).
export function drawKeys(platform) {
  return platform === 'macos' ? '⌃⌥⇧P' : 'Ctrl+Alt+Shift+P';
}

export function drawTip(drawing, platform) {
  return `${drawing ? 'Stop drawing on your screen' : 'Draw on your screen'} · ${drawKeys(platform)}`;
}

// Draw (or, while drawing, Done) and, while drawing, Clear. `ids` names them on the host card;
// `keys` are their keys among redrawn siblings (the host card's, or the pill's).
export function drawButtons({ drawing, platform, onDraw, onClear, size = 's', ids = {}, keys = { draw: 'host-draw', clear: 'host-draw-clear' } } = {}) {
  const tip = drawTip(drawing, platform);
  const draw = button(drawing ? 'Done' : 'Draw', {
    kind: drawing ? null : 'quiet', size, iconName: 'draw', id: ids.draw,
    attrs: { title: tip, 'aria-pressed': String(Boolean(drawing)), dataset: { key: keys.draw } },
  });
  draw.addEventListener('click', (event) => onDraw?.(!drawing, event));
  if (!drawing) return [draw];
  const clear = button('Clear every mark', { kind: 'icon', size, iconName: 'eraser', id: ids.clear, attrs: { dataset: { key: keys.clear } } });
  clear.addEventListener('click', (event) => onClear?.(event));
  return [draw, clear];
}

// Tests drive the clock and start from nothing.
export function resetCoachForTests(now = () => Date.now()) {
  clock = now;
  cache = freshCache(null);
  people.pending.clear();
  people.errors.clear();
}
