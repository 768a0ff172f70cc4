// The Settings tab: the section strip, the engine reads the panes share (cached per key,
// dropped whenever the engine changes), the restart notice and the one restart button, the
// rows and sheets every pane uses, and the Advanced pane. A render never replaces a pane the
// person is typing, dragging or choosing in; it catches up on the next snapshot after.
// The Share sheet and the sharing gates live here too, beside the Host, Network, Farrowick and
// Client panes that own the same settings.

import { notify, render, setUi, store, subscribe } from './store.js';
import { invoke, isWindows } from './ipc.js';
import * as engine from './engine.js';
import {
  appBlock, describeEngine, dropCount, engineStatus, engineTarget, hostComputer, isWeb, needsRestart,
  timeUntil,
} from './state.js';
import {
  busy, button, errorText, fill, h, holdDuringActivation, icon, settle, toggle, working,
} from './dom.js';
import {
  actionRow, group, openSheet, closeSheet, segmented, select, settingRow, sheetOpen, skeletonRow, stepper,
  disclosure, tabs, whenSheetClosed,
} from './controls.js';
import {
  bindKey, keyLabel, keyName, keysOf, PAD_GROUPS, parseMap, serializeMap, TARGET_LABELS, targetName,
  unbindKey,
} from './keymap.js';
import { engineAction, hostHooks, hostingSwitch, statsLine } from './computers.js';
import { allowPrompt, macHostGroup, permissionsAdvanced } from './machost.js';
import { oneController, setOneController, levelName } from './rights.js';
import { copyViewLink, openViewLinkCard, resetViewLinkForTests } from './viewlink.js';
import { panelHooks } from './panel-hooks.js';
import { NEWER_ENGINE, dropAllLoads } from './reads.js';

const clock = () => Date.now();
import {
  settingsHooks, loaded, invalidate, putRead, refreshRead, retryFailed, load, ensureLoad, loadConfig,
  loadShare, loadGuests, loadLink, loadInvites, loadClients, loadBudget, loadVdisplay, loadAudio, syncEngineLoads,
} from './reads.js';
// The engine reads and hooks live below the screens that share them; their names stay here too.
export {
  settingsHooks, loaded, invalidate, putRead, refreshRead, retryFailed, load, ensureLoad, loadConfig,
  loadShare, loadGuests, loadLink, loadInvites, loadClients, loadBudget, loadVdisplay, loadAudio, syncEngineLoads,
} from './reads.js';
import { decide } from './dialogs.js';
import { statsTarget } from './budget.js';
import { browserScreen, createQualityDraft, qualityReadout, qualityRows } from './quality.js';

// What people hear, in words: the sound choices, friendly program names, the status-line and
// sheet wordings of the engine's audio answer, the owner's microphone and the virtual screen.
// Shared by the Host pane and the Share sheet.
export const AUDIO_MODES = [
  ['auto', 'Automatic', 'A shared window’s app; a screen’s sound'],
  ['system', 'Everything', 'All sound, voice chat included'],
  ['app', 'One app', 'Only the app you pick'],
];

// Our own programs get the product's name; others their file name, first letter upper-cased.
export const AUDIO_APP_NAMES = { 'tallowfen-app': 'Kestrove', tallowfen: 'Kestrove' };
// Browsers whose sound a shared tab plays through (none are named in this build).
export const BROWSER_AUDIO_NAMES = new Set();

const EXE_WORD = /([^\s,]+)\.exe\b/gi;

export function appName(exe) {
  const base = String(exe ?? '').replace(/\.exe$/i, '');
  const known = AUDIO_APP_NAMES[base.toLowerCase()];
  if (known) return known;
  return base ? base[0].toUpperCase() + base.slice(1) : base;
}

export function describeApps(list, max = 2) {
  const names = [];
  for (const exe of list ?? []) {
    const name = appName(exe);
    if (name && !names.includes(name)) names.push(name);
  }
  if (!names.length) return 'None';
  if (names.length <= max) return names.join(', ');
  return `${names.slice(0, max).join(', ')} +${names.length - max}`;
}

export function exceptLabel(audio) {
  return audio?.exclude?.length ? `Everything except ${describeApps(audio.exclude)}` : 'Everything';
}

function nowWords(now) {
  let text = String(now).replace(EXE_WORD, (word) => appName(word));
  if (/^All audio except /.test(text)) text = `all but ${text.slice('All audio except '.length)}`;
  else if (/^All audio/.test(text)) text = 'all';
  else if (/^Only /.test(text)) text = text.slice('Only '.length);
  else if (/^Silence/.test(text)) text = 'none';
  return text;
}

export function shortSound(audio) {
  if (audio?.now) return `Sound: ${nowWords(audio.now)}`;
  switch (audio?.source) {
    case 'auto': return 'Sound: automatic';
    case 'system': return 'Sound: all';
    case 'exclude': return audio.exclude?.length ? `Sound: all but ${describeApps(audio.exclude)}` : 'Sound: all';
    default: return audio?.app ? `Sound: ${appName(audio.app)}` : 'Sound: none';
  }
}

export function shareSoundHint(audio) {
  if (audio?.now) {
    const words = nowWords(audio.now);
    return words ? words[0].toUpperCase() + words.slice(1) : words;
  }
  switch (audio?.source) {
    case 'auto': return 'Window → its app · Screen → system sound';
    case 'system': return 'Everything · voice chat too';
    case 'exclude': return exceptLabel(audio);
    default: return audio?.app ? `Only ${appName(audio.app)}` : 'No app picked';
  }
}

export function describeAudio(audio) {
  if (!audio) return '';
  if (audio.supported === false) return 'This PC can only send all of its sound. Single apps need Windows 11.';
  if (audio.source === 'app' && !audio.app) return 'Pick the app friends should hear.';
  if (audio.now) return shortSound(audio);
  return '';
}

export function describeMic(mic) {
  if (!mic?.enabled) return 'Off';
  if (mic.problem) return `Not heard · ${mic.problem}`;
  if (mic.speaking?.length) return `${mic.speaking.join(', ')} talking`;
  return 'Ready · waiting for your voice';
}

export function describeMicDevice(mic) {
  return mic?.record_device || 'Finds Kestrove’s own virtual cable or another one';
}

function hz(rate) {
  return String(Number(Number(rate).toFixed(2)));
}

export function describeVirtualDisplay(status) {
  if (!status) return 'Reading…';
  const active = status.active;
  if (active) {
    let text = `On now: ${active.width}×${active.height} · ${hz(active.refresh_hz)} Hz${active.hdr ? ' · HDR' : ''}`;
    if (active.for_owner && active.client_name) text += ` for ${active.client_name}`;
    else if (!active.for_owner) text += ' (no screen was on)';
    return text;
  }
  if (status.last_error) return `Couldn’t add a screen: ${status.last_error}`;
  if (!status.drivers?.length) return 'Needs a virtual display driver: Kestrove’s own, or another virtual display driver installed on this PC.';
  return `Ready · ${status.drivers[0].label}`;
}

// The controller games see; the values are the engine's own.
export const GAMEPAD_TYPES = [
  ['auto', 'Automatic', 'Follows the guest’s controller'],
  ['x360', 'Type A pad, first generation'],
  ['xone', 'Type A pad, second generation'],
  ['xseries', 'Type A pad, current'],
  ['ds4', 'Gamepad with touchpad'],
  ['ds5', 'Gamepad with touchpad and adaptive triggers'],
  ['switch', 'Type C pro pad'],
  ['generic', 'Generic'],
];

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

// Pane builders: pane → (state, ui) → nodes. Each pane's module registers its own.
const builders = new Map();

export function registerPane(pane, build) {
  builders.set(pane, build);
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

// The app reaches the engine on its local API port, the one after the engine's own port.
export function portWords(apiPort) {
  const api = Number(apiPort);
  if (!Number.isInteger(api) || api < 1 || api > 65535) return 'port …';
  return `port ${api - 1} · local API ${api}`;
}

function advancedPane(state, ui) {
  const ready = state.engine.state === 'ready';
  const web = isWeb(state);
  const version = state.engine.version || '';
  const engineLine = !ready ? engineCardTitle(state)
    : web ? `Kestrove engine ${version} on ${hostComputer(state)?.name || state.hosting.computer_name || 'your computer'}`
      : `Kestrove engine ${version} · ${portWords(state.engine.port)}`;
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
  const control = hostingSwitch(toggle(on, {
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
  }), state.hosting);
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

// The sharing gates and the words about what is shared: what stops a link or a friend invite
// right now, in two or three words with one fix; what the Share sheet's sources and a made
// link are called. Pure, so the host card, the Invite sheet and the Live panel agree.
// kind → [words, fix, tone]
export const GATE_WORDS = Object.freeze({
  restarting: ['Restarting…', null, 'busy'],
  restart_failed: ['Restart failed', 'restart', 'danger'],
  offline: ['Offline', null, 'danger'],
  paused: ['Paused', null, 'warn'],
  hosting_off: ['Hosting is off', 'hosting', 'warn'],
  loading: ['Checking access…', null, 'busy'],
  policy_error: ['Couldn’t check access', 'retry', 'danger'],
  restart_required: ['Restart to apply', 'restart', 'warn'],
  pc_only: ['This PC only', 'lan', 'warn'],
  no_address: ['No guest address', null, 'warn'],
  lan_only: ['Internet links are off', 'wan', 'warn'],
  private_link_update: ['Engine update needed', null, 'warn'],
  needs_internet: ['Invites need internet access', 'wan', 'warn'],
  cloud_offline: ['Kestrove Cloud offline', 'retry', 'warn'],
  copy_failed: ['Couldn’t copy', null, 'danger'],
});

// fix → [label by kind (or one label), button id after its prefix, glyph]
export const GATE_FIXES = Object.freeze({
  retry: ['Try again', 'reach-retry', 'reload'],
  restart: [{ restart_failed: 'Try again', restart_required: 'Restart now' }, 'reach-restart', 'reload'],
  wan: ['Allow internet links', 'enable-wan', 'globe'],
  lan: ['Allow local links', 'enable-lan', 'lan'],
  hosting: ['Turn on Hosting', 'hosting-on', 'computers'],
});

export function gateWords(gate) {
  return GATE_WORDS[gate?.kind]?.[0] ?? '';
}

export function gateTone(gate) {
  if (!gate) return null;
  if (gate.failed) return 'danger';
  if (gate.kind === 'paused') return gate.busy ? 'busy' : 'warn';
  return GATE_WORDS[gate.kind]?.[2] ?? 'warn';
}

export function gateFix(gate) {
  const fix = GATE_WORDS[gate?.kind]?.[1];
  if (!fix) return null;
  const [labels, id, glyph] = GATE_FIXES[fix];
  const label = typeof labels === 'string' ? labels : labels[gate.kind];
  return { fix, label, id, glyph };
}

export function gateText(gate) {
  return gate?.message || gateWords(gate) || 'Links are unavailable right now.';
}

const REACHES = new Set(['wan', 'lan', 'pc']);

// A missing key is the engine's compiled default, which is never the internet.
export function effectiveGuestReach(cfg, invites) {
  if (REACHES.has(cfg?.webrtc_allowed)) return cfg.webrtc_allowed;
  if (REACHES.has(invites?.webrtc_allowed)) return invites.webrtc_allowed;
  return 'lan';
}

function runningReach(cfg, invites) {
  return REACHES.has(invites?.webrtc_allowed) ? invites.webrtc_allowed : effectiveGuestReach(cfg, invites);
}

// An engine that doesn't say what it runs leaves the page's own pending-restart keys to decide.
function reported(invites) {
  return REACHES.has(invites?.webrtc_allowed) ? invites.webrtc_allowed : null;
}

function cloudOnline(link) {
  return link?.state === 'online' && Boolean(link.public_url);
}

// Would a link copied now be refused by the running engine?
export function shareLinkBlockedReason(cfg, invites, link, ui) {
  const configured = effectiveGuestReach(cfg, invites);
  const running = runningReach(cfg, invites);
  if (needsRestart(ui, 'webrtc_allowed', configured, reported(invites))) {
    return { kind: 'restart_required', message: 'Saved · restart the engine before sharing a link' };
  }
  if (running === 'pc') {
    return { kind: 'pc_only', message: 'Guest connections are restricted to this PC. Choose the intended guest access in Network settings; local device pairing remains separate.' };
  }
  if (invites?.invite_link_policy === 'runtime_reach') {
    if (invites.invite_link_available === true) return null;
    return { kind: 'no_address', message: 'No shareable guest address is available. Check remote access in Network settings, or pair a local device in Devices.' };
  }
  if (running === 'lan') {
    if (cloudOnline(link)) {
      return { kind: 'lan_only', message: 'Internet guest links are disabled. Allow internet guests and restart to share a cloud link; local device pairing still works.' };
    }
    return { kind: 'private_link_update', message: 'This engine needs an update for reliable private-network share links. Local device pairing is still available in Devices.' };
  }
  if (!cloudOnline(link) && !invites?.suggested_host) {
    return { kind: 'no_address', message: 'Remote access is not connected and no private-network address is available. Check Network settings before sharing.' };
  }
  return null;
}

// Cloud invitations need internet admission that the running engine applies.
export function friendInviteBlock(cfg, invites, link, ui) {
  const configured = effectiveGuestReach(cfg, invites);
  const running = runningReach(cfg, invites);
  if (needsRestart(ui, 'webrtc_allowed', configured, reported(invites))) {
    return { kind: 'restart_required', message: 'Saved · restart the engine before inviting' };
  }
  if (running !== 'wan') {
    return { kind: 'needs_internet', message: 'Friend invitations need internet guest access enabled and applied. Check Network settings; local device pairing is separate.' };
  }
  if (link?.state !== 'online' || !link.public_url || invites?.cloud_invites_available === false) {
    return { kind: 'cloud_offline', message: 'Remote access is not connected. Reconnect it in Network settings before inviting friends.' };
  }
  return null;
}

export function friendInviteBlockedReason(cfg, invites, link, ui) {
  return friendInviteBlock(cfg, invites, link, ui)?.message ?? null;
}

// A read answers when it is ready, or refreshing in the background with data.
export function answers(entry) {
  if (!entry) return false;
  return entry.status === 'ready' || (entry.status === 'loading' && entry.data != null);
}

// The gate for `link` or `invite` now; reads are cache entries {status, data, error}, and
// `config` carries the file under `data.config`.
export function shareGate(action, { config, invites, link }, state, ui) {
  const status = engineStatus(state, ui);
  if (status === 'restarting') return { kind: 'restarting' };
  if (state.engine.state !== 'ready') {
    return { kind: 'offline', message: describeEngine(state.engine, false, isWeb(state), false, state.mac_host).title };
  }
  const block = appBlock(state);
  if (block) return { kind: 'paused', message: block.reason, busy: block.busy };
  if (!state.hosting.enabled) return { kind: 'hosting_off' };
  const reads = [config, invites, link];
  const done = (entry) => answers(entry) || entry?.status === 'error' || entry?.status === 'unsupported';
  if (!reads.every(done)) return { kind: 'loading' };
  const failed = reads.find((entry) => !answers(entry));
  if (failed) {
    return { kind: 'policy_error', message: `Couldn’t verify guest connection policy (${failed.error || 'engine error'}). Try again before copying a share link.` };
  }
  const cfg = config.data?.config ?? config.data ?? {};
  const gate = action === 'invite'
    ? friendInviteBlock(cfg, invites.data, link.data, ui)
    : shareLinkBlockedReason(cfg, invites.data, link.data, ui);
  if (gate?.kind === 'restart_required' && ui?.engineRestarting?.phase === 'failed') {
    return { kind: 'restart_failed', message: ui.engineRestarting.error };
  }
  return gate;
}

// ---------------------------------------------------------------- what is shared

export function isProtectedWindowCaptureSupported(sources) {
  return sources?.windows_supported === true
    && (sources.windows_isolated === true || sources.window_capture_mode === 'wgc_isolated');
}

export function describeShareState(share, sources) {
  const source = share?.source;
  if (source?.type === 'window') {
    const state = share.state ?? source.state;
    if (state === 'minimized') return { tone: 'warn', icon: 'warn', text: 'App minimized · paused', reason: source.reason ?? share.reason ?? '' };
    if (state === 'closed') return { tone: 'danger', icon: 'error', text: 'App closed · stopped', reason: source.reason ?? share.reason ?? '' };
    if (state === 'unavailable' || source.available === false || share.available === false) {
      return { tone: 'danger', icon: 'error', text: 'App not capturable · paused', reason: source.reason ?? share.reason ?? '' };
    }
    if (share.isolated === true || source.isolated === true || isProtectedWindowCaptureSupported(sources)) {
      return { tone: 'ok', icon: 'shield', text: 'Only this app', reason: '' };
    }
    return { tone: 'warn', icon: 'warn', text: 'Engine update needed', reason: share.reason ?? '' };
  }
  return { tone: 'warn', icon: 'computers', text: 'Whole screen', reason: share?.reason || 'Pop-ups and notifications on this screen are seen too' };
}

const SEPARATORS = /\s*[-–—|·]\s*/;

// A window's title without its app's name, so two windows of one app read apart.
export function windowTitle(title, app) {
  const name = String(app ?? '').trim().toLowerCase();
  const parts = String(title ?? '').split(SEPARATORS).map((p) => p.trim()).filter(Boolean);
  return parts.filter((part) => part.toLowerCase() !== name).join(' · ');
}

export function windowAppName(window) {
  if (window?.app_name) return window.app_name;
  if (window?.exe) return String(window.exe).replace(/\.exe$/i, '');
  return window?.title || 'App';
}

// A window's name: its app's, or, with two windows of that app open, its own title.
export function windowName(window, windows = []) {
  const app = windowAppName(window);
  const twins = windows.filter((w) => windowAppName(w) === app).length > 1;
  if (!twins) return app;
  return windowTitle(window.title, app) || app;
}

export function primaryDisplay(sources) {
  const displays = sources?.displays ?? [];
  return displays.find((d) => d.primary) || displays[0] || null;
}

export function displayName(display, sources) {
  if (!display) return 'Main screen';
  if (display.name) return display.name;
  const at = (sources?.displays ?? []).findIndex((d) => String(d.id) === String(display.id));
  return `Screen ${at >= 0 ? at + 1 : 1}`;
}

// The name of what a share shows.
export function sourceName(source, sources, share) {
  if (!source) return displayName(primaryDisplay(sources), sources);
  if (source.type === 'window') {
    const windows = sources?.windows ?? [];
    const found = windows.find((w) => String(w.id) === String(source.id));
    if (found) return windowName(found, windows);
    return share?.source?.app_name || source.app_name || 'An app';
  }
  const display = (sources?.displays ?? []).find((d) => String(d.id) === String(source.id));
  return display ? displayName(display, sources) : displayName(primaryDisplay(sources), sources);
}

// Choices compare by type and id; the primary display equals no choice at all.
export function sameChoice(a, b, sources) {
  const norm = (c) => {
    if (!c) return null;
    const primary = primaryDisplay(sources);
    if (c.type === 'display' && primary && String(primary.id) === String(c.id)) return null;
    return `${c.type}:${c.id}`;
  };
  return norm(a) === norm(b);
}

// What a payload sends for a choice: null for the primary display.
export function choicePayload(choice, sources) {
  if (!choice) return null;
  const primary = primaryDisplay(sources);
  if (choice.type === 'display' && primary && String(primary.id) === String(choice.id)) return null;
  return { type: choice.type, id: choice.id };
}

// ---------------------------------------------------------------- a made link's words

function timeLeft(expires, now, compact) {
  const seconds = expires - now;
  if (!(seconds > 0)) return '';
  if (seconds >= 86400) {
    const d = Math.round(seconds / 86400);
    return compact ? `${d}d` : `${d} d left`;
  }
  if (seconds >= 3600) {
    const hours = Math.round(seconds / 3600);
    return compact ? `${hours}h` : `${hours} h left`;
  }
  const m = Math.max(1, Math.round(seconds / 60));
  return compact ? `${m}m` : `${m} min left`;
}

function askWords(link) {
  return link?.personal || link?.require_approval !== false ? 'Asks first' : 'No asking';
}

export function describeLink(link, level, now) {
  const parts = [levelName(level), askWords(link)];
  if (!link?.personal) {
    parts.push(link?.max_viewers > 1 ? `Up to ${link.max_viewers}` : 'One person');
    const left = typeof link?.expires === 'number' ? timeLeft(link.expires, now, false) : '';
    if (left) parts.push(left);
  }
  if (link?.active_viewers > 0) parts.push(`${link.active_viewers} in`);
  return parts.join(' · ');
}

export function linkLine(link, level, now) {
  const parts = [levelName(level), askWords(link)];
  const left = !link?.personal && typeof link?.expires === 'number' ? timeLeft(link.expires, now, true) : '';
  if (left) parts.push(left);
  return parts.join(' · ');
}

// The sharing gates on screen: the three policy reads, a gate as one line with its fix, the
// fresh check before an invite, and the host card's Link, which copies a view link.
// ---------------------------------------------------------------- policy

export function sharePolicy() {
  syncEngineLoads(store.state);
  return { config: loadConfig(), invites: loadInvites(), link: loadLink() };
}

export function policyGate(action) {
  return shareGate(action, sharePolicy(), store.state, store.ui);
}

async function settledPolicy() {
  syncEngineLoads(store.state);
  await Promise.all([ensureLoad('config', loadConfig), ensureLoad('invites', loadInvites), ensureLoad('link', loadLink)]);
  return shareGate;
}

export function invitesLoad({ reload = false } = {}) {
  if (reload) invalidate('invites');
  syncEngineLoads(store.state);
  return loadInvites();
}

// Reads the policy fresh; throws the invite block's words when friends can't be invited now.
export async function inviteCheck() {
  invalidate('config', 'invites', 'link');
  await settledPolicy();
  const gate = policyGate('invite');
  if (gate) throw new Error(gateText(gate));
}

// The link gate after the reads settled; null when nothing stops a link.
export async function linkCheck() {
  await settledPolicy();
  return policyGate('link');
}

export async function runGateFix(fix) {
  if (fix === 'retry') {
    invalidate('config', 'invites', 'link');
    await settledPolicy();
  } else if (fix === 'restart') {
    try {
      await engine.restart();
    } catch (error) {
      // A restart left failed shows as the gate itself.
      if (store.ui.engineRestarting?.phase !== 'failed') throw error;
    }
    invalidate('config', 'invites', 'link');
  } else if (fix === 'hosting') {
    await invoke('hosting_set', { enabled: true });
  } else if (fix === 'wan' || fix === 'lan') {
    await saveConfig({ webrtc_allowed: fix });
    invalidate('config', 'invites');
    // The fix answers once the file is read again, so its gate never flickers to "Checking".
    await settledPolicy();
  }
  render();
}

// A gate as one status line: its words, the message (inline when failed or paused, else
// under "Why"), and its one fix.
export function gateLine(gate, prefix, onError = (message) => notify(message, 'danger'), { whyOpen = false, onWhy, runFix, fixBusy = false } = {}) {
  if (!gate) return null;
  const tone = gateTone(gate);
  const busyNow = tone === 'busy';
  const box = h('div', { class: 'gate', dataset: { kind: gate.kind, tone }, 'aria-busy': busyNow ? 'true' : null, role: 'status' });
  box.append(busyNow ? working(gateWords(gate)) : h('span', { class: 'gate__words' }, icon(tone === 'danger' ? 'warn' : 'help', 'icon--s'), h('span', { text: gateWords(gate) })));
  if (gate.message) {
    if (gate.failed || gate.kind === 'paused') {
      box.append(h('span', { class: 'gate__message', text: gate.message }));
    } else {
      const why = h('details', { class: 'gate__why', open: whyOpen || null }, h('summary', { text: 'Why' }), h('p', { text: gate.message }));
      why.addEventListener('toggle', () => onWhy?.(why.open));
      box.append(why);
    }
  }
  const fix = gateFix(gate);
  if (fix) {
    const node = button(fix.label, { size: 's', iconName: fix.glyph, id: `${prefix}-${fix.id}` });
    if (fixBusy) {
      node.setAttribute('aria-busy', 'true');
      node.disabled = true;
    }
    node.addEventListener('click', () => (runFix ? runFix(fix.fix) : busy(node, () => runGateFix(fix.fix), onError)));
    box.append(node);
  }
  return box;
}

// ---------------------------------------------------------------- the host card's Link

// Checks the gate first; when nothing stops it, copies a view link and opens its card. A gate
// or a failure stays under the card (ui.hostBlock), never a toast.
export async function hostCopyLink(anchor) {
  const block = store.ui.hostBlock;
  if (block.busy) return;
  setUi({ hostBlock: { ...block, busy: 'link', error: null } });
  try {
    const gate = await linkCheck();
    if (gate) {
      setUi({ hostBlock: { ...store.ui.hostBlock, action: 'link', busy: null, error: null, whyOpen: false } });
      focusBlocker();
      return;
    }
    const link = await copyViewLink();
    setUi({ hostBlock: { ...store.ui.hostBlock, action: null, busy: null, error: null } });
    const button = document.getElementById('copy-link-button');
    openViewLinkCard(button && button.getClientRects().length ? button : anchor, link);
  } catch (error) {
    setUi({ hostBlock: { ...store.ui.hostBlock, action: 'link', busy: null, error: { message: errorText(error), on: policyGate('link')?.kind ?? 'copy_failed' } } });
    focusBlocker();
  }
}

// A fix from the host card's blocker runs under the host step: the gate it started from stays
// shown until it answered, so the box does not flicker through the reads the fix sets off.
async function runHostFix(gate, fix) {
  if (store.ui.hostBlock.busy) return;
  setUi({ hostBlock: { ...store.ui.hostBlock, busy: 'fix', frozen: gate, error: null } });
  try {
    await runGateFix(fix);
    setUi({ hostBlock: { ...store.ui.hostBlock, busy: null, frozen: null } });
  } catch (error) {
    setUi({ hostBlock: { ...store.ui.hostBlock, busy: null, frozen: null, error: { message: errorText(error), on: gate.kind } } });
  }
  focusBlocker();
}

// A press that left focus on nothing (or on a button now disabled) hands it to the blocker.
function focusBlocker() {
  const active = document.activeElement;
  if (active && active !== document.body && !active.disabled) return;
  document.querySelector('#host-block button:not([disabled])')?.focus({ preventScroll: true });
}

// The host card's blocker under its buttons.
export function hostShareBlock(state, ui) {
  const block = ui.hostBlock;
  if (!block?.action) return { node: null, gated: false };
  let gate = (block.busy && block.frozen) || policyGate(block.action);
  if (block.error && (block.error.on === gate?.kind || (!gate && block.error.on === 'copy_failed'))) {
    gate = gate ? { ...gate, failed: true, message: block.error.message } : { kind: 'copy_failed', failed: true, message: block.error.message };
  }
  if (!gate) {
    if (!block.busy) queueMicrotask(() => setUi({ hostBlock: { ...store.ui.hostBlock, action: null, error: null, frozen: null } }));
    return { node: null, gated: false };
  }
  const gated = gate.kind !== 'copy_failed';
  if (['offline', 'paused', 'hosting_off', 'restart_failed'].includes(gate.kind)) return { node: null, gated };
  const line = gateLine(gate, 'host', null, {
    whyOpen: block.whyOpen, onWhy: (open) => { store.ui.hostBlock = { ...store.ui.hostBlock, whyOpen: open }; },
    runFix: (fix) => runHostFix(gate, fix), fixBusy: block.busy === 'fix',
  });
  const dismiss = button('', { kind: 'quiet', size: 's', iconName: 'x', attrs: { 'aria-label': 'Dismiss', title: 'Dismiss', dataset: { key: 'host-block-dismiss' } } });
  dismiss.classList.add('btn--icon');
  dismiss.addEventListener('click', () => setUi({ hostBlock: { action: null, busy: null, error: null, frozen: null, whyOpen: false } }));
  line.append(dismiss);
  line.id = 'host-block';
  return { node: line, gated };
}

export function resetSharingForTests(now = () => Date.now()) {
  resetViewLinkForTests(now);
}

if (typeof document !== 'undefined') {
  hostHooks.shareBlock = hostShareBlock;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#copy-link-button') : null;
    if (target && !target.disabled) hostCopyLink(target);
  });
}

// The Share sheet: what people see (a whole screen or one app's window, with large previews)
// and hear (the sound choice), and the one button that starts sharing or switches what is
// shared. The draft follows the live source until the person picks, and the sheet closes when
// the engine target changes under it.
const THUMB_W = 640;

const sheet = { open: false, parts: null, target: null, draft: null, picked: false, tab: null, tabPicked: false, sound: null, soundPicked: false, error: null, then: null };

function shareData() {
  const entry = loadShare();
  return { entry, share: entry?.data?.share ?? null, sources: entry?.data?.sources ?? { displays: [], windows: [] } };
}

function liveSource(share) {
  const source = share?.source;
  return source ? { type: source.type, id: source.id } : null;
}

function isLiveNow(state) {
  return state.hosting.enabled && state.engine.state === 'ready' && !appBlock(state);
}

// What is shared now for the Live panel, or null until the share read answers.
export function sharedNow() {
  const { entry, share, sources } = shareData();
  if (!entry?.data) return null;
  const audio = loadAudio()?.data;
  const source = liveSource(share);
  return {
    type: source?.type === 'window' ? 'window' : 'display',
    name: sourceName(source, sources, share),
    sound: audio ? shortSound(audio) : 'Reading sound…',
    state: describeShareState(share, sources),
  };
}

// The host card's source line: what is shared and its sound once read; a failed read waits for
// the Share sheet, which reads it again.
export function hostSourceLine(state) {
  syncEngineLoads(state);
  const entry = loadShare();
  if (entry?.status === 'error') return { text: 'Source unavailable · open Share to retry', tone: 'warn' };
  if (entry?.status === 'unsupported') return { text: 'Source unavailable', tone: 'warn' };
  const now = sharedNow();
  if (!now) return { text: 'Reading source…', tone: null };
  return { text: `${now.name} · ${now.sound}`, tone: null };
}

hostHooks.source = hostSourceLine;

function canPickApps(state, audio) {
  return state.engine.platform !== 'macos' && audio?.supported !== false;
}

// ---------------------------------------------------------------- parts

function privacyLine(tab, share, sources) {
  const isolated = isProtectedWindowCaptureSupported(sources);
  const lines = [];
  if (tab === 'screens') lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'warn' } }, icon('computers', 'icon--s'), h('span', { text: 'Whole screen' }), h('span', { class: 'row__sub', text: 'Pop-ups too' })));
  else if (isolated) lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'ok' }, title: 'Sharing pauses if the app closes.' }, icon('shield', 'icon--s'), h('span', { text: 'Only this app' })));
  else lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'danger' } }, icon('warn', 'icon--s'), h('span', { text: 'App sharing unavailable' })));
  if (share?.source?.type === 'window' && (share.state ?? 'active') !== 'active') {
    const words = describeShareState(share, sources);
    lines.push(h('p', { class: 'share__privacy', dataset: { tone: words.tone }, title: words.reason || null, text: words.text }));
  }
  if (sources.displays_selectable === false) lines.push(h('p', { class: 'row__sub', text: 'Farrowick live · its screen shows' }));
  return lines;
}

function thumbnail(type, id) {
  const origin = store.state.engine.api_origin;
  const fallback = () => h('span', { class: 'share__thumb share__thumb--glyph', 'aria-hidden': 'true' }, icon(type === 'window' ? 'window' : 'computers', 'icon--l'));
  if (!origin) return fallback();
  const img = h('img', { class: 'share__thumb', alt: '', src: `${origin}/_app/thumbnail?type=${type}&id=${encodeURIComponent(id)}&w=${THUMB_W}` });
  img.addEventListener('error', () => img.replaceWith(fallback()), { once: true });
  return img;
}

function card({ type, id, name, line, tip }, share, state) {
  const choice = { type, id };
  const live = isLiveNow(state) && sameChoice(choice, liveSource(share), shareData().sources);
  const picked = sameChoice(choice, sheet.draft, shareData().sources);
  const liveState = share?.state && share.state !== 'active' ? share.state : null;
  const said = [name, line, live ? (liveState ? `live, ${liveState}` : 'live now') : null].filter(Boolean).join(', ');
  const node = h('button', {
    type: 'button', class: 'share__card', role: 'radio', 'aria-checked': String(picked), 'aria-label': said, title: tip || null,
    dataset: { type, id: String(id), key: `source:${type}:${id}` },
  }, thumbnail(type, id),
  live ? h('span', { class: 'share__live', text: liveState ? `Live · ${liveState}` : 'Live' }) : null,
  picked ? h('span', { class: 'share__check', 'aria-hidden': 'true' }, icon('check', 'icon--s')) : null,
  h('span', { class: 'share__name', text: name }), line ? h('span', { class: 'row__sub', text: line }) : null);
  node.addEventListener('click', () => {
    sheet.draft = choice;
    sheet.picked = true;
    drawSheet(true);
    document.querySelector(`#share-grid [data-key="source:${type}:${id}"]`)?.focus();
  });
  return node;
}

function grid(state, entry, share, sources) {
  const root = h('div', { class: 'share__grid', id: 'share-grid', role: 'radiogroup', 'aria-label': 'What people see' });
  if (!entry?.data) {
    root.append(h('div', { class: 'share__card share__card--wait' }, working('Finding apps and screens…')), h('div', { class: 'share__card share__card--wait' }));
    return root;
  }
  if (sheet.tab === 'screens') {
    const displays = sources.displays ?? [];
    if (!displays.length) root.append(h('p', { class: 'row__sub', text: 'No screens found.' }));
    for (const d of displays) {
      root.append(card({ type: 'display', id: d.id, name: sourceName({ type: 'display', id: d.id }, sources), line: `${d.width}×${d.height}${d.primary ? ' · Main' : ''}` }, share, state));
    }
    return root;
  }
  if (!isProtectedWindowCaptureSupported(sources)) {
    const words = sources.windows_supported ? 'Engine update needed' : state.engine.platform === 'macos' ? 'Screens only on Mac' : 'Needs Windows & a supported GPU';
    root.append(h('p', { class: 'share__notice', title: sources.windows_unavailable_reason || null, text: words }));
    return root;
  }
  const windows = sources.windows ?? [];
  if (!windows.length) root.append(h('p', { class: 'row__sub', text: 'No app windows open.' }));
  for (const w of windows) {
    const app = windowAppName(w);
    root.append(card({ type: 'window', id: w.id, name: windowName(w, windows), tip: w.title && w.title !== app ? `${w.title} · ${app}` : app }, share, state));
  }
  return root;
}

function soundRow(state) {
  const entry = loadAudio();
  const audio = entry?.data ?? null;
  if (!audio) {
    if (entry?.status === 'error') {
      const retry = button('Try again', { size: 's', id: 'share-sound-retry', onClick: () => { retryFailed('audio'); loadAudio(); render(); } });
      return settingRow({ icon: 'speaker', title: 'Sound', sub: 'Couldn’t read sound', danger: true, control: retry, id: 'share-sound' });
    }
    return settingRow({ icon: 'speaker', title: 'Sound', sub: entry?.status === 'unsupported' ? 'Engine update needed' : 'Checking…', id: 'share-sound' });
  }
  if (!canPickApps(state, audio)) {
    const words = state.engine.platform === 'macos' ? 'All of this Mac’s sound' : 'Single apps need Windows 11';
    return settingRow({ icon: 'speaker', title: 'Sound', sub: words, id: 'share-sound', control: select([{ value: 'system', label: 'Everything' }], 'system', () => {}, { disabled: true, label: 'Sound' }) });
  }
  const saved = audio.source;
  const current = sheet.soundPicked ? sheet.sound : saved;
  const options = [{ value: 'auto', label: 'Automatic' }, { value: 'system', label: 'Everything' }];
  if (saved === 'app' || current === 'app') options.push({ value: 'app', label: audio.app ? `Only ${describeApps([audio.app])}` : 'One app' });
  if (saved === 'exclude' || current === 'exclude') options.push({ value: 'exclude', label: exceptLabel(audio) });
  const unapplied = current !== saved || (sheet.picked && !sameChoice(sheet.draft, liveSource(shareData().share), shareData().sources));
  const hint = unapplied ? shareSoundHint({ ...audio, source: current, now: null }) : shareSoundHint(audio);
  const pick = select(options, current, (value) => {
    sheet.sound = value;
    sheet.soundPicked = true;
    drawSheet(true);
  }, { label: 'Sound', id: 'share-sound-choice' });
  const rows = [settingRow({ icon: 'speaker', title: 'Sound', sub: hint, id: 'share-sound', control: pick })];
  const screensOnly = current === 'auto' ? ' on screens' : '';
  if (current === 'auto' || current === 'exclude') {
    const browsers = leftOutBrowsers(audio);
    if (browsers.length) rows.push(h('p', { class: 'row row--block row__sub', id: 'share-left-out', text: `Left out${screensOnly}: ${describeApps(browsers)}` }));
  }
  const details = [];
  if (current === 'auto' || current === 'exclude') {
    details.push(settingRow({
      title: 'Never heard', sub: describeApps(audio.exclude), id: 'share-never-heard',
      attrs: { title: `Never heard: ${(audio.exclude ?? []).map(appName).join(', ') || 'None'}${screensOnly}` },
      control: button('Change', { size: 's', id: 'share-never-change', attrs: { title: 'Settings → Host → Advanced' }, onClick: () => { closeSheet(); showNeverHeard(); } }),
    }));
  }
  const summary = actionRow({ title: 'Sound details', chevron: 'down', id: 'share-sound-details', attrs: { title: soundDetailsTip(current, audio) } });
  rows.push(disclosure({
    row: summary, panel: h('div', { class: 'share__details' }, details.length ? details : h('p', { class: 'row row--block row__sub', text: soundDetailsTip(current, audio) })),
    open: sheet.detailsOpen, onToggle: (open) => { sheet.detailsOpen = open; },
  }));
  return rows;
}

// Browsers play a shared tab's sound: they are left out of "everything" on their own line.
export function leftOutBrowsers(audio) {
  return (audio?.exclude ?? []).filter((exe) => BROWSER_AUDIO_NAMES.has(String(exe).replace(/\.exe$/i, '').toLowerCase()));
}

export function soundDetailsTip(source, audio) {
  switch (source) {
    case 'auto': return 'App sound for windows, all sound for screens';
    case 'system': return 'Everything, including voice chat.';
    case 'exclude': return 'Everything except the apps below, whatever you share.';
    default: return audio?.app ? `Only ${appName(audio.app)}.` : 'No app picked.';
  }
}

function activityRow(state) {
  if (isWeb(state)) return null;
  const title = state.hosting.now_playing?.title;
  return settingRow({
    title: 'Show game activity', sub: title ? `Game name for friends · ${title}` : 'Game name for friends', id: 'share-activity',
    attrs: { title: 'Changes activity only, not shared picture or sound' },
    control: toggle(state.hosting.show_playing !== false, {
      label: 'Show game activity',
      onChange: (on) => invoke('share_show_playing', { enabled: on }).catch((error) => {
        sheet.error = errorText(error);
        drawSheet(true);
        throw error;
      }),
    }),
  });
}

function footModel(state) {
  const { share, sources } = shareData();
  const live = isLiveNow(state) && state.hosting.enabled;
  const audio = loadAudio()?.data;
  const sourceChanged = !sameChoice(sheet.draft, liveSource(share), sources);
  const soundChanged = sheet.soundPicked && audio && canPickApps(state, audio) && sheet.sound !== audio.source;
  const name = sourceName(sheet.draft, sources, share);
  const windowWithout = sheet.draft?.type === 'window' && !isProtectedWindowCaptureSupported(sources);
  const cannot = state.engine.state !== 'ready' || Boolean(appBlock(state)) || state.hosting.busy;
  if (live && !sourceChanged && !soundChanged) return { status: `Sharing ${name}`, name };
  const label = !live ? 'Start sharing' : sourceChanged ? `Switch to ${name}` : 'Change sound';
  return { label, glyph: !live ? 'share' : sourceChanged ? null : 'reload', disabled: windowWithout || cannot, name, sourceChanged, soundChanged, live, windowWithout };
}

async function apply(model) {
  const { sources } = shareData();
  if (model.windowWithout) throw new Error('App sharing unavailable');
  const target = engineTarget(store.state);
  if (!store.state.hosting.enabled) await invoke('hosting_set', { enabled: true });
  if (model.sourceChanged) putRead('share', { sources, share: await engine.post('/api/tallowfen/share', { source: choicePayload(sheet.draft, sources) }) });
  if (model.soundChanged) putRead('audio', await engine.post('/api/tallowfen/audio', { source: sheet.sound }));
  if (engineTarget(store.state) !== target) return;
  notify(model.live ? `Now sharing ${model.name}` : `Sharing ${model.name}`, model.live ? 'info' : 'ok');
  closeSheet();
}

function foot(state) {
  const model = footModel(state);
  if (model.status) {
    return [h('p', { class: 'share__status', id: 'share-status' }, h('span', { class: 'status-dot', 'aria-hidden': 'true' }), h('span', { text: model.status }))];
  }
  const go = button(model.label, { kind: 'primary', iconName: model.glyph, id: 'share-go' });
  go.disabled = model.disabled;
  go.addEventListener('click', () => busy(go, () => apply(model), (message) => {
    sheet.error = message;
    drawSheet(true);
  }));
  return [go];
}

// ---------------------------------------------------------------- the sheet

function drawSheet(force = false) {
  if (!sheet.open || !sheet.parts) return;
  const state = store.state;
  if (engineTarget(state) !== sheet.target) {
    closeSheet();
    return;
  }
  syncEngineLoads(state);
  const { entry, share, sources } = shareData();
  if (!sheet.picked) sheet.draft = liveSource(share);
  if (!sheet.tabPicked && !sheet.tabFromCaller) sheet.tab = sheet.draft?.type === 'window' ? 'windows' : 'screens';
  const { body } = sheet.parts;
  const active = document.activeElement;
  const inGrid = body.querySelector('#share-grid')?.contains(active);
  const inSound = body.querySelector('#share-audio')?.contains(active) || document.querySelector('.select__list:not([hidden])');
  if (!force && (inGrid || inSound) && body.childElementCount) {
    fill(sheet.parts.foot, foot(state));
    return;
  }
  const strip = tabs([['windows', 'Apps', { icon: 'window' }], ['screens', 'Screens', { icon: 'computers' }]], sheet.tab, (value) => {
    sheet.tab = value;
    sheet.tabPicked = true;
    drawSheet(true);
    document.querySelector(`#share-tabs [data-value="${value}"]`)?.focus();
  }, { label: 'What people see', id: 'share-tabs' });
  const focusKey = active && body.contains(active) ? (active.id || active.dataset.key) : null;
  fill(body,
    group('Picture', [h('div', { class: 'row row--block share__picture' }, strip, privacyLine(sheet.tab, share, sources), grid(state, entry, share, sources))]),
    group('Audio', [soundRow(state)].flat(), { id: 'share-audio' }),
    activityRow(state) ? group(null, [activityRow(state)]) : null,
    sheet.error ? h('p', { class: 'field-error', id: 'share-error', role: 'alert', text: sheet.error }) : null);
  fill(sheet.parts.foot, foot(state));
  sheet.parts.foot.hidden = false;
  if (focusKey) (body.querySelector(`#${CSS.escape(focusKey)}`) || body.querySelector(`[data-key="${CSS.escape(focusKey)}"]`))?.focus({ preventScroll: true });
}

export function openSourcePicker(state, opener, { tab, then } = {}) {
  whenSheetClosed(() => {
    syncEngineLoads(store.state);
    // A window opened since the last read is offered at once.
    refreshRead('share');
    retryFailed('audio');
    loadShare();
    loadAudio();
    Object.assign(sheet, {
      open: true, target: engineTarget(store.state), picked: false, tabPicked: false, soundPicked: false, error: null,
      tab: tab ?? null, tabFromCaller: Boolean(tab), detailsOpen: false, draft: null, sound: null, then: then ?? null,
    });
    sheet.parts = openSheet({
      title: 'Share', size: 'xl', opener, body: [], foot: [],
      onClose: () => {
        const after = sheet.then;
        Object.assign(sheet, { open: false, parts: null, then: null });
        render();
        if (after) setTimeout(after, 0);
      },
    });
    drawSheet(true);
  });
}

// The Live panel's Sharing row.
function sharingRow() {
  const now = sharedNow();
  const change = button('Change', { size: 's', id: 'live-share-change', attrs: { title: 'What people see & hear' } });
  change.addEventListener('click', () => {
    const back = document.getElementById('people-button');
    closeSheet();
    openSourcePicker(store.state, back, { then: () => panelHooks.reopen?.() });
  });
  const sub = now ? `${now.state.text} · ${now.sound}` : '';
  return settingRow({ icon: now?.type === 'window' ? 'window' : 'computers', title: now?.name ?? 'Reading…', sub: sub || null, control: change, id: 'live-sharing', attrs: { title: now?.state.reason || null } });
}

if (typeof document !== 'undefined') {
  subscribe(() => drawSheet(false));
  settingsHooks.shareLoaded = () => drawSheet(false);
  panelHooks.sharing = () => sharingRow();
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#share-button') : null;
    if (target && !target.disabled) openSourcePicker(store.state, target);
  });
}

// Settings → Network (who may join, the cloud link, direct connections) and Settings →
// Farrowick (pairing a player with a PIN). Paired devices themselves are managed in Access.
export const LINK_WORDS = {
  disabled: [null, 'Not set up'], missing_client: ['warn', 'Link client missing'], not_enrolled: [null, 'Not linked'],
  connecting: ['busy', 'Connecting…'], online: ['ok', 'Online'], offline: ['warn', 'Offline · retrying'],
  rejected: ['danger', 'Code rejected'], stopped: ['danger', 'Stopped · config error'],
};

export const VERDICT_WORDS = {
  direct_likely: ['ok', 'Direct likely'], direct_possible: ['ok', 'Direct possible'], relay_likely: ['warn', 'Relay likely'],
  may_need_relay: ['warn', 'May need a relay'],
};

// The verdict's tone and words; one this page does not know reads as the engine's own text.
export function verdictWords(data) {
  const known = VERDICT_WORDS[data?.verdict];
  if (known) return known;
  return [null, String(data?.message || data?.verdict || 'No verdict').trim()];
}

// One STUN server's line: its round trip, or what went wrong.
export function stunLine(server) {
  const name = String(server?.server ?? '').replace(/^stun:/, '');
  if (server?.error) return `${name}: ${server.error}`;
  return typeof server?.rtt_ms === 'number' ? `${name} ${Math.round(server.rtt_ms)} ms` : `${name} answered`;
}

export const REACH = [
  ['wan', 'Internet', 'Link or invite, anywhere'],
  ['lan', 'Local', 'Local & private network only'],
  ['pc', 'This PC', 'Links refused'],
];

// The file's reach, else the running engine's (one rule with the sharing gates).

export const ENROLL_ERRORS = {
  invalid_code: 'That code didn’t match.',
  unreachable: 'Couldn’t reach the link server.',
  timeout: 'The link server didn’t answer in time.',
};

export function enrollError(answer) {
  if (answer?.status !== false) return null;
  return answer.message || ENROLL_ERRORS[answer.error] || 'Linking failed.';
}

export const PERM = { launch: 1, join: 2, gamepad: 4, keyboard: 8, mouse: 16, keyboard_as_controller: 32, point_draw: 768 };
export const PAIR_FULL = 63;

export function describePermissions(mask) {
  const m = Number(mask) || 0;
  if ((m & PAIR_FULL) === PAIR_FULL) return 'Full control';
  if (!(m & (PERM.launch | PERM.join))) return 'No access';
  const inputs = ['gamepad', 'keyboard', 'mouse'].filter((name) => m & PERM[name]);
  const words = `${m & PERM.launch ? 'starts apps' : 'joins'} · ${inputs.length ? inputs.join(', ') : 'watch only'}`;
  return words[0].toUpperCase() + words.slice(1);
}

// Only the digits of a typed PIN, at most four.
export function pinDigits(text) {
  return String(text ?? '').replace(/\D/g, '').slice(0, 4);
}

const read = (entry) => entry?.status === 'ready' || Boolean(entry?.data);

function problemRows(entry, key, title) {
  if (entry?.status === 'unsupported') return [unsupportedRow(title, 'Engine update needed')];
  if (entry?.status === 'error' && !entry.data) {
    return [errorRow(entry.error, () => {
      invalidate(key);
      render();
    })];
  }
  return entry?.data ? null : [skeletonRow()];
}

// ---------------------------------------------------------------- Network

const check = { status: 'idle', data: null, error: null };
let addressOpen = false;
let checkDetailsOpen = false;

settingsHooks.engineChanged.push(() => Object.assign(check, { status: 'idle', data: null, error: null }));

function guestsGroup(config, invitesEntry) {
  const rows = [];
  if (!read(config)) rows.push(skeletonRow());
  else {
    const current = effectiveGuestReach(config.data.config, invitesEntry?.data);
    const offered = REACH.filter(([value]) => value !== 'pc' || current === 'pc');
    const control = segmented(offered.map(([value, label, title]) => [value, label, { title }]), current, (value) => {
      saveConfig({ webrtc_allowed: value }).then(() => invalidate('invites'), () => render());
    }, { labelledBy: 'network-reach-title', id: 'network-reach-control' });
    rows.push(settingRow({
      icon: 'globe', tone: current === 'pc' ? 'warn' : null, title: 'Who can join', id: 'network-reach',
      sub: REACH.find(([value]) => value === current)[2], control,
    }));
  }
  const problem = problemRows(invitesEntry, 'invites', 'Private network');
  if (problem) rows.push(...problem);
  else {
    const invites = invitesEntry.data;
    const host = invites.suggested_host;
    const relay = invites.funnel;
    rows.push(settingRow({
      icon: 'mesh', tone: host ? 'ok' : null, title: 'Private network', id: 'network-private',
      sub: host ? (relay ? `Public relay · ${relay.host}:${relay.port}` : 'Private route') : 'Optional',
      value: host || 'Off', control: host ? copyButton(host, 'Copy IP') : null,
    }));
  }
  return group('Guests', rows, { help: 'You still accept · Farrowick needs a PIN' });
}

function enrollSheet(opener) {
  textSheet({
    title: 'Link this PC', label: 'Enrollment code', placeholder: 'ABCDE-FGHJK', hint: 'From your Kestrove account', opener,
    validate: (value) => ((value.match(/[A-Za-z0-9]/g) ?? []).length >= 6 ? null : 'Looks like ABCDE-FGHJK'),
    onSave: async (value) => {
      const answer = await engine.post('/api/tallowfen/link/enroll', { code: value.toUpperCase() });
      const problem = enrollError(answer);
      if (problem) throw new Error(problem);
      invalidate('link');
      notify(`Linked as ${answer?.label || answer?.host || 'this PC'}`, 'ok');
    },
  });
}

function cloudGroup(state, linkEntry) {
  const help = 'Guests need a link or invite';
  const problem = problemRows(linkEntry, 'link', 'Kestrove Cloud');
  if (problem) return group('Kestrove Cloud', problem, { help });
  const link = linkEntry.data;
  const [tone, words] = LINK_WORDS[link.state] ?? [null, linkEntry.error || 'Checking…'];
  const now = Math.floor(Date.now() / 1000);
  const waitUntil = state.hosting?.enroll_wait_until;
  const mayEnroll = link.state === 'not_enrolled' || link.state === 'rejected';
  const waiting = mayEnroll && Boolean(state.identity?.id) && waitUntil > now;
  const line = link.state === 'online' ? (link.label ? `Online · ${link.label}` : 'Online')
    : link.reason ? `${words} · ${link.reason}`
      : waiting ? `${words} · joins ${timeUntil(waitUntil, now)}` : words;
  const enter = mayEnroll ? button('Enter code', { kind: 'primary', size: 's', attrs: { dataset: { key: 'enroll' } } }) : null;
  enter?.addEventListener('click', (event) => enrollSheet(event.currentTarget));
  const rows = [settingRow({ icon: 'relay', tone, title: 'Kestrove Cloud', sub: line, id: 'network-link', control: enter })];
  if (waiting) {
    rows.push(settingRow({
      icon: 'warn', tone: 'warn', title: 'This device is new',
      sub: `This PC joins your account ${timeUntil(waitUntil, now)}. Lost your other devices? A recovery code ends the wait.`,
    }));
  }
  if (link.state === 'online' && link.public_url) {
    const row = actionRow({ icon: 'link', title: 'Host address', sub: 'Not a share link', value: 'Details', chevron: 'down', id: 'network-address' });
    const panel = h('div', { class: 'row row--block' }, h('code', { text: link.public_url }), copyButton(link.public_url, 'Copy host URL'));
    rows.push(disclosure({ row, panel, open: addressOpen, onToggle: (open) => { addressOpen = open; } }));
  }
  return group('Kestrove Cloud', rows, { help });
}

function checkDetails(data) {
  const addresses = [...(data.public_ipv4 ?? []), ...(data.public_ipv6 ?? [])].join(', ') || 'none';
  const mapping = data.mapping === 'endpoint_independent' ? 'Same port for all (good)' : data.mapping || 'unknown';
  const row = actionRow({ title: 'Details', chevron: 'down', id: 'network-check-details' });
  const panel = h('div', {},
    settingRow({ title: 'Public address', sub: addresses }),
    settingRow({ title: 'NAT mapping', sub: mapping }),
    ...data.servers.map((server) => settingRow({
      title: 'STUN', sub: stunLine(server), attrs: { dataset: { stun: server.error ? 'error' : 'answered' } },
    })));
  // The page is drawn again on every engine poll: the panel keeps the state the user gave it.
  return disclosure({ row, panel, open: checkDetailsOpen, onToggle: (open) => { checkDetailsOpen = open; } });
}

function directGroup(config) {
  const [verdictTone, verdict] = verdictWords(check.data);
  const why = check.data?.message && check.data.message !== verdict ? check.data.message : null;
  const line = check.status === 'error' ? check.error : check.status === 'loading' ? 'Checking…'
    : check.status === 'ready' ? (why ? `${verdict} · ${why}` : verdict) : 'UDP straight to this PC';
  const run = button(check.status === 'ready' ? 'Check again' : 'Check now', { size: 's', attrs: { dataset: { key: 'network-check' } } });
  // Drawn again once the button is no longer busy: a render while it was (or while it was still
  // held down) kept the old button and its old label.
  run.addEventListener('click', () => busy(run, async () => {
    Object.assign(check, { status: 'loading', error: null });
    render();
    try {
      Object.assign(check, { status: 'ready', data: await engine.get('/api/tallowfen/network-check') });
    } catch (error) {
      Object.assign(check, { status: 'error', error: errorText(error) });
    }
  }).then(render));
  const tone = check.status === 'ready' ? verdictTone : null;
  const rows = [settingRow({
    icon: 'punch', tone, title: 'Direct check', sub: line, id: 'network-direct', control: run,
    attrs: check.data?.message ? { title: check.data.message } : null,
  })];
  if (check.status === 'ready' && check.data?.servers?.length) rows.push(checkDetails(check.data));
  if (!read(config)) rows.push(skeletonRow());
  else {
    const on = engine.asBool(config.data.config.upnp, false);
    rows.push(settingRow({
      icon: 'router', title: 'UPnP', sub: 'Router opens ports', id: 'network-upnp',
      control: toggle(on, { labelledBy: 'network-upnp-title', onChange: (next) => saveConfig({ upnp: next ? 'enabled' : null }) }),
    }));
  }
  return group('Direct connections', rows, { help: 'Some networks block UDP' });
}

function networkPane(state) {
  const config = loadConfig() ?? { status: 'loading', data: null };
  return [
    config.status === 'error' ? errorRow(config.error, () => { invalidate('config'); render(); }) : null,
    guestsGroup(config, loadInvites()), cloudGroup(state, loadLink()), directGroup(config),
  ];
}

registerPane('network', networkPane);

// ---------------------------------------------------------------- Farrowick

const PIN_POLL_MS = 2000;
let pinTimer = 0;

function stopPolling() {
  clearTimeout(pinTimer);
  pinTimer = 0;
}

export function openPairSheet(state, opener) {
  stopPolling();
  const config = loadConfig()?.data?.config;
  const pcName = config?.brindlow_name || state.hosting?.computer_name || 'this PC';
  let pairings = [];
  let picked = null;
  let open = true;
  const list = h('div', { role: 'radiogroup', 'aria-label': 'Asking to pair' });
  const pollError = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const pin = h('input', { class: 'field', type: 'text', inputmode: 'numeric', placeholder: '0000', maxlength: 4, 'aria-label': 'PIN', id: 'pair-pin', autocomplete: 'off' });
  const name = h('input', { class: 'field', type: 'text', placeholder: 'Living room TV', maxlength: 64, 'aria-label': 'Name', id: 'pair-name', autocomplete: 'off' });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const pair = button('Pair', { kind: 'primary', attrs: { dataset: { key: 'pair' } } });
  const ready = () => {
    pair.disabled = !(picked && pin.value.length === 4 && name.value.trim());
  };
  const choose = (pairing, focus) => {
    picked = pairing.id;
    if (!name.value.trim()) name.value = pairing.name || '';
    drawList();
    ready();
    if (focus) pin.focus();
  };
  const drawList = () => {
    if (!pairings.length) {
      fill(list, h('p', { class: 'row', role: 'status', 'aria-busy': 'true', text: 'Waiting for a device' }));
      return;
    }
    fill(list, pairings.map((p) => h('label', { class: 'row row--radio', dataset: { key: `pairing:${p.id}` } },
      h('input', { type: 'radio', name: 'pairing', value: p.id, checked: p.id === picked, on: { change: () => choose(p, true) } }),
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: p.name || 'A Farrowick device' }), h('span', { class: 'row__sub', text: p.address || '' })))));
  };
  const poll = async () => {
    try {
      const answer = await engine.get('/api/pin');
      pairings = Array.isArray(answer?.pairings) ? answer.pairings : [];
      pollError.hidden = true;
      if (!pairings.some((p) => p.id === picked)) {
        picked = null;
        if (pairings.length) choose(pairings[0], false);
      }
      drawList();
      ready();
    } catch (failure) {
      pollError.textContent = errorText(failure);
      pollError.hidden = false;
    }
    if (open) pinTimer = setTimeout(poll, PIN_POLL_MS);
  };
  pin.addEventListener('input', () => {
    pin.value = pinDigits(pin.value);
    ready();
  });
  name.addEventListener('input', ready);
  pair.addEventListener('click', () => busy(pair, async () => {
    const label = name.value.trim();
    const answer = await engine.post('/api/pin', { pairing_id: picked, pin: pin.value, name: label, permissions: PAIR_FULL });
    if (answer?.status !== true) {
      pin.select();
      throw new Error('PIN didn’t match · try again');
    }
    notify(`Paired ${label}`, 'ok');
    invalidate('clients');
    closeSheet();
  }, (message) => {
    error.textContent = message;
    error.hidden = false;
  }));
  drawList();
  ready();
  openSheet({
    title: 'Pair a Farrowick device', opener, focus: pin,
    onClose: () => {
      open = false;
      stopPolling();
      setTimeout(render, 0);
    },
    body: [
      group('Asking to pair', [list, pollError], { help: `On the device: Farrowick → add ${pcName}, then type its PIN here` }),
      group('This device', [settingRow({ title: 'PIN', control: pin }), settingRow({ title: 'Name', control: name }), error]),
    ],
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), pair],
  });
  poll();
}

export const PERM_ROWS = [
  ['launch', 'Start apps', 'Starts streams', 'play'],
  ['join', 'Join a running session', 'Watches one that’s on', 'friends'],
  ['gamepad', 'Gamepad', null, 'gamepad'],
  ['keyboard', 'Keyboard', null, 'keyboard'],
  ['mouse', 'Mouse', null, 'mouse'],
  ['keyboard_as_controller', 'Keyboard as controller', 'Keys drive a gamepad', 'gamepad'],
  ['point_draw', 'Point & draw', 'Pointers, taps and ink; never input', 'draw'],
];

// One paired device: whether it may connect and what it may use, each change posted whole.
export function openDeviceSheet(client, opener) {
  const device = { uuid: client.uuid, enabled: Boolean(client.enabled), permissions: Number(client.permissions) || 0 };
  const label = client.name || 'Unnamed device';
  const body = h('div');
  // Each change starts from the one asked for before it, and the posts go one after another:
  // a second switch flipped while the first change was on its way no longer sends the old bits
  // back. A failed change falls back to what the engine last took.
  let wanted = { ...device };
  let sending = Promise.resolve();
  const post = (change) => {
    const next = { ...wanted, ...change(wanted) };
    wanted = next;
    const sent = sending.then(() => engine.post('/api/clients/update', { uuid: device.uuid, enabled: next.enabled, permissions: next.permissions }));
    sending = sent.catch(() => {});
    return sent.then(() => {
      Object.assign(device, next);
      invalidate('clients');
      // The switches already show what was asked; only the list of uses comes or goes, so a
      // press on a switch is not lost to a redraw under the pointer.
      if (drawn.enabled !== wanted.enabled) draw();
    }, (error) => {
      wanted = { ...device };
      notify(`Couldn’t update ${label}: ${errorText(error)}`, 'danger');
      draw();
      throw error;
    });
  };
  let drawn = wanted;
  const draw = () => {
    drawn = wanted;
    const connect = settingRow({
      title: 'Can connect', id: 'device-enabled',
      control: toggle(wanted.enabled, { labelledBy: 'device-enabled-title', onChange: (enabled) => post(() => ({ enabled })) }),
    });
    const uses = wanted.enabled ? group('Can use', PERM_ROWS.map(([key, title, sub, glyph]) => {
      const bits = PERM[key];
      return settingRow({
        icon: glyph, title, sub, id: `device-perm-${key}`,
        control: toggle((wanted.permissions & bits) === bits, {
          labelledBy: `device-perm-${key}-title`,
          onChange: (on) => post((last) => ({ permissions: on ? last.permissions | bits : last.permissions & ~bits })),
        }),
      });
    })) : null;
    fill(body, group(null, [connect]), uses);
  };
  draw();
  const unpair = button('Unpair', { kind: 'danger', attrs: { dataset: { key: 'device-unpair' } } });
  unpair.addEventListener('click', () => decide({
    title: `Unpair ${label}?`, text: 'It stops streaming right away and has to pair again with a new PIN.', action: 'Unpair',
    run: async () => {
      try {
        await engine.post('/api/clients/unpair', { uuid: device.uuid });
      } catch (error) {
        notify(`Couldn’t update ${label}: ${errorText(error)}`, 'danger');
        return;
      }
      closeSheet();
      invalidate('clients');
      notify(`Unpaired ${label}`, 'ok');
    },
  }));
  openSheet({
    title: label, opener, body, onClose: () => setTimeout(render, 0),
    foot: [unpair, button('Done', { kind: 'primary', onClick: () => closeSheet() })],
  });
}

function devicesPane(state) {
  const clients = loadClients();
  const count = clients?.data?.named_certs?.length;
  return group(null, [
    actionRow({ icon: 'farrowick', tone: 'accent', title: 'Pair a Farrowick device', id: 'devices-pair', onClick: (event) => openPairSheet(state, event.currentTarget) }),
    actionRow({
      icon: 'access', title: 'Paired devices are in Access', id: 'devices-access', value: count === undefined ? null : String(count),
      onClick: () => setUi({ settingsPane: 'access' }),
    }),
  ], { help: 'Farrowick keeps its own quality settings.' });
}

registerPane('devices', devicesPane);

// Settings → Client: how this computer plays. The viewer's own Stream quality for every
// computer without a choice of its own, the Player switches in the app, Warp, and full-screen
// joins. Everything here is a preference of this app (or browser), never the engine's.
// The editor's draft belongs to the pane: renders replace the rows, never the staged values.
const draft = createQualityDraft();

settingsHooks.clientHidden = () => {
  draft.bandwidthOpen = false;
};

export const CHOICES = [['auto', 'Auto'], ['kestrove', 'Kestrove'], ['classic', 'Classic']];

const NEW_PLAYER = 'Always the new player.';

// The Player row's line: what the choice means here, with the microphone caveat.
export function playerLine(player, players) {
  const choice = CHOICES.some(([value]) => value === player?.choice) ? player.choice : 'auto';
  const wantsMic = player?.mic === true;
  const kestroveMic = players?.kestrove_mic === true;
  const classicMic = players?.classic_mic === true;
  if (choice === 'kestrove') {
    if (!wantsMic || kestroveMic) return NEW_PLAYER;
    return classicMic ? `${NEW_PLAYER} It can’t send your microphone yet: Auto or Classic can.` : `${NEW_PLAYER} It can’t send your microphone yet.`;
  }
  if (choice === 'classic') return 'Always the classic player.';
  if (players?.plays === 'classic') return `Now: Classic · ${players.why || 'the new player didn’t work here'}`;
  if (players?.plays === 'kestrove') {
    return wantsMic && !kestroveMic && classicMic ? 'Kestrove · your computers use Classic for the mic' : 'Kestrove · Classic if it fails';
  }
  return 'Checking this computer…';
}

// Who keeps a picture of their own: a computer's name, or a link's host.
export function pictureNames(pictures, computers) {
  return Object.keys(pictures ?? {}).map((key) => {
    if (key.startsWith('link-')) return key.slice(5);
    return computers.find((computer) => computer.id === key)?.name || key;
  });
}

// One field of the Player preferences, saved with the rest unchanged.
function savePlayer(patch) {
  const state = store.state;
  return savePrefs(state, { player: { ...state.prefs.player, ...patch } });
}

function playerSwitch(key, title, on, { disabled, tip, glyph } = {}) {
  return settingRow({
    icon: glyph, title, id: `client-${key}`, attrs: tip ? { title: tip } : null,
    control: toggle(on, { labelledBy: `client-${key}-title`, disabled, onChange: (next) => savePlayer({ [key]: next }) }),
  });
}

function notice(state, web) {
  if (web) {
    const link = h('a', {
      class: 'btn btn--s', href: '/download', target: '_blank', rel: 'noopener noreferrer', dataset: { key: 'get-app' },
    }, h('span', { class: 'btn__label', text: 'Get the app' }));
    return group(null, [settingRow({
      icon: 'download', tone: 'accent', title: 'Get the app for the best performance', id: 'client-get-app',
      sub: 'The app adds Kestrove Player for direct streaming.', control: link,
    })]);
  }
  if (state.prefs.player_installed !== false) return null;
  return group(null, [settingRow({
    icon: 'warn', tone: 'warn', title: 'Kestrove Player isn’t installed', id: 'client-no-player',
    sub: 'Computers open in compatibility mode. Reinstall Kestrove to add the Player.',
  })]);
}

function picturesRow(state) {
  const names = pictureNames(state.prefs.player.pictures, state.computers);
  if (!names.length) return null;
  const reset = button('Use these', { size: 's', attrs: { title: 'Every computer plays with the choices above', dataset: { key: 'use-these' } } });
  reset.addEventListener('click', () => savePlayer({ pictures: {} }).catch(() => render()));
  return settingRow({
    icon: 'computers', id: 'client-pictures', control: reset,
    title: names.length === 1 ? `${names[0]} keeps its own` : `${names.length} computers keep their own`,
    sub: names.length === 1 ? 'Chosen while playing on it' : names.join(', '),
  });
}

// What plays right now: the Player's own picture, else the live stats of what plays.
function readout(state) {
  const connect = state.connect;
  if (!connect || connect.phase !== 'playing') return null;
  if (connect.mode === 'player') return qualityReadout(connect.picture, { id: 'client-now', where: connect.name || 'your computer' });
  if (!connect.stats) return null;
  const line = [statsLine(connect.stats), statsTarget(connect.stats)].filter(Boolean).join(' · ');
  return settingRow({ title: connect.name || 'Now', sub: line, id: 'client-now' });
}

function qualityGroup(state, web, canPlay) {
  const player = state.prefs.player;
  const rows = qualityRows({
    quality: player, options: web ? null : state.prefs.player_options, place: 'settings', draft, target: state.identity.id || '',
    view: player.view ?? 'auto', web, screen: web ? browserScreen() : state.prefs.player_options?.screen, disabled: !canPlay,
    // The strip shows a failure itself; no toast on top of it.
    onChange: async (whole) => {
      try {
        await invoke('prefs_set', { prefs: { ...store.state.prefs, player: { ...store.state.prefs.player, ...whole } } });
      } catch (error) {
        throw new Error(errorText(error));
      }
    },
  });
  const strip = rows.pop();
  return group('Stream quality', [...rows, web ? null : picturesRow(state), readout(state), strip]);
}

function warpRow(state) {
  return playerSwitch('warp', 'Warp · Experimental', state.prefs.player.warp === true, {
    glyph: 'warp', tip: 'Shifts the last frame with your mouse and stick so camera turns don’t wait for the network. The viewer’s Warp icon shows when it’s in use.',
  });
}

function choiceRow(state) {
  const players = state.prefs.players ?? {};
  if (!(players.kestrove && players.classic)) return null;
  const player = state.prefs.player;
  const current = CHOICES.some(([value]) => value === player.choice) ? player.choice : 'auto';
  return settingRow({
    icon: 'play', title: 'Player', id: 'client-choice', sub: playerLine(player, players),
    control: segmented(CHOICES, current, (choice) => savePlayer({ choice }).catch(() => render()),
      { labelledBy: 'client-choice-title', id: 'client-choice-control' }),
  });
}

function playerGroup(state, canPlay) {
  const player = state.prefs.player;
  const off = !canPlay;
  return group('Kestrove Player', [
    playerSwitch('enabled', 'Play with Kestrove Player', player.enabled !== false, {
      glyph: 'play', tip: 'Lowest latency', disabled: !state.prefs.player_installed,
    }),
    choiceRow(state),
    playerSwitch('fullscreen', 'Start in full screen', player.fullscreen !== false, { glyph: 'fullscreen', disabled: off }),
    playerSwitch('stats', 'Show stats overlay', player.stats === true, { glyph: 'stats', tip: 'Latency, frame rate and bitrate.', disabled: off }),
    playerSwitch('mic', 'Send my microphone to my computers', player.mic === true, { glyph: 'mic', tip: 'Your own PCs only, never friends’.', disabled: off }),
  ]);
}

function compatibilityGroup(state) {
  const fullscreen = settingRow({
    icon: 'fullscreen', title: 'Open connected computers full screen', id: 'client-fullscreen-join', attrs: { title: 'F11 toggles it' },
    control: toggle(state.prefs.fullscreen_join === true, {
      labelledBy: 'client-fullscreen-join-title', onChange: (next) => savePrefs(store.state, { fullscreen_join: next }),
    }),
  });
  return group('Compatibility window', [warpRow(state), fullscreen]);
}

function clientPane(state) {
  const web = isWeb(state);
  const canPlay = web || (state.prefs.player_installed === true && state.prefs.player.enabled !== false);
  return [
    notice(state, web),
    qualityGroup(state, web, canPlay),
    web ? group('Web viewer', [warpRow(state)]) : playerGroup(state, canPlay),
    web ? null : compatibilityGroup(state),
  ];
}

registerPane('client', clientPane);
