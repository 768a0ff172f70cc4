// What every Settings pane shares: the configuration's words, saving the engine's
// configuration and the app's preferences, the error, unsupported and copy rows, the one-field
// sheet, the restart button that asks again before it drops people, the engine card and the
// restart notice.

import { notify, render, store } from './store.js';
import { invoke, isWindows } from './ipc.js';
import * as engine from './engine.js';
import { describeEngine, dropCount, engineStatus, isWeb } from './state.js';
import { busy, button, errorText, h, icon } from './dom.js';
import { closeSheet, group, openSheet, settingRow } from './controls.js';
import { engineAction, hostHooks } from './computers.js';
import { NEWER_ENGINE, dropAllLoads, invalidate } from './reads.js';
import { renderWhenReleased } from './pane-hold.js';

const clock = () => Date.now();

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

// A sheet's Save button and its error line: Save, or Enter in the input, runs `run` while the
// button shows it busy, and what it throws shows in the error line.
export function sheetSave(input, run) {
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const save = button('Save', { kind: 'primary' });
  const submit = () => busy(save, run, (message) => {
    error.textContent = message;
    error.hidden = false;
  });
  save.addEventListener('click', submit);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    submit();
  });
  return { error, save };
}

export function textSheet({ title, label, value = '', placeholder, hint, opener, validate, maxlength, inputmode, onSave } = {}) {
  const input = h('input', {
    class: 'field field--l', type: 'text', value, placeholder, maxlength, inputmode, 'aria-label': label, autocomplete: 'off', spellcheck: 'false',
  });
  const cancel = button('Cancel', { kind: 'quiet', onClick: () => closeSheet() });
  const { error, save } = sheetSave(input, async () => {
    const text = input.value.trim();
    const problem = validate ? validate(text) : null;
    if (problem) throw new Error(problem);
    error.hidden = true;
    await onSave(text);
    closeSheet();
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
