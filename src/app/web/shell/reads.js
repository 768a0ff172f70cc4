// The engine reads the screens share, cached per key and dropped whenever the engine changes
// (the invites and links among them), and the hooks of the panes and sheets that other modules
// build. Below every screen module: they import it, it imports none of them.

import { render } from './store.js';
import * as engine from './engine.js';
import { engineTarget } from './state.js';
import { errorText } from './dom.js';

export const NEWER_ENGINE = 'Needs a newer Kestrove engine on this computer.';
const CHANGED = 'The engine changed. Try again.';

// Hooks of the panes and sheets that other modules build: the Share sheet follows the reads,
// the Client pane's quality menu closes when the pane goes, the account overview is read
// again when its pane opens, pane-held state resets when the engine changes, and device linking
// opens its receiver from the Account pane.
export const settingsHooks = {
  shareLoaded: null,
  shareSync: null,
  clientHidden: null,
  accountOpened: null,
  openDeviceLinkReceiver: null,
  rewindGroup: null,
  marksGroup: null,
  engineChanged: [],
};

const entries = new Map();
const inflight = new Map();
let generation = 0;
const clock = () => Date.now();

export function loaded(key) {
  return entries.get(key) ?? null;
}

export function invalidate(...keys) {
  for (const key of keys) {
    entries.delete(key);
    inflight.delete(key);
  }
}

// An answer that replaces a read; `at: 0` keeps it shown while a fresh read follows.
export function putRead(key, data, { at = clock() } = {}) {
  entries.set(key, { status: 'ready', data, error: null, statusCode: 200, at });
  inflight.delete(key);
}

// Keeps what the last read showed (or failed with) while the next load reads afresh: a sheet
// that lists what is there now must not wait out the cache's age.
export function refreshRead(key) {
  const entry = entries.get(key);
  if (entry && (entry.status === 'ready' || entry.status === 'error')) entries.set(key, { ...entry, status: 'ready', at: 0 });
}

export function retryFailed(key) {
  const entry = entries.get(key);
  if (entry && entry.status === 'error') entries.set(key, { ...entry, status: 'ready', at: 0 });
}

function stale(entry, maxAge) {
  if (!entry) return true;
  if (entry.status !== 'ready') return false;
  return clock() - entry.at >= maxAge;
}

function start(key, fetcher) {
  const started = generation;
  const previous = entries.get(key);
  entries.set(key, { status: 'loading', data: previous?.data ?? null, error: null, statusCode: null, at: previous?.at ?? 0 });
  const promise = Promise.resolve().then(fetcher).then((data) => {
    if (started !== generation) throw new Error(CHANGED);
    // A newer answer (a save's) or an invalidation replaced this read: it must not land over it.
    if (inflight.get(key) !== promise) return entries.get(key);
    entries.set(key, { status: 'ready', data, error: null, statusCode: 200, at: clock() });
    if (inflight.get(key) === promise) inflight.delete(key);
    settingsHooks.shareLoaded?.(key);
    render();
    return entries.get(key);
  }, (error) => {
    if (started !== generation) throw new Error(CHANGED);
    if (inflight.get(key) !== promise) return entries.get(key);
    const code = error?.status ?? null;
    const unsupported = code === 404 || code === 405 || code === 501;
    entries.set(key, {
      status: unsupported ? 'unsupported' : 'error', data: entries.get(key)?.data ?? null,
      error: unsupported ? NEWER_ENGINE : errorText(error), statusCode: code, at: clock(),
    });
    if (inflight.get(key) === promise) inflight.delete(key);
    render();
    return entries.get(key);
  });
  inflight.set(key, promise);
  // A read voided by an engine change is nobody's failure.
  promise.catch(() => {});
  return promise;
}

// The entry now; a stale one starts a read that keeps the last data meanwhile.
export function load(key, fetcher, { maxAge = 20000 } = {}) {
  const entry = entries.get(key);
  if (!inflight.has(key) && stale(entry, maxAge)) start(key, fetcher);
  return entries.get(key);
}

export function ensureLoad(key, loader) {
  if (inflight.has(key)) return inflight.get(key);
  const entry = loader();
  return inflight.get(key) ?? entry;
}

export const loadConfig = () => load('config', () => engine.readConfig(), { maxAge: 20000 });
export const loadShare = () => load('share', async () => ({
  share: await engine.get('/api/tallowfen/share'),
  sources: await engine.get('/api/tallowfen/share/sources'),
}), { maxAge: 20000 });
export const loadGuests = () => load('guests', () => engine.get('/api/tallowfen/guests'), { maxAge: 8000 });
export const loadLink = () => load('link', () => engine.get('/api/tallowfen/link'), { maxAge: 8000 });
export const loadInvites = () => load('invites', () => engine.get('/api/webrtc/invites'), { maxAge: 20000 });
export const loadClients = () => load('clients', () => engine.get('/api/clients/list'), { maxAge: 8000 });
export const loadBudget = () => load('budget', () => engine.get('/api/tallowfen/stream-budget'), { maxAge: 4000 });
export const loadVdisplay = () => load('vdisplay', () => engine.get('/api/tallowfen/virtual-display'), { maxAge: 8000 });
export const loadAudio = () => load('audio', () => engine.get('/api/tallowfen/audio'), { maxAge: 5000 });

let seenEngine = null;

// Forgets every read, as a restarted engine makes them stale.
export function dropAllLoads() {
  generation += 1;
  entries.clear();
  inflight.clear();
}

// Every view that reads the cache calls this first: another computer, another engine state
// or another engine process makes every read stale.
export function syncEngineLoads(state) {
  const now = { target: engineTarget(state), state: state.engine.state, instance: state.engine.instance_id ?? null };
  const same = seenEngine && seenEngine.target === now.target && seenEngine.state === now.state && seenEngine.instance === now.instance;
  seenEngine = now;
  if (same) return;
  dropAllLoads();
  for (const reset of settingsHooks.engineChanged) reset();
  if (now.state !== 'ready') engine.forgetConfig();
}
