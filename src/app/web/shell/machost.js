// Hosting on a Mac: the app runs the engine as its own child, so macOS asks for the engine's
// permissions in the app's name. Three pieces: the "Host this Mac" switch, one row under the
// host card asking for what is missing, and each permission's raw state under Advanced. The
// list comes from the engine and is requested through it.

import { notify, render, store } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { connectedGuests, isWeb } from './state.js';
import { busy, button, h, icon, toggle } from './dom.js';
import { actionRow, disclosure, group, settingRow } from './controls.js';

export const MAX_AGE_MS = 30000;
export const RECHECK_MS = 2000;

export const PERMISSIONS = [
  { id: 'screen_recording', label: 'Screen Recording', glyph: 'screen-rec' },
  { id: 'input', label: 'Accessibility', glyph: 'access' },
  { id: 'system_audio', label: 'System audio', glyph: 'speaker' },
  { id: 'microphone', label: 'Microphone', glyph: 'mic' },
];
const SHOWN = new Set(PERMISSIONS.map((p) => p.id));
// macOS asks for these itself the first time they are used.
const FINE = new Set(['granted', 'on_use']);

function idle(key = null) {
  return { status: 'idle', items: [], error: null, at: 0, key, read: false, stale: false };
}

let cache = idle();
let recheckTimer = 0;
let permissionsOpen = false;

export function isMac(state) {
  return !isWeb(state) && (Boolean(state.mac_host) || state.engine.platform === 'macos');
}

function processKey(state) {
  return state.engine.instance_id || 'ready';
}

// The cached list for the running engine; a read starts when it is idle or stale.
export function loadPermissions(state) {
  if (state.engine.state !== 'ready') {
    cache = idle();
    return cache;
  }
  const key = processKey(state);
  if (cache.key !== key) cache = idle(key);
  const due = cache.status === 'idle' || cache.stale || (cache.status === 'ready' && Date.now() - cache.at >= MAX_AGE_MS);
  if (!due || cache.status === 'loading' || cache.status === 'unsupported') return cache;
  const mine = cache;
  cache = { ...cache, status: 'loading', stale: false };
  const reading = cache;
  engine.get('/api/permissions').then((answer) => {
    if (cache !== reading) return;
    const items = Array.isArray(answer?.permissions) ? answer.permissions.filter((p) => p && typeof p.id === 'string') : [];
    cache = { ...reading, status: 'ready', items, error: null, at: Date.now(), read: true };
    render();
  }, (error) => {
    if (cache !== reading) return;
    const unsupported = [404, 405, 501].includes(error?.status);
    cache = { ...reading, status: unsupported ? 'unsupported' : 'error', items: mine.items, error: error?.message ?? String(error), at: Date.now() };
    render();
  });
  return cache;
}

export function recheckPermissions() {
  if (cache.status !== 'loading') cache = { ...cache, stale: true };
}

// Someone will control this Mac: a guest with keyboard or mouse, or streams beyond the
// guests' (the owner's own devices, which get full control).
export function controlWanted(state) {
  const guests = connectedGuests(state);
  const typing = guests.some((g) => g.permissions?.keyboard || g.permissions?.mouse || g.activity === 'keyboard' || g.activity === 'mouse');
  return typing || (Number(state.hosting.streaming) || 0) > guests.length;
}

function missing(items, id) {
  const entry = items.find((item) => item.id === id);
  return Boolean(entry) && !FINE.has(entry.status);
}

export function missingAsks(items, control) {
  const screen = missing(items, 'screen_recording');
  const input = control && missing(items, 'input');
  return screen || input ? { screen, control: input } : null;
}

export function allowTitle(asks) {
  return asks.control ? 'Screen recording and control' : 'Screen recording';
}

function stopRecheck() {
  clearInterval(recheckTimer);
  recheckTimer = 0;
}

function armRecheck() {
  if (recheckTimer) return;
  recheckTimer = setInterval(() => {
    if (document.visibilityState !== 'visible') return;
    recheckPermissions();
    render();
  }, RECHECK_MS);
}

function requestButton(id, label) {
  const node = button(label, { size: 's', attrs: { dataset: { key: `permission:${id}` } } });
  node.addEventListener('click', () => busy(node, async () => {
    await engine.post('/api/permissions/request', { id, action: 'request' });
    recheckPermissions();
    render();
  }, (message) => notify(message, 'danger')));
  return node;
}

// The host card's row: what this Mac still needs, each with its own Allow.
export function allowPrompt(state) {
  if (!isMac(state) || state.engine.state !== 'ready') {
    stopRecheck();
    return null;
  }
  const list = loadPermissions(state);
  if (!list.read) return null;
  const asks = missingAsks(list.items, controlWanted(state));
  if (!asks) {
    stopRecheck();
    return null;
  }
  armRecheck();
  const rows = [];
  if (asks.screen) rows.push(settingRow({ icon: 'screen-rec', tone: 'warn', title: 'Screen recording', sub: 'Needed to share', control: requestButton('screen_recording', 'Allow') }));
  if (asks.control) rows.push(settingRow({ icon: 'access', tone: 'warn', title: 'Accessibility', sub: 'Needed for control', control: requestButton('input', 'Allow') }));
  return group(null, rows, { attrs: { id: 'mac-allow', title: allowTitle(asks), role: 'status' } });
}

// Settings → Host → Advanced: each permission the page shows, with its raw state.
export function permissionsAdvanced(state) {
  if (!isMac(state) || state.engine.state !== 'ready') return null;
  const list = loadPermissions(state);
  if (list.status === 'unsupported') return null;
  const entries = PERMISSIONS.map((p) => ({ ...p, item: list.items.find((item) => item.id === p.id) })).filter((p) => p.item);
  const notAllowed = entries.filter((p) => p.item.required && !FINE.has(p.item.status)).length;
  const value = !list.read ? (list.status === 'error' ? 'Couldn’t check' : 'Checking…')
    : notAllowed > 0 ? `${notAllowed} not allowed` : 'All allowed';
  const rows = entries.map((p) => settingRow({
    icon: p.glyph, tileSize: 's', title: p.label, id: `permission-${p.id}`,
    sub: `${p.item.status}${p.item.required ? '' : ' · not needed now'}`,
    control: p.item.status === 'granted'
      ? h('span', { class: 'permission__allowed' }, icon('check', 'icon--s'), 'Allowed')
      : requestButton(p.id, 'Open'),
  }));
  return group('This Mac', [disclosure({
    row: actionRow({ icon: 'shield', title: 'Permissions', value, chevron: 'down', id: 'mac-permissions' }),
    panel: h('div', { class: 'permissions' }, rows),
    open: permissionsOpen,
    onToggle: (open) => { permissionsOpen = open; },
  })], { attrs: { dataset: { key: 'mac-permissions-group' } } });
}

export function describeMacHost(macHost, engineReady) {
  if (!macHost.bundled) return 'This copy has no engine inside. Install the full Kestrove app.';
  if (macHost.unsupported) return macHost.unsupported;
  if (!macHost.enabled) return 'Off';
  if (macHost.error) return macHost.error;
  return engineReady ? 'On while Kestrove is open' : 'Starting…';
}

// Settings → Host: the "Host this Mac" switch.
export function macHostGroup(state) {
  const macHost = state.mac_host;
  if (!macHost || isWeb(state)) return null;
  const on = Boolean(macHost.enabled) && !macHost.unsupported;
  const tone = macHost.error ? 'warn' : on ? 'accent' : null;
  const line = describeMacHost(macHost, state.engine.state === 'ready');
  const control = toggle(on, {
    labelledBy: 'mac-host-title',
    disabled: !macHost.bundled || Boolean(macHost.unsupported),
    onChange: async (enabled) => {
      try {
        await invoke('mac_host_set', { enabled });
      } catch (error) {
        notify(error?.message ?? String(error), 'danger');
        throw error;
      }
    },
  });
  return group('This Mac', [settingRow({ icon: 'desktop', tone, title: 'Host this Mac', sub: line, id: 'mac-host', control })]);
}

// Coming back from System Settings: read the list again.
function watchReturn() {
  const back = () => {
    if (!isMac(store.state)) return;
    recheckPermissions();
    render();
  };
  window.addEventListener('focus', back);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') back();
  });
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') watchReturn();
