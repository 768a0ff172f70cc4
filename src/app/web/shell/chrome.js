// The main window's own title bar: the Windows controls, room for the macOS buttons, window
// dragging from the top bar and the rail's brand, and no web-view context menu in the app.

import { invoke } from './ipc.js';

const MODES = new Set(['windows', 'macos']);
const NO_DRAG = 'button, a, input, select, textarea, label, summary, [role="button"], [role="tab"], '
  + '[role="switch"], [role="radio"], [role="combobox"], [data-no-drag]';

const chrome = { mode: 'none', maximized: false, fullscreen: false };
let forced = null;
let reported = null;

function bridge() {
  return window.__TALLOWFEN_IPC__;
}

function isWebClient() {
  return document.documentElement.dataset.client === 'web';
}

export function chromeState() {
  return { ...chrome };
}

function currentMode() {
  if (forced) return forced;
  if (isWebClient()) return 'none';
  return reported ?? 'none';
}

export function syncChrome() {
  chrome.mode = currentMode();
  const root = document.documentElement;
  if (MODES.has(chrome.mode)) root.dataset.windowChrome = chrome.mode;
  else delete root.dataset.windowChrome;
  root.dataset.windowMaximized = String(chrome.maximized);
  root.dataset.windowFullscreen = String(chrome.fullscreen);
  const controls = document.getElementById('win-controls');
  if (controls) controls.hidden = !(chrome.mode === 'windows' && !chrome.fullscreen);
  const maximize = document.getElementById('win-maximize');
  if (maximize) {
    maximize.dataset.maximized = String(chrome.maximized);
    const label = chrome.maximized ? 'Restore window' : 'Maximize';
    maximize.setAttribute('aria-label', label);
    maximize.title = chrome.maximized ? 'Restore down' : 'Maximize';
  }
}

export function applyWindowState(next) {
  if (!next || typeof next !== 'object' || Array.isArray(next)) return;
  if (next.mode !== undefined && next.mode !== null) reported = String(next.mode);
  chrome.maximized = next.maximized === true;
  chrome.fullscreen = next.fullscreen === true;
  syncChrome();
}

function toggleMaximize() {
  invoke('window_toggle_maximize').then((answer) => {
    if (typeof answer === 'boolean') {
      chrome.maximized = answer;
      syncChrome();
    }
  }, () => {});
}

function dragTarget(target) {
  if (!(target instanceof Element)) return false;
  if (!target.closest('.topbar, .rail__brand')) return false;
  return !target.closest(NO_DRAG);
}

function wire() {
  const ignore = () => {};
  document.getElementById('win-minimize')?.addEventListener('click', () => invoke('window_minimize').catch(ignore));
  document.getElementById('win-maximize')?.addEventListener('click', toggleMaximize);
  document.getElementById('win-close')?.addEventListener('click', () => invoke('window_close').catch(ignore));
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !MODES.has(chrome.mode) || !dragTarget(event.target)) return;
    invoke('window_start_drag').catch(ignore);
  });
  document.addEventListener('dblclick', (event) => {
    if (MODES.has(chrome.mode) && dragTarget(event.target)) toggleMaximize();
  });
  document.addEventListener('contextmenu', (event) => {
    const ipc = bridge();
    if (!ipc || ipc.mock || isWebClient()) return;
    if (event.target instanceof Element && event.target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])')) return;
    event.preventDefault();
  });
}

export async function initChrome() {
  wire();
  const asked = new URLSearchParams(window.location.search).get('chrome');
  if (MODES.has(asked)) {
    forced = asked;
    chrome.maximized = false;
    chrome.fullscreen = false;
    syncChrome();
    return;
  }
  syncChrome();
  if (!bridge()) return;
  try {
    applyWindowState(await invoke('window_state'));
  } catch {
    // the defaults stay
  }
}
