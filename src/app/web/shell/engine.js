// The page's one way to the engine: engine_call, which the host forwards with its app token.
// Also the engine's configuration file, which the engine only replaces whole (so every write
// reads it fresh first), and the restart lifecycle: which saved keys still wait for a restart,
// and when a restart counts as done (a new engine process answers).

import { invoke } from './ipc.js';
import { notify, onSnapshot, setUi, store } from './store.js';
import { advanceRestart, engineTarget, RESTART_TIMEOUT_MS } from './state.js';

export const CONFIG_TTL_MS = 4000;

const CHANGED = 'The engine changed. Try again.';
const NOT_CONFIRMED = 'Restart not confirmed. Check this computer again.';
// Keys of the configuration answer that describe the engine, not its file.
const NOT_FILE_KEYS = ['status', 'platform', 'version', 'app_owns_tray'];

let clock = () => Date.now();
let cache = null;
let inflight = null;
let generation = 0;
let features = { key: null, list: null, pending: null };
let settleTimer = null;
let lastInstance = null;
let lastTarget = null;

function errorWords(status, body) {
  if (typeof body === 'string' && body) return body;
  if (body && typeof body === 'object') {
    if (typeof body.message === 'string' && body.message) return body.message;
    if (typeof body.error === 'string' && body.error) return body.error;
  }
  if (status === 409) return 'The engine refused that.';
  return `The engine answered ${status || 'nothing'}.`;
}

function engineError(message, { status = 0, body = null, dropped = false } = {}) {
  const error = new Error(message);
  Object.assign(error, { status, body, dropped });
  return error;
}

export async function call(method, path, body) {
  const args = body === undefined ? { method, path } : { method, path, body };
  let reply;
  try {
    reply = await invoke('engine_call', args);
  } catch (reason) {
    throw engineError(reason instanceof Error ? reason.message : String(reason));
  }
  const status = Number.isInteger(reply?.status) ? reply.status : 0;
  const answer = reply?.body ?? null;
  if (status >= 200 && status <= 299) return answer;
  throw engineError(errorWords(status, answer), { status, body: answer, dropped: reply?.dropped === true });
}

export const get = (path) => call('GET', path);
export const post = (path, body = {}) => call('POST', path, body);
export const del = (path, body = {}) => call('DELETE', path, body);

// A request that may have reached the engine although no answer came back.
function possiblyAccepted(error) {
  return error?.dropped === true || error?.status === 502 || error?.status === 504;
}

function featureKey() {
  return `${engineTarget(store.state)}|${store.state.engine.instance_id ?? ''}`;
}

// The managed engine's feature names, read once per engine process. A failed read is not
// kept, so the next caller asks again.
export function engineFeatures() {
  const key = featureKey();
  if (features.key === key && features.list) return Promise.resolve(features.list);
  if (features.key === key && features.pending) return features.pending;
  const pending = get('/api/app/info').then(
    (info) => (Array.isArray(info?.features) ? info.features.map(String) : []),
    () => null,
  ).then((list) => {
    if (features.pending === pending) features = { key, list, pending: null };
    return list ?? [];
  });
  features = { key, list: null, pending };
  return pending;
}

export async function engineHas(feature) {
  return (await engineFeatures()).includes(feature);
}

export function readConfig({ fresh = false } = {}) {
  if (!fresh && cache && clock() - cache.at < CONFIG_TTL_MS) return Promise.resolve(cache);
  if (!fresh && inflight) return inflight;
  const started = generation;
  const read = get('/api/config').then((answer) => {
    if (started !== generation) throw engineError(CHANGED);
    const config = { ...(answer && typeof answer === 'object' ? answer : {}) };
    for (const key of NOT_FILE_KEYS) delete config[key];
    cache = { config, platform: answer?.platform ?? null, version: answer?.version ?? null, at: clock() };
    return cache;
  });
  if (!fresh) {
    inflight = read;
    const clear = () => { if (inflight === read) inflight = null; };
    read.then(clear, clear);
  }
  return read;
}

export function forgetConfig() {
  cache = null;
  inflight = null;
  generation += 1;
}

// Changes settings without touching the others; resolves with the keys that changed.
export async function writeConfig(changes) {
  const target = engineTarget(store.state);
  const file = await readConfig({ fresh: true });
  if (engineTarget(store.state) !== target) throw engineError(CHANGED);
  const next = { ...file.config };
  const changed = [];
  for (const [key, value] of Object.entries(changes ?? {})) {
    if (value === null || value === undefined || value === '') {
      if (Object.hasOwn(next, key)) {
        delete next[key];
        changed.push(key);
      }
      continue;
    }
    const text = String(value);
    if (next[key] === text) continue;
    next[key] = text;
    changed.push(key);
  }
  if (!changed.length) return [];
  let reply;
  try {
    reply = await post('/api/config', next);
  } catch (error) {
    if (possiblyAccepted(error)) markRestart(changed, target, null);
    throw error;
  }
  if (engineTarget(store.state) === target) cache = { config: next, platform: file.platform, version: file.version, at: clock() };
  markRestart(changed, target, reply?.instance_id);
  return changed;
}

export function restartKeys() {
  return store.ui.engineRestart;
}

function emptyRecord() {
  return { engineRestart: new Set(), engineRestartProcesses: new Map(), engineRestarting: null, lastInstance: null };
}

export function markRestart(keys, target, instance) {
  const live = target === engineTarget(store.state);
  const record = live ? store.ui : (store.ui.engineRestartsByTarget.get(target) ?? emptyRecord());
  const process = typeof instance === 'string' && instance ? instance : null;
  for (const key of keys) {
    record.engineRestart.add(key);
    record.engineRestartProcesses.set(key, process);
  }
  // Neither an in-flight nor a late acknowledgement may count a later write as applied.
  if (record.engineRestarting) {
    record.engineRestarting = { ...record.engineRestarting, keys: record.engineRestarting.keys.filter((k) => !keys.includes(k)) };
  }
  if (live) setUi({});
  else store.ui.engineRestartsByTarget.set(target, record);
}

function underWay(restarting) {
  return restarting && (restarting.phase === 'requested' || restarting.phase === 'waiting');
}

function stopTimer() {
  clearTimeout(settleTimer);
  settleTimer = null;
}

function dropKeys(ui, keys) {
  for (const key of keys) {
    ui.engineRestart.delete(key);
    ui.engineRestartProcesses.delete(key);
  }
}

// Moves the live restart on with an engine status; true when something changed.
function advance(engine) {
  const ui = store.ui;
  const before = ui.engineRestarting;
  const { restarting, outcome } = advanceRestart(before, engine, clock());
  ui.engineRestarting = restarting;
  if (outcome === 'confirmed') {
    dropKeys(ui, before.keys);
    forgetConfig();
    stopTimer();
    notify('Engine restarted', 'ok');
  } else if (outcome === 'failed') {
    stopTimer();
    notify(restarting.error, 'danger');
  }
  return { outcome, changed: restarting !== before };
}

function settle() {
  if (advance(store.state.engine).changed) setUi({});
}

export async function restart() {
  if (underWay(store.ui.engineRestarting)) return;
  const target = engineTarget(store.state);
  const at = clock();
  const request = {
    phase: 'requested', target, from: store.state.engine.instance_id ?? null, keys: [...store.ui.engineRestart], at, down: false, error: null,
  };
  setUi({ engineRestarting: request });
  // A late answer never changes a newer request or another computer's record.
  const current = () => {
    const live = store.ui.engineRestarting;
    return live && live.at === at && live.target === target && engineTarget(store.state) === target;
  };
  let reply = null;
  try {
    reply = await post('/api/restart', {});
  } catch (error) {
    if (!current()) return;
    if (!possiblyAccepted(error)) {
      const message = `Couldn’t restart the engine: ${error.message}`;
      setUi({ engineRestarting: { ...store.ui.engineRestarting, phase: 'failed', error: message } });
      throw engineError(message, error);
    }
  }
  if (!current()) return;
  const from = typeof reply?.instance_id === 'string' && reply.instance_id ? reply.instance_id : store.ui.engineRestarting.from;
  store.ui.engineRestarting = { ...store.ui.engineRestarting, phase: 'waiting', from };
  stopTimer();
  settleTimer = setTimeout(settle, Math.max(0, at + RESTART_TIMEOUT_MS + 50 - clock()));
  advance(store.state.engine);
  setUi({});
}

export function dismissRestartError() {
  if (store.ui.engineRestarting?.phase === 'failed') setUi({ engineRestarting: null });
}

// The record of the computer shown now is put away and the other's becomes the live one.
function switchTarget(from, to) {
  const ui = store.ui;
  const restarting = underWay(ui.engineRestarting) ? { ...ui.engineRestarting, phase: 'failed', error: NOT_CONFIRMED } : ui.engineRestarting;
  ui.engineRestartsByTarget.set(from, {
    engineRestart: ui.engineRestart, engineRestartProcesses: ui.engineRestartProcesses, engineRestarting: restarting, lastInstance,
  });
  const next = ui.engineRestartsByTarget.get(to) ?? emptyRecord();
  ui.engineRestartsByTarget.delete(to);
  ui.engineRestart = next.engineRestart;
  ui.engineRestartProcesses = next.engineRestartProcesses;
  ui.engineRestarting = next.engineRestarting;
  lastInstance = next.lastInstance;
  stopTimer();
  forgetConfig();
}

// A new process that the page did not ask for (tray, service, reboot), or a failed restart
// that came back after all: what it read at start is applied.
function unaskedRestart(instance) {
  const ui = store.ui;
  const failed = ui.engineRestarting?.phase === 'failed' ? ui.engineRestarting : null;
  if (failed) dropKeys(ui, failed.keys);
  else {
    for (const key of [...ui.engineRestart]) {
      const process = ui.engineRestartProcesses.get(key);
      if (process && process !== instance) dropKeys(ui, [key]);
    }
  }
  ui.engineRestarting = null;
  forgetConfig();
}

export function followEngine(state) {
  const target = engineTarget(state);
  if (lastTarget !== null && target !== lastTarget) switchTarget(lastTarget, target);
  lastTarget = target;
  const { outcome } = advance(state.engine);
  const ready = state.engine.state === 'ready';
  const instance = ready ? (state.engine.instance_id || null) : null;
  if (!outcome && instance && lastInstance && instance !== lastInstance && !underWay(store.ui.engineRestarting)) {
    unaskedRestart(instance);
  }
  if (instance) lastInstance = instance;
}

onSnapshot((state) => followEngine(state));

// Configuration values are text: "enabled", "true" and "1" are on.
export function asBool(value, fallback = false) {
  if (value === undefined || value === null || value === '') return fallback;
  return value === true || value === 'enabled' || value === 'true' || value === '1';
}

export function asNumber(value, fallback) {
  if (value === undefined || value === null || value === '') return fallback;
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// Tests drive the clock and start from nothing.
export function resetEngineForTests(now = () => Date.now()) {
  clock = now;
  forgetConfig();
  features = { key: null, list: null, pending: null };
  stopTimer();
  lastInstance = null;
  lastTarget = null;
}
