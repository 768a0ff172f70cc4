// The Settings tab: the section strip, the engine reads the panes share (cached per key,
// dropped whenever the engine changes), the restart notice and the one restart button, the
// rows and sheets every pane uses, and the Advanced pane. A render never replaces a pane the
// person is typing, dragging or choosing in; it catches up on the next snapshot after.

import { notify, render, setUi, store, subscribe } from './store.js';
import { invoke, isWindows } from './ipc.js';
import * as engine from './engine.js';
import { appBlock, describeEngine, dropCount, engineStatus, engineTarget, hostComputer, isWeb } from './state.js';
import { busy, button, errorText, fill, h, holdDuringActivation, icon, settle, toggle } from './dom.js';
import { actionRow, group, openSheet, closeSheet, segmented, select, settingRow, sheetOpen, skeletonRow, stepper } from './controls.js';
import {
  bindKey, keyLabel, keyName, keysOf, PAD_GROUPS, parseMap, serializeMap, TARGET_LABELS, targetName, unbindKey,
} from './keymap.js';
import { engineAction, hostHooks } from './computers.js';
import { allowPrompt, macHostGroup, permissionsAdvanced } from './machost.js';
import { oneController, setOneController } from './rights.js';
import {
  appName, AUDIO_MODES, describeApps, describeAudio, describeMic, describeMicDevice, describeVirtualDisplay, exceptLabel, GAMEPAD_TYPES,
} from './audio.js';

export const PANES = ['host', 'network', 'devices', 'client', 'account', 'access', 'advanced'];
export const PANE_LABELS = {
  host: 'Host', network: 'Network', devices: 'Farrowick', client: 'Client', account: 'Account', access: 'Access', advanced: 'Advanced',
};
const ENGINE_PANES = new Set(['host', 'network', 'devices']);

export const CONFIG_WORDS = {
  brindlow_name: 'PC name',
  stream_audio: 'Sound',
  audio_sink: 'Audio device',
  webrtc_bitrate_kbps: 'Upload limit',
  webrtc_bitrate_min_kbps: 'Quality caps',
  webrtc_max_width: 'Quality caps',
  webrtc_max_height: 'Quality caps',
  webrtc_fps: 'Quality caps',
  idle_kick_minutes: 'Idle kick',
  approved_apps: 'Foreground app restriction',
  gamepad: 'Virtual gamepad type',
  kbm_gamepad_map: 'Keyboard → controller map',
  upnp: 'UPnP',
  webrtc_allowed: 'Browser and Kestrove guest connections',
  virtual_display: 'Your screen',
};

export const RESTART_CONFIRM_MS = 3000;
const ARM_DROP_MS = 3050;
const COPIED_MS = 1800;
const NEWER_ENGINE = 'Needs a newer Kestrove engine on this computer.';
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

// Pane builders: pane → (state, ui) → nodes. Each pane's module registers its own.
const builders = new Map();

export function registerPane(pane, build) {
  builders.set(pane, build);
}

// ---------------------------------------------------------------- cached engine reads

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

function dropAllLoads() {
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

// ---------------------------------------------------------------- saving

export async function saveConfig(changes) {
  try {
    const keys = await engine.writeConfig(changes);
    invalidate('config');
    render();
    return keys;
  } catch (error) {
    notify(`Couldn’t save: ${errorText(error)}`, 'danger');
    throw error;
  }
}

export async function savePrefs(state, patch) {
  try {
    return await invoke('prefs_set', { prefs: { ...state.prefs, ...patch } });
  } catch (error) {
    notify(errorText(error), 'danger');
    throw error;
  }
}

// ---------------------------------------------------------------- shared rows

export function errorRow(text, retry, title = 'Couldn’t read the engine') {
  return settingRow({
    icon: 'warn', tone: 'danger', title, sub: text, danger: true, attrs: { role: 'alert', dataset: { key: 'error-row' } },
    control: retry ? button('Try again', { size: 's', attrs: { dataset: { key: 'retry' } }, onClick: retry }) : null,
  });
}

export function unsupportedRow(title, sub = NEWER_ENGINE) {
  return settingRow({ icon: 'warn', tone: 'warn', title, sub, attrs: { dataset: { key: 'unsupported-row' } } });
}

// The rows a read feeds: its error or unsupported row while it has no answer to show.
export function readProblem(entry, title, key) {
  if (!entry) return null;
  if (entry.status === 'unsupported') return unsupportedRow(title);
  if (entry.status === 'error') {
    return errorRow(entry.error, () => {
      invalidate(key);
      render();
    });
  }
  return null;
}

export function copyButton(text, label = 'Copy') {
  const node = button(label, { size: 's', iconName: 'copy' });
  let timer = 0;
  node.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(String(text));
    } catch {
      notify('Couldn’t copy', 'danger');
      return;
    }
    clearTimeout(timer);
    node.replaceChildren(icon('check', 'icon--s'), h('span', { class: 'btn__label', text: 'Copied' }));
    timer = setTimeout(() => node.replaceChildren(icon('copy', 'icon--s'), h('span', { class: 'btn__label', text: label })), COPIED_MS);
  });
  return node;
}

export function textSheet({ title, label, value = '', placeholder, hint, opener, validate, maxlength, inputmode, onSave } = {}) {
  const input = h('input', {
    class: 'field field--l', type: 'text', value, placeholder, maxlength, inputmode, 'aria-label': label, autocomplete: 'off', spellcheck: 'false',
  });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const save = button('Save', { kind: 'primary' });
  const cancel = button('Cancel', { kind: 'quiet', onClick: () => closeSheet() });
  const submit = () => busy(save, async () => {
    const text = input.value.trim();
    const problem = validate ? validate(text) : null;
    if (problem) throw new Error(problem);
    error.hidden = true;
    await onSave(text);
    closeSheet();
  }, (message) => {
    error.textContent = message;
    error.hidden = false;
  });
  save.addEventListener('click', submit);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submit();
    }
  });
  const sheet = openSheet({
    title, opener, focus: input,
    // The pane waited while the sheet was open; it catches up now.
    onClose: () => setTimeout(render, 0),
    body: group(label, [h('div', { class: 'row row--block' }, input, error)], { help: hint }),
    foot: [cancel, save],
  });
  // The caret at the end, nothing selected.
  input.setSelectionRange(input.value.length, input.value.length);
  return sheet;
}

// ---------------------------------------------------------------- the restart button

const armed = new Map();

function armedNow(key) {
  const until = armed.get(key);
  return until !== undefined && clock() < until;
}

function paintRestart(node, label, armedFor) {
  node.classList.toggle('btn--danger', armedFor > 0);
  node.classList.toggle('btn--filled', armedFor > 0);
  node.dataset.armed = armedFor > 0 ? 'true' : 'false';
  node.querySelector('.btn__label').textContent = armedFor > 0 ? `Restart · drops ${armedFor}` : label;
}

export function restartButton(label, { key, id, size = 's', pending, disabled, run, onError } = {}) {
  const node = button(label, { kind: pending ? 'primary' : null, size, id, attrs: { dataset: { key } } });
  node.disabled = Boolean(disabled);
  const people = dropCount(store.state);
  paintRestart(node, label, people > 0 && armedNow(key) ? people : 0);
  node.addEventListener('click', (event) => {
    if (node.disabled || node.getAttribute('aria-busy') === 'true') return;
    const drops = dropCount(store.state);
    if (drops > 0 && !armedNow(key)) {
      const until = clock() + RESTART_CONFIRM_MS;
      armed.set(key, until);
      paintRestart(node, label, drops);
      setTimeout(() => {
        if (armed.get(key) !== until) return;
        armed.delete(key);
        if (node.isConnected) paintRestart(node, label, 0);
        else render();
      }, ARM_DROP_MS);
      return;
    }
    armed.delete(key);
    paintRestart(node, label, 0);
    const action = run ? () => run(event) : async () => {
      await engine.restart();
      dropAllLoads();
      render();
    };
    busy(node, action, onError ?? ((message) => notify(message, 'danger')));
    // The press held the pane while the restart began; the notice shows it once let go.
    renderWhenReleased();
  });
  return node;
}

function renderWhenReleased() {
  setTimeout(() => (hold?.held ? renderWhenReleased() : render()), 0);
}

hostHooks.restartButton = () => restartButton('Try again', { key: 'restart-now' });

// ---------------------------------------------------------------- engine card and notice

export function engineCard(state) {
  const restarting = engineStatus(state, store.ui) === 'restarting';
  const card = describeEngine(state.engine, isWindows, isWeb(state), restarting, state.mac_host);
  const status = h('div', { class: 'row host__status', dataset: { tone: card.tone, key: 'engine-card' } },
    h('span', { class: 'status-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'row__title', text: card.title }));
  const actions = card.actions.length ? h('div', { class: 'row host__actions' }, card.actions.map(engineAction)) : null;
  return group(null, [status, actions], { hint: card.detail || null, attrs: { dataset: { key: 'engine-card-group' } } });
}

function pendingWords(keys) {
  return [...new Set([...keys].map((key) => CONFIG_WORDS[key] ?? key))].join(', ');
}

export function restartNotice(ui) {
  const restarting = ui.engineRestarting;
  const keys = ui.engineRestart;
  if (restarting && (restarting.phase === 'requested' || restarting.phase === 'waiting')) {
    return settingRow({ icon: 'restarting', tone: 'accent', title: 'Restarting…', sub: 'Back in a few seconds', attrs: { dataset: { key: 'restart-notice' }, 'aria-busy': 'true' } });
  }
  if (restarting && restarting.phase === 'failed') {
    return settingRow({
      icon: 'warn', tone: 'danger', title: 'Restart failed', sub: restarting.error, danger: true,
      attrs: { dataset: { key: 'restart-notice' } }, control: restartButton('Try again', { key: 'restart-now' }),
    });
  }
  if (!keys || keys.size === 0) return null;
  return settingRow({
    icon: 'restarting', tone: 'warn', title: 'Restart to apply', sub: pendingWords(keys),
    attrs: { dataset: { key: 'restart-notice' } }, control: restartButton('Restart now', { key: 'restart-now', pending: true }),
  });
}

// ---------------------------------------------------------------- Advanced

function advancedPane(state, ui) {
  const ready = state.engine.state === 'ready';
  const web = isWeb(state);
  const version = state.engine.version || '';
  const engineLine = !ready ? engineCardTitle(state)
    : web ? `Kestrove engine ${version} on ${hostComputer(state)?.name || state.hosting.computer_name || 'your computer'}`
      : `Kestrove engine ${version} on port ${state.engine.port ?? '…'}`;
  const rows = [settingRow({ icon: 'desktop', title: 'Engine', sub: engineLine, id: 'advanced-engine' })];
  if (!web) {
    const pages = button('Troubleshooting', { size: 's', attrs: { dataset: { key: 'host-open' } } });
    pages.disabled = !ready;
    pages.addEventListener('click', () => busy(pages, () => invoke('host_open'), (message) => notify(message, 'danger')));
    rows.push(settingRow({ icon: 'external', title: 'Engine pages', id: 'advanced-pages', control: pages }));
  }
  const line = dropCount(state) > 0 ? '' : ui.engineRestart.size > 0 ? 'Applies saved settings' : 'Nobody connected';
  rows.push(settingRow({
    icon: 'restarting', title: 'Restart engine', sub: line, id: 'advanced-restart',
    control: restartButton('Restart', { key: 'restart-engine', disabled: !ready }),
  }));
  return [group('Kestrove engine', rows), ...advancedExtras.map((extra) => extra(state, ui))];
}

// Groups other modules add to the Advanced pane (Mac hosting's permissions).
export const advancedExtras = [];

function engineCardTitle(state) {
  return describeEngine(state.engine, isWindows, isWeb(state), engineStatus(state, store.ui) === 'restarting', state.mac_host).title;
}

registerPane('advanced', advancedPane);

// ---------------------------------------------------------------- Host pane words

export const UPLOAD_LIMIT_MAX_MBPS = 150;
export const UPLOAD_LIMIT_START_MBPS = 50;
export const MAX_NEVER_HEARD = 64;
export const PC_NAME_MAX = 64;
const HOLD_FLOOR_MS = 250;
const HOLD_CEILING_MS = 3000;

export const SCREEN_MODES = [
  ['off', 'Off', 'Your devices see the PC’s screen'],
  ['headless', 'Headless', 'Added when the PC has no screen on'],
  ['extend', 'Extra', 'Added at your size, as main screen'],
  ['private', 'Private', 'Added; PC screens off meanwhile'],
];

export const IDLE_KICK = [['0', 'Off'], ['5', 'After 5 minutes'], ['10', 'After 10 minutes'], ['15', 'After 15 minutes'],
  ['30', 'After 30 minutes'], ['60', 'After an hour']];

// A plain program file name: no path, wildcard, quote, list or bracket characters.
export const EXE_PATTERN = /^[^\\/:*?"<>|,[\]]+$/;

export function uploadLimitKbps(config) {
  const kbps = engine.asNumber(config?.webrtc_bitrate_kbps, 0);
  return kbps > 0 ? kbps : null;
}

export function heightText(height) {
  return Number(height) >= 2160 ? '4K' : `${height}p`;
}

export function guestMaxText(max) {
  const height = Number(max?.height) || 0;
  const fps = Number(max?.fps) || 0;
  if (height > 0 && fps > 0) return `${heightText(height)} · ${fps} fps`;
  if (height > 0) return heightText(height);
  if (fps > 0) return `${fps} fps`;
  return null;
}

// What the file's older caps still hold the stream to ("Also capped").
export function olderCaps(config) {
  return [
    engine.asNumber(config?.webrtc_max_height, 0) > 0 ? heightText(engine.asNumber(config.webrtc_max_height, 0)) : null,
    engine.asNumber(config?.webrtc_fps, 0) > 0 ? `${engine.asNumber(config.webrtc_fps, 0)} fps` : null,
    engine.asNumber(config?.webrtc_bitrate_min_kbps, 0) > 0 ? `at least ${bandwidthWords(engine.asNumber(config.webrtc_bitrate_min_kbps, 0))}` : null,
  ].filter(Boolean).join(' · ');
}

function bandwidthWords(kbps) {
  const tenths = Math.round(kbps / 100);
  return `${tenths % 10 === 0 ? tenths / 10 : (tenths / 10).toFixed(1)} Mbps`;
}

export function formatHoldMs(ms) {
  const value = Math.round(Number(ms) || 0);
  if (value < 1000) return `${value} ms`;
  return `${Number((value / 1000).toFixed(3))} s`;
}

// Engines that report no bounds get 250 ms at least; never more than 3 s.
export function holdBounds(priority) {
  const min = Number.isInteger(priority?.min_hold_ms) ? priority.min_hold_ms : HOLD_FLOOR_MS;
  const max = Math.min(Number.isInteger(priority?.max_hold_ms) ? priority.max_hold_ms : HOLD_CEILING_MS, HOLD_CEILING_MS);
  return { min, max, reported: Number.isInteger(priority?.min_hold_ms) };
}

// One step of the hold control: `more`, `less`, or a key of its field.
export function holdStep(value, step, { min, max }) {
  const clamp = (v) => Math.min(max, Math.max(min, v));
  switch (step) {
    case 'more':
      if (value >= max) return value;
      return Math.min(max, value + (value < 250 ? 50 : 250));
    case 'less':
      if (value > max) return max;
      return Math.max(min, value - (value <= 250 ? 50 : 250));
    case 'ArrowUp': return clamp(Math.min(value, max) + 50);
    case 'ArrowDown': return clamp(Math.min(value, max) - 50);
    case 'PageUp': return clamp(Math.min(value, max) + 250);
    case 'PageDown': return clamp(Math.min(value, max) - 250);
    case 'Home': return min;
    case 'End': return max;
    default: return value;
  }
}

// Typed hold time: an error text, or null when it may be saved.
export function holdError(text, { min, max }) {
  if (!/^\d+$/.test(String(text).trim())) return `Enter a whole number between ${min} and ${max} ms.`;
  const value = Number(String(text).trim());
  if (value < min || value > max) return `Between ${min} and ${max} ms (${formatHoldMs(min)} to ${formatHoldMs(max)}).`;
  return null;
}

// Adding to the never-heard list: the new list, or an error text.
export function addNeverHeard(list, typed) {
  const name = String(typed ?? '').trim().toLowerCase();
  if (!name) return { list };
  if (!EXE_PATTERN.test(name)) return { error: 'Just the file name, like voicechat.exe.' };
  if (list.includes(name)) return { list };
  if (list.length >= MAX_NEVER_HEARD) return { error: 'Up to 64 programs.' };
  return { list: [...list, name] };
}

// ---------------------------------------------------------------- the frame

const $ = (id) => document.getElementById(id);
let hold = null;
let shownPane = null;
let shownAccount = null;

// Groups the Host pane shows while the engine is not ready.
export const offlineHostExtras = [macHostGroup];

hostHooks.allowPrompt = allowPrompt;

function hostingGroup(state, config) {
  const ready = state.engine.state === 'ready';
  const block = appBlock(state);
  const on = Boolean(state.hosting.enabled) && !block;
  const line = !ready ? 'Engine offline' : block ? `Paused · ${block.reason}` : on ? null : 'Hidden from friends';
  const control = toggle(on, {
    labelledBy: 'host-hosting-title',
    disabled: !ready || Boolean(state.hosting.busy) || Boolean(block),
    onChange: async (enabled) => {
      try {
        await invoke('hosting_set', { enabled });
      } catch (error) {
        notify(errorText(error), 'danger');
        throw error;
      }
    },
  });
  const hosting = settingRow({
    icon: 'hosting', tone: on ? 'accent' : null, title: 'Hosting', sub: line, id: 'host-hosting', control,
    attrs: on ? { title: 'Turning it off drops everyone' } : null,
  });
  const name = config.status === 'ready' || config.data
    ? actionRow({
      icon: 'desktop', title: 'PC name', id: 'host-pc-name',
      value: config.data?.config?.brindlow_name || state.hosting.computer_name || '…',
      onClick: (event) => textSheet({
        title: 'PC name', label: 'Name', hint: 'Friends & Farrowick see it', maxlength: PC_NAME_MAX, opener: event.currentTarget,
        value: config.data?.config?.brindlow_name || state.hosting.computer_name || '',
        validate: (value) => (value ? null : 'Name needed'),
        onSave: (value) => saveConfig({ brindlow_name: value }),
      }),
    })
    : skeletonRow();
  return group('Hosting', [hosting, name]);
}

// ---------------------------------------------------------------- live reads of the Host pane

const PER_APP_NEWER = 'Per-app audio selection needs a newer Kestrove engine on this computer.';

// The rows a live read shows in place of its own: unsupported, error with Try again, skeleton;
// null once there is an answer.
function liveProblem(entry, key, { title, sub, error }) {
  if (entry?.status === 'unsupported') return [unsupportedRow(title, sub)];
  if (entry?.data) return null;
  if (entry?.status === 'error') {
    return [errorRow(entry.error, () => {
      invalidate(key);
      render();
    }, error)];
  }
  return [skeletonRow()];
}

async function saveAudio(change) {
  try {
    putRead('audio', await engine.post('/api/tallowfen/audio', change));
  } catch (error) {
    notify(`Couldn’t save: ${errorText(error)}`, 'danger');
    throw error;
  } finally {
    render();
  }
}

export function showNeverHeard() {
  setUi({ tab: 'settings', settingsPane: 'host', hostAdvanced: true });
  requestAnimationFrame(() => $('host-never-heard')?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
}

function fieldWithAdd(id, placeholder, onAdd) {
  const input = h('input', { class: 'field', type: 'text', id, placeholder, autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Program file name' });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const add = button('Add', { size: 's', attrs: { dataset: { key: `${id}-add` } } });
  const run = () => {
    const problem = onAdd(input.value);
    error.textContent = problem || '';
    error.hidden = !problem;
    if (!problem) input.value = '';
  };
  add.addEventListener('click', run);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    run();
  });
  return h('div', { class: 'row row--block' }, h('span', { class: 'row__control' }, input, add), error);
}

function chips(names, onAdd) {
  if (!names.length) return null;
  return h('div', { class: 'row row--block chips' }, names.map(([exe, title]) => h('button', {
    type: 'button', class: 'chip', title, dataset: { key: `chip:${exe}` }, text: exe, on: { click: () => onAdd(exe) },
  })));
}

// The running programs, those playing sound first, each once in lower case.
function runningApps(audio) {
  const seen = new Map();
  for (const app of [...(audio.apps ?? [])].sort((a, b) => Number(Boolean(b.playing)) - Number(Boolean(a.playing)))) {
    const exe = String(app.exe ?? '').toLowerCase();
    if (exe && !seen.has(exe)) seen.set(exe, Boolean(app.playing));
  }
  return seen;
}

function appSheet(audio, opener) {
  const apps = runningApps(audio);
  const chosen = String(audio.app ?? '').toLowerCase();
  if (chosen && !apps.has(chosen)) apps.set(chosen, false);
  const radios = [...apps].map(([exe, playing]) => h('label', { class: 'row row--radio' },
    h('input', { type: 'radio', name: 'audio-app', value: exe, checked: exe === chosen }),
    h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: exe }),
      playing ? h('span', { class: 'row__sub', text: 'Playing sound now' }) : null)));
  const list = radios.length ? radios : [settingRow({ title: 'Nothing playing sound', sub: 'Type its file name below' })];
  const input = h('input', { class: 'field field--l', type: 'text', placeholder: 'game.exe', 'aria-label': 'Program file name', autocomplete: 'off', spellcheck: 'false' });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const save = button('Save', { kind: 'primary' });
  const submit = () => busy(save, async () => {
    const typed = input.value.trim().toLowerCase();
    if (typed && !EXE_PATTERN.test(typed)) throw new Error('Just the file name, like game.exe.');
    const app = typed || document.querySelector('input[name="audio-app"]:checked')?.value;
    if (!app) throw new Error('Pick an app or type its file name.');
    putRead('audio', await engine.post('/api/tallowfen/audio', { source: 'app', app }));
    closeSheet();
  }, (message) => {
    error.textContent = message;
    error.hidden = false;
  });
  save.addEventListener('click', submit);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    submit();
  });
  openSheet({
    title: 'App friends hear', opener,
    onClose: () => setTimeout(render, 0),
    body: [
      group('Apps playing sound', list, { help: 'Friends hear this program and the programs it starts. Nothing else on this PC.' }),
      group('Or type it', [h('div', { class: 'row row--block' }, input, error)]),
    ],
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), save],
  });
}

function soundChoiceRows(audioEntry) {
  if (audioEntry?.status === 'unsupported') return [unsupportedRow('What friends hear', PER_APP_NEWER)];
  if (audioEntry?.status === 'error' && !audioEntry.data) {
    return [errorRow(audioEntry.error, () => {
      invalidate('audio');
      render();
    }, 'Couldn’t read the audio settings')];
  }
  const audio = audioEntry?.data ?? null;
  const supported = audio?.supported !== false;
  const modes = supported ? AUDIO_MODES.map(([value, label, sub]) => ({ value, label, sub })) : [{ value: 'system', label: 'Everything', sub: AUDIO_MODES[1][2] }];
  if (supported && audio?.source === 'exclude') modes.push({ value: 'exclude', label: exceptLabel(audio), sub: 'Set in Advanced' });
  const current = supported ? audio?.source : 'system';
  const pick = select(modes, current ?? null, (value, event) => {
    if (value === 'app' && !audio.app) {
      appSheet(audio, $('host-sound-choice-menu'));
      return;
    }
    saveAudio({ source: value }).catch(() => {});
  }, { labelledBy: 'host-sound-choice-title', id: 'host-sound-choice-menu', disabled: !audio });
  const rows = [settingRow({ icon: 'speaker', title: 'What friends hear', sub: describeAudio(audio) || null, id: 'host-sound-choice', control: pick })];
  if (audio && supported && audio.source === 'app') {
    rows.push(actionRow({
      title: 'App', sub: 'Friends hear this program and what it starts.', value: audio.app || 'Choose…', id: 'host-sound-app',
      onClick: (event) => appSheet(audio, event.currentTarget),
    }));
  }
  if (audio && supported && audio.source === 'exclude') {
    rows.push(actionRow({ title: 'Never heard', sub: 'Change in Advanced', value: describeApps(audio.exclude), id: 'host-sound-never', onClick: showNeverHeard }));
  }
  return rows;
}

function sharingGroup(config) {
  if (!(config.status === 'ready' || config.data)) return group('Sharing', [skeletonRow()]);
  const on = engine.asBool(config.data.config.stream_audio, true);
  const sound = settingRow({
    icon: 'speaker', title: 'Sound', sub: on ? 'This PC’s sound' : 'Off', id: 'host-sound',
    control: toggle(on, { labelledBy: 'host-sound-title', onChange: (next) => saveConfig({ stream_audio: next ? null : 'disabled' }) }),
  });
  return group('Sharing', [sound, on ? soundChoiceRows(loadAudio()) : null]);
}

// ---------------------------------------------------------------- Advanced: sound and screen

function neverHeardGroup() {
  const help = 'Like voice chat. Kestrove itself is never heard.';
  const entry = loadAudio();
  const problem = liveProblem(entry, 'audio', {
    title: 'Apps friends never hear', sub: 'Per-app sound needs a newer Kestrove engine on this computer.', error: 'Couldn’t read the audio settings',
  });
  if (problem) return group('Never heard', problem, { help, id: 'host-never-heard' });
  const audio = entry.data;
  if (audio.supported === false) {
    return group('Never heard', [settingRow({ title: 'Not on this computer', sub: describeAudio(audio) })], { help, id: 'host-never-heard' });
  }
  const list = (audio.exclude ?? []).map((exe) => String(exe).toLowerCase());
  const on = audio.source === 'exclude';
  const rows = [settingRow({
    title: 'Everything except these', id: 'host-except',
    attrs: { title: on ? 'On: whatever you share, friends hear all but these' : 'Off: Automatic leaves these out on screens' },
    control: toggle(on, { labelledBy: 'host-except-title', onChange: (next) => saveAudio({ source: next ? 'exclude' : 'auto' }) }),
  })];
  const names = list.map(appName);
  for (const [index, exe] of list.entries()) {
    const shared = names.filter((name) => name === names[index]).length > 1;
    const remove = button(`Let friends hear ${exe} again`, {
      kind: 'icon quiet', iconName: 'x', size: 's', attrs: { title: 'Hear it again', dataset: { key: `never-remove:${exe}` } },
    });
    remove.addEventListener('click', () => busy(remove, () => saveAudio({ exclude: list.filter((e) => e !== exe) })));
    rows.push(settingRow({ title: shared ? exe.replace(/\.exe$/i, '') : names[index], sub: exe, control: remove, attrs: { dataset: { key: `never:${exe}` } } }));
  }
  if (!list.length) rows.push(settingRow({ title: 'None', sub: 'Friends hear every app' }));
  const add = (typed) => {
    const next = addNeverHeard(list, typed);
    if (next.error) return next.error;
    if (next.list.length !== list.length) saveAudio({ exclude: next.list }).catch(() => {});
    return null;
  };
  rows.push(fieldWithAdd('never-heard-field', 'game.exe', add));
  const running = [...runningApps(audio)].filter(([exe]) => !list.includes(exe)).map(([exe, playing]) => [exe, playing ? 'Playing sound now' : 'Running']);
  rows.push(chips(running, add));
  return group('Never heard', rows, { help, id: 'host-never-heard' });
}

function micGroup() {
  const help = 'Your devices only';
  const entry = loadAudio();
  const mic = entry?.data?.mic;
  if (entry?.status === 'unsupported' || (entry?.data && !mic)) {
    return group('Your microphone', [unsupportedRow('Talk through this PC', 'Owner microphone forwarding needs a newer Kestrove engine on this computer.')], { help });
  }
  if (!mic) {
    return group('Your microphone', liveProblem(entry, 'audio', { title: 'Talk through this PC', error: 'Couldn’t read the microphone status' }), { help });
  }
  const rows = [settingRow({
    icon: 'mic', tone: mic.enabled ? 'accent' : null, title: 'Talk through this PC', sub: describeMic(mic), id: 'host-mic',
    control: toggle(Boolean(mic.enabled), { labelledBy: 'host-mic-title', disabled: mic.supported === false, onChange: (next) => saveAudio({ owner_mic: next }) }),
  })];
  if (mic.enabled) {
    rows.push(actionRow({
      title: 'Virtual mic', sub: describeMicDevice(mic), value: mic.mic_device || 'Automatic', id: 'host-mic-device',
      attrs: mic.record_device ? { title: `Pick “${mic.record_device}” in your voice chat or a game` } : null,
      onClick: (event) => textSheet({
        title: 'Virtual microphone', label: 'Part of the playback device name (empty = automatic)', placeholder: 'Virtual cable input',
        maxlength: 128, hint: 'Your voice is played into this device; apps record from its microphone side.', opener: event.currentTarget,
        value: mic.mic_device || '', onSave: (value) => saveAudio({ mic_device: value }),
      }),
    }));
  }
  return group('Your microphone', rows, { help });
}

function screenGroup(config) {
  const help = 'Your devices only';
  if (!(config.status === 'ready' || config.data)) return group('Your screen', [skeletonRow()], { help });
  const entry = loadVdisplay();
  const failed = entry?.status === 'error' && !entry.data;
  const mode = config.data.config.virtual_display || 'headless';
  const control = segmented(SCREEN_MODES.map(([value, label, title]) => [value, label, { title }]), mode, (value) => {
    saveConfig({ virtual_display: value === 'headless' ? null : value }).then(() => invalidate('vdisplay'), () => render());
  }, { label: 'Virtual screen mode', id: 'host-screen-mode', disabled: failed });
  const rows = [h('div', { class: 'row row--block' }, control)];
  if (entry?.status === 'unsupported') rows.push(settingRow({ title: 'Virtual screen', sub: 'Engine update needed', id: 'host-vdisplay' }));
  else if (failed) {
    rows.push(errorRow(entry.error, () => {
      invalidate('vdisplay');
      render();
    }, 'Couldn’t read the screen status'));
  } else rows.push(settingRow({ icon: 'desktop', title: 'Virtual screen', sub: describeVirtualDisplay(entry?.data ?? null), id: 'host-vdisplay' }));
  return group('Your screen', rows, { help });
}

function audioDeviceGroup(config) {
  if (!(config.status === 'ready' || config.data)) return group('Audio', [skeletonRow()]);
  const sink = config.data.config.audio_sink || '';
  return group('Audio', [actionRow({
    icon: 'speaker', title: 'Audio device', value: sink || 'System default', id: 'host-audio-device',
    onClick: (event) => textSheet({
      title: 'Audio device', label: 'Device', placeholder: 'System default', hint: 'Empty = system default', value: sink, opener: event.currentTarget,
      onSave: (value) => saveConfig({ audio_sink: value || null }),
    }),
  })]);
}

// ---------------------------------------------------------------- Advanced: guests and input

const HEIGHT_CEILINGS = [[0, 'No limit'], [720, '720p'], [1080, '1080p'], [1440, '1440p'], [2160, '4K']];
const RATE_CEILINGS = [[0, 'No limit'], [30, '30 fps'], [60, '60 fps'], [120, '120 fps'], [144, '144 fps']];

function guestQualityGroup() {
  const help = 'Guests only · your devices aren’t limited';
  const entry = loadBudget();
  const unsupported = [unsupportedRow('Max quality for guests')];
  if (entry?.data && !entry.data.guest_max) return group('Guest quality', unsupported, { help });
  const problem = liveProblem(entry, 'budget', { title: 'Max quality for guests', sub: undefined, error: 'Couldn’t read the limits' });
  if (problem) return group('Guest quality', problem, { help });
  const max = entry.data.guest_max;
  const row = (field, title, list) => {
    const current = list.some(([value]) => value === Number(max[field])) ? Number(max[field]) : 0;
    const label = list.find(([value]) => value === current)[1];
    const menu = select(list.map(([value, text]) => ({ value: String(value), label: text })), String(current), async (value) => {
      const change = { [field]: Number(value) };
      try {
        const answer = await engine.post('/api/tallowfen/stream-budget', { guest_max: change });
        putRead('budget', { ...entry.data, ...answer, guest_max: answer?.guest_max ?? { ...max, ...change } }, { at: 0 });
      } catch (error) {
        notify(`Couldn’t save: ${errorText(error)}`, 'danger');
      }
      render();
    }, { labelledBy: `host-guest-${field}-title`, id: `host-guest-${field}-menu` });
    return settingRow({
      title, id: `host-guest-${field}`, control: menu,
      attrs: { title: current ? `Guests get at most ${label}` : 'Guests choose up to what this PC sends' },
    });
  };
  return group('Guest quality', [row('height', 'Resolution', HEIGHT_CEILINGS), row('fps', 'Frame rate', RATE_CEILINGS)], { help });
}

async function savePriority(change) {
  const entry = loaded('guests');
  try {
    const answer = await engine.post('/api/tallowfen/host-priority', change);
    const priority = answer?.host_priority ?? { ...entry?.data?.host_priority, ...change };
    if (entry?.data) putRead('guests', { ...entry.data, host_priority: priority }, { at: entry.at });
  } catch (error) {
    notify(`Couldn’t change exclusive input: ${errorText(error)}`, 'danger');
    throw error;
  } finally {
    render();
  }
}

// The hold control's typed text, its error and a failed save survive renders while the
// bounds and the saved value stay the same.
const holdDraft = { key: null, text: null, error: null, saveError: null };
let holdTimer = 0;

function holdControl(priority) {
  const bounds = holdBounds(priority);
  const saved = Math.round(Number(priority.hold_ms) || bounds.min);
  const key = `${bounds.min}/${bounds.max}/${saved}`;
  if (holdDraft.key !== key) Object.assign(holdDraft, { key, text: null, error: null, saveError: null });
  const off = !priority.enabled;
  const input = h('input', {
    class: 'field field--num', type: 'text', inputmode: 'numeric', id: 'host-hold-field', 'aria-labelledby': 'host-hold-title',
    value: holdDraft.text ?? String(saved), disabled: off, 'aria-invalid': holdDraft.error ? 'true' : null,
  });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: !(holdDraft.error || holdDraft.saveError), text: holdDraft.error || holdDraft.saveError || '' });
  const shown = () => (holdError(input.value, { min: 0, max: Number.MAX_SAFE_INTEGER }) ? saved : Number(input.value.trim()));
  const commit = async (value) => {
    clearTimeout(holdTimer);
    try {
      await savePriority({ enabled: priority.enabled ?? true, hold_ms: value });
    } catch (failure) {
      holdDraft.saveError = errorText(failure);
      render();
    }
  };
  const step = (how) => {
    const next = holdStep(shown(), how, bounds);
    input.value = String(next);
    holdDraft.text = input.value;
    holdDraft.error = null;
    error.hidden = true;
    clearTimeout(holdTimer);
    holdTimer = setTimeout(() => commit(next), 450);
  };
  const validate = () => {
    if (input.value.trim() === String(saved) && !holdDraft.text) return;
    const problem = holdError(input.value, bounds);
    holdDraft.text = input.value;
    holdDraft.error = problem;
    error.textContent = problem || '';
    error.hidden = !problem;
    input.setAttribute('aria-invalid', String(Boolean(problem)));
    if (!problem && Number(input.value.trim()) !== saved) commit(Number(input.value.trim()));
  };
  input.addEventListener('keydown', (event) => {
    if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(event.key)) {
      event.preventDefault();
      step(event.key);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      validate();
    }
  });
  input.addEventListener('change', validate);
  const less = button('Less', { size: 's', attrs: { dataset: { key: 'hold-less' }, disabled: off } });
  const more = button('More', { size: 's', attrs: { dataset: { key: 'hold-more' }, disabled: off } });
  less.addEventListener('click', () => step('less'));
  more.addEventListener('click', () => step('more'));
  const unit = h('span', { class: 'field__unit', title: `${Number((saved / 1000).toFixed(3))} s`, text: 'ms' });
  const note = saved > bounds.max
    ? `Saved ${saved} ms · kept until edited`
    : !bounds.reported ? `${bounds.min}–${bounds.max} ms · engine update for less` : null;
  return [h('span', { class: 'hold' }, less, input, unit, more), note ? h('p', { class: 'row__note', text: note }) : null, error];
}

function allowedAppsSheet(config, opener) {
  let list = String(config.approved_apps ?? '').split(',').map((e) => e.trim().toLowerCase()).filter(Boolean);
  const body = h('div');
  const running = () => {
    const windows = loaded('share')?.data?.sources?.windows ?? [];
    return [...new Set(windows.map((w) => String(w.exe ?? '').toLowerCase()).filter(Boolean))].filter((exe) => !list.includes(exe));
  };
  const add = (typed) => {
    const name = String(typed ?? '').trim().toLowerCase();
    if (!name) return null;
    if (!/^[^\\/:*?"<>|,]+$/.test(name)) return 'Just the file name, like game.exe.';
    if (!list.includes(name)) list = [...list, name];
    draw();
    return null;
  };
  const draw = () => {
    const rows = list.length ? list.map((exe) => settingRow({
      title: exe, attrs: { dataset: { key: `allowed:${exe}` } },
      control: button(`Remove ${exe}`, { kind: 'icon quiet', iconName: 'x', size: 's', onClick: () => { list = list.filter((e) => e !== exe); draw(); } }),
    })) : [settingRow({ title: 'Any app', sub: 'No foreground app restriction' })];
    fill(body, group('Allowed apps', [rows, fieldWithAdd('allowed-field', 'game.exe', add), chips(running().map((exe) => [exe, 'Running']), add)], {
      help: 'While a program outside this list is the active foreground window on Windows, browser guests’ picture, sound and input pause (and Kestrove Player guest input pauses) until an allowed program is back in front. Background or side-by-side windows on a shared screen are not hidden, and paired Farrowick devices are not affected.',
    }));
  };
  draw();
  const save = button('Save', { kind: 'primary' });
  save.addEventListener('click', () => busy(save, async () => {
    await saveConfig({ approved_apps: list.length ? list.join(',') : null });
    closeSheet();
  }));
  openSheet({
    title: 'Allowed apps', opener, body, onClose: () => setTimeout(render, 0),
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), save],
  });
}

function exclusiveRows() {
  const entry = loadGuests();
  const priority = entry?.data?.host_priority;
  if (entry?.status === 'unsupported' || (entry?.data && !priority)) {
    return [unsupportedRow('Exclusive input', 'Engine update needed')];
  }
  if (!priority) return liveProblem(entry, 'guests', { title: 'Exclusive input', error: 'Couldn’t read exclusive input' });
  const bounds = holdBounds(priority);
  return [
    settingRow({
      icon: 'gamepad', tone: priority.active ? 'warn' : null, title: 'Exclusive input', id: 'host-exclusive',
      sub: priority.active ? 'Active · guests paused' : null, attrs: { title: 'When you move, guests pause' },
      control: toggle(Boolean(priority.enabled), { labelledBy: 'host-exclusive-title', onChange: (enabled) => savePriority({ enabled }) }),
    }),
    settingRow({
      icon: 'timer', title: 'Hold time', id: 'host-hold', extra: null,
      attrs: { title: `How long guests stay paused after you stop · ${formatHoldMs(bounds.min)}–${formatHoldMs(bounds.max)}` },
      control: holdControl(priority),
    }),
  ];
}

function allowedAppsRow(state, config) {
  const list = String(config.approved_apps ?? '').split(',').map((e) => e.trim()).filter(Boolean);
  const platform = config.platform || state.engine.platform;
  const windows = platform ? platform === 'windows' : isWindows;
  return actionRow({
    icon: 'window', title: 'Allowed apps', id: 'host-allowed-apps', sub: windows ? null : 'Windows only',
    value: list.length ? `${list.length} ${list.length === 1 ? 'program' : 'programs'}` : 'Every app',
    attrs: { title: 'Guests pause when another app is in front', disabled: !windows },
    onClick: (event) => allowedAppsSheet(config, event.currentTarget),
  });
}

// ---------------------------------------------------------------- key map editor

// The editor's state outlives renders; a new engine starts it over.
const keymap = { bindings: null, savedValue: null, capturing: null, open: false };

function resetKeymap() {
  Object.assign(keymap, { bindings: null, savedValue: null, capturing: null, open: false });
}

settingsHooks.engineChanged.push(resetKeymap);

function keymapDirty() {
  return keymap.bindings !== null && serializeMap(keymap.bindings) !== keymap.savedValue;
}

function capture(event) {
  if (!keymap.capturing) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.repeat) return;
  if (event.key === 'Escape' || event.code === 'Escape') {
    keymap.capturing = null;
    render();
    return;
  }
  const key = keyName(event);
  if (!key) return;
  keymap.bindings = bindKey(keymap.bindings, key, keymap.capturing);
  keymap.capturing = null;
  render();
}

if (typeof window !== 'undefined') window.addEventListener('keydown', capture, true);

function keycaps(keys) {
  return keys.length ? keys.map((key) => h('kbd', { class: 'keycap', text: keyLabel(key) })) : h('span', { class: 'keymap__none', text: 'Not set' });
}

function keymapEditor() {
  const capturing = keymap.capturing;
  const banner = capturing
    ? h('p', { class: 'keymap__banner', role: 'status', text: `Press a key for ${targetName(capturing)} · Esc cancels` })
    : null;
  const groups = PAD_GROUPS.map((padGroup) => h('div', { class: 'keymap__group' },
    h('h4', { class: 'keymap__title', text: padGroup.label }),
    h('div', { class: 'keymap__targets' }, padGroup.targets.map((target) => {
      const keys = keysOf(keymap.bindings, target);
      const pick = h('button', {
        type: 'button', class: 'keymap__target', dataset: { key: `keymap:${target}` },
        'aria-pressed': String(capturing === target),
        'aria-label': `${targetName(target)}: ${keys.length ? keys.map(keyLabel).join(', ') : 'no key'}`,
        on: { click: () => { keymap.capturing = keymap.capturing === target ? null : target; render(); } },
      }, h('span', { class: 'keymap__label', text: TARGET_LABELS[target] }), keycaps(keys));
      const removes = capturing === target ? keys.map((key) => button(`Remove ${key} from ${targetName(target)}`, {
        kind: 'icon quiet', iconName: 'x', size: 's', attrs: { dataset: { key: `keymap-remove:${key}` } },
        onClick: () => { keymap.bindings = unbindKey(keymap.bindings, key, target); render(); },
      })) : [];
      return h('span', { class: 'keymap__slot' }, pick, removes);
    }))));
  const defaults = button('Use the default keys', { kind: 'quiet', size: 's', attrs: { dataset: { key: 'keymap-defaults' } } });
  defaults.addEventListener('click', () => {
    keymap.bindings = parseMap('');
    render();
  });
  const save = button('Save map', { kind: 'primary', size: 's', attrs: { dataset: { key: 'keymap-save' } } });
  save.disabled = !keymapDirty();
  save.addEventListener('click', () => busy(save, async () => {
    const value = serializeMap(keymap.bindings);
    await saveConfig({ kbm_gamepad_map: value });
    keymap.savedValue = value;
    notify('Key map saved', 'ok');
  }));
  return h('div', { class: 'row row--block keymap', id: 'keymap-editor' }, banner, groups, h('div', { class: 'keymap__actions' }, defaults, save));
}

function controllersGroup(config) {
  const read = config.status === 'ready' || Boolean(config.data);
  if (read && keymap.bindings === null) {
    keymap.bindings = parseMap(config.data?.config?.kbm_gamepad_map ?? '');
    keymap.savedValue = serializeMap(keymap.bindings);
  }
  const value = !read ? '…' : keymapDirty() ? 'Unsaved changes' : keymap.savedValue === '' ? 'Default keys' : 'Custom';
  const row = actionRow({
    icon: 'keyboard', title: 'Keys → gamepad', sub: 'Guest keyboard map', value, chevron: 'down', id: 'host-keymap',
    attrs: { 'aria-expanded': String(keymap.open), disabled: !read },
    onClick: () => {
      keymap.open = !keymap.open;
      if (!keymap.open) keymap.capturing = null;
      render();
    },
  });
  const pad = read ? config.data.config.gamepad || 'auto' : null;
  const padMenu = select(GAMEPAD_TYPES.map(([value, label, sub]) => ({ value, label, sub })), pad,
    (value) => saveConfig({ gamepad: value === 'auto' ? null : value }).catch(() => render()),
    { labelledBy: 'host-gamepad-title', id: 'host-gamepad-menu', disabled: !read });
  const type = settingRow({ icon: 'gamepad', title: 'Virtual gamepad type', id: 'host-gamepad', control: padMenu, attrs: { title: 'The controller games see' } });
  return group('Controllers', [type, row, read && keymap.open ? keymapEditor() : null]);
}

function inputGroup(state, config) {
  if (!(config.status === 'ready' || config.data)) return group('Input', [exclusiveRows(), skeletonRow()]);
  const minutes = String(engine.asNumber(config.data.config.idle_kick_minutes, 0));
  const current = IDLE_KICK.some(([value]) => value === minutes) ? minutes : '0';
  const menu = select(IDLE_KICK.map(([value, label]) => ({ value, label })), current,
    (value) => saveConfig({ idle_kick_minutes: value === '0' ? null : value }).catch(() => render()),
    { labelledBy: 'host-idle-kick-title', id: 'host-idle-kick-menu' });
  return group('Input', [exclusiveRows(), settingRow({
    icon: 'timer', title: 'Idle kick', id: 'host-idle-kick', control: menu,
    attrs: { title: 'Removes guests whose controllers go silent; watchers stay' },
  }), allowedAppsRow(state, config.data.config)]);
}

function bitrateGroup(config) {
  const help = 'Every stream from this PC · fixed, never measured';
  if (!(config.status === 'ready' || config.data)) return group('Bitrate limit', [skeletonRow()], { help });
  const file = config.data.config;
  const saved = uploadLimitKbps(file);
  const start = saved ? Math.min(UPLOAD_LIMIT_MAX_MBPS, Math.round(saved / 1000)) : UPLOAD_LIMIT_START_MBPS;
  const amount = stepper({
    value: start, min: 1, max: UPLOAD_LIMIT_MAX_MBPS, step: 1, format: (mbps) => `${mbps} Mbps`, labelledBy: 'host-upload-limit-title',
    onChange: (mbps) => saveConfig({ webrtc_bitrate_kbps: String(mbps * 1000) }).catch(() => render()),
  });
  amount.hidden = !saved;
  const shownMbps = () => Number(amount.querySelector('.stepper__value').getAttribute('aria-valuenow')) || start;
  const limit = toggle(Boolean(saved), {
    label: 'Upload limit per viewer',
    onChange: async (on) => {
      await saveConfig({ webrtc_bitrate_kbps: on ? String(shownMbps() * 1000) : null });
    },
  });
  const rows = [settingRow({
    icon: 'gauge', title: 'Limit per viewer', id: 'host-upload-limit', control: [amount, limit],
    attrs: { title: saved ? 'No stream goes above it' : 'Off: each viewer’s own Bandwidth' },
  })];
  const caps = olderCaps(file);
  if (caps) {
    const reset = button('Reset', { kind: 'quiet', size: 's', attrs: { title: 'Back to the engine’s own ceilings', dataset: { key: 'caps-reset' } } });
    reset.addEventListener('click', () => busy(reset, () => saveConfig({
      webrtc_max_width: null, webrtc_max_height: null, webrtc_fps: null, webrtc_bitrate_min_kbps: null,
    })));
    rows.push(settingRow({ title: 'Also capped', sub: caps, id: 'host-older-caps', control: reset }));
  }
  return group('Bitrate limit', rows, { help });
}

// How new guests start; the one switch here moves input from whoever holds it when given.
function newGuestsGroup(state) {
  const control = toggle(oneController(state), {
    labelledBy: 'host-one-controller-title',
    onChange: async (on) => {
      try {
        await setOneController(on);
      } catch (error) {
        notify(errorText(error), 'danger');
        throw error;
      }
    },
  });
  return group('New guests', [settingRow({
    icon: 'gamepad', title: 'One in control', id: 'host-one-controller', control,
    attrs: { title: 'Giving someone input moves it from whoever has it' },
  })], { help: 'Links start view only and ask you first · invited friends don’t ask · your devices get full control' });
}

// The Host pane: the configuration's error row, Mac hosting, Hosting, Sharing's sound, and
// behind the Advanced row the rarely changed rest.
function hostPane(state, ui) {
  const config = loadConfig() ?? { status: 'loading', data: null };
  const configError = config.status === 'error'
    ? errorRow(config.error, () => {
      invalidate('config');
      render();
    })
    : null;
  const advanced = actionRow({
    icon: 'sliders', title: 'Advanced', chevron: 'down', id: 'host-advanced',
    attrs: { title: 'Virtual screen, audio device, microphone, limits, input', 'aria-expanded': String(Boolean(ui.hostAdvanced)) },
    onClick: () => setUi({ hostAdvanced: !store.ui.hostAdvanced }),
  });
  const advancedGroups = ui.hostAdvanced
    ? [screenGroup(config), audioDeviceGroup(config), neverHeardGroup(), settingsHooks.marksGroup?.(state, ui) ?? null, micGroup(), bitrateGroup(config), guestQualityGroup(),
      inputGroup(state, config), controllersGroup(config), permissionsAdvanced(state)]
    : [];
  return [configError, macHostGroup(state), hostingGroup(state, config), settingsHooks.liveStatusGroup?.(state) ?? null,
    settingsHooks.rewindGroup?.(state, ui) ?? null, sharingGroup(config), newGuestsGroup(state),
    group(null, [advanced]), advancedGroups];
}

registerPane('host', hostPane);

function paneBusy(node) {
  if (hold?.held || sheetOpen()) return true;
  const active = document.activeElement;
  if (!active || !node.contains(active)) return false;
  if (active.matches('input, textarea, [role="spinbutton"]')) return true;
  if (active.closest('.stepper, .fps-field')) return true;
  return active.matches('.select[aria-expanded="true"]');
}

function paneContent(pane, state, ui) {
  const title = h('h2', { class: 'pane__title', text: PANE_LABELS[pane] });
  const ready = state.engine.state === 'ready';
  const web = isWeb(state);
  if (ENGINE_PANES.has(pane) && !ready) {
    return [title,
      h('p', { class: 'pane__lead', text: web ? 'Needs Kestrove on one of your computers.' : 'Needs the Kestrove engine on this computer.' }),
      engineCard(state),
      pane === 'host' ? offlineHostExtras.map((extra) => extra(state, ui)) : null];
  }
  const managed = ENGINE_PANES.has(pane) && web
    ? h('p', { class: 'pane__lead', text: `Host settings of ${hostComputer(state)?.name || 'your computer'}, managed from this browser` })
    : null;
  const build = builders.get(pane);
  return [title, managed, ENGINE_PANES.has(pane) ? restartNotice(ui) : null, build ? build(state, ui) : null];
}

function renderSettings(state, ui) {
  const pane = PANES.includes(ui.settingsPane) ? ui.settingsPane : 'host';
  if (pane !== ui.settingsPane) ui.settingsPane = pane;
  const account = state.identity.id || '';
  const accountChanged = shownAccount !== null && account !== shownAccount;
  if ((pane !== 'client' && shownPane === 'client') || accountChanged) settingsHooks.clientHidden?.();
  if ((pane === 'account' || pane === 'access') && shownPane !== null && shownPane !== pane) settingsHooks.accountOpened?.();
  shownPane = pane;
  shownAccount = account;

  const nav = $('settings-nav');
  nav.dataset.pane = pane;
  for (const name of PANES) {
    const tab = $(`seg-${name}`);
    tab.setAttribute('aria-selected', String(name === pane));
    tab.tabIndex = name === pane ? 0 : -1;
    $(`pane-${name}`).hidden = name !== pane;
  }
  syncEngineLoads(state);
  settingsHooks.shareSync?.(state);
  if (ui.tab !== 'settings') return;
  const node = $(`pane-${pane}`);
  if (paneBusy(node) && !(pane === 'client' && accountChanged)) return;
  fill(node, paneContent(pane, state, ui));
  settle('account');
}

function wireStrip() {
  const nav = $('settings-nav');
  nav.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-pane]') : null;
    if (target && target !== nav && PANES.includes(target.dataset.pane)) setUi({ settingsPane: target.dataset.pane });
  });
  nav.addEventListener('keydown', (event) => {
    const at = PANES.indexOf(store.ui.settingsPane);
    const moves = {
      ArrowDown: (at + 1) % PANES.length,
      ArrowRight: (at + 1) % PANES.length,
      ArrowUp: (at - 1 + PANES.length) % PANES.length,
      ArrowLeft: (at - 1 + PANES.length) % PANES.length,
      Home: 0,
      End: PANES.length - 1,
    };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    const next = PANES[moves[event.key]];
    setUi({ settingsPane: next });
    $(`seg-${next}`).focus();
  });
}

export function initSettings() {
  wireStrip();
  hold = holdDuringActivation($('view-settings'), () => render());
  subscribe(renderSettings);
}

// ---------------------------------------------------------------- theme

let systemWatch = null;
let lastTheme = 'system';

function systemDark() {
  return !window.matchMedia || window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// `light`, `dark`, or `system` (the computer's own choice, followed when it changes).
export function applyTheme(theme) {
  lastTheme = theme === 'light' || theme === 'dark' ? theme : 'system';
  const shown = lastTheme === 'system' ? (systemDark() ? 'dark' : 'light') : lastTheme;
  const root = document.documentElement;
  if (root.dataset.theme !== shown) root.dataset.theme = shown;
  if (!systemWatch && window.matchMedia) {
    systemWatch = window.matchMedia('(prefers-color-scheme: dark)');
    systemWatch.addEventListener('change', () => applyTheme(lastTheme));
  }
}
