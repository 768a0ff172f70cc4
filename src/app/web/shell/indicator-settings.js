// Settings → Host → Live status: when the pill shows on this screen and whether viewers may
// see it. Where the pill can't be kept out of screen capture and viewers may not see it, the
// choice is blocked at Off: the pill never reaches the stream unasked.

import { store, notify, render } from './store.js';
import { invoke } from './ipc.js';
import { isWeb } from './state.js';
import { errorText, h, icon, toggle } from './dom.js';
import { group, segmented, settingRow } from './controls.js';
import { settingsHooks } from './settings.js';
import { MODES, effectiveMode, hidePossible } from './indicator-model.js';

const SETTLE_MS = 4000;
const OPTIONS = [
  ['always', 'Always', { title: 'Always while sharing' }],
  ['watching', 'When watched', { title: 'Only while someone is watching or asking' }],
  ['off', 'Off', { title: 'Never on your screen' }],
];

// The choice being saved: shown at once, until the snapshot carries it (or it failed).
const pending = { choice: null, busy: false, at: 0 };

function storedPrefs(state) {
  const stored = state.prefs?.indicator;
  return { mode: MODES.includes(stored?.mode) ? stored.mode : null, show_viewers: stored?.show_viewers === true };
}

function same(a, b) {
  return a.mode === b.mode && a.show_viewers === b.show_viewers;
}

export function storedChoice(state, now = Date.now()) {
  if (pending.choice && !pending.busy && (same(storedPrefs(state), pending.choice) || now - pending.at > SETTLE_MS)) pending.choice = null;
  return pending.choice ?? storedPrefs(state);
}

// What the group shows for a choice: blocked at Off, or the effective mode; the switch's line.
export function liveStatusView(state, choice) {
  const canHide = hidePossible(state.indicator);
  const blocked = !canHide && !choice.show_viewers;
  return {
    blocked,
    mode: blocked ? 'off' : effectiveMode({ prefs: { indicator: choice }, indicator: state.indicator }),
    showViewers: choice.show_viewers,
    line: choice.show_viewers ? 'In stream' : canHide ? 'Not in stream' : 'Off',
  };
}

async function save(change) {
  const choice = { ...storedChoice(store.state), ...change };
  Object.assign(pending, { choice, busy: true, at: 0 });
  render();
  try {
    await invoke('prefs_set', { prefs: { ...store.state.prefs, indicator: choice } });
    Object.assign(pending, { busy: false, at: Date.now() });
  } catch (error) {
    Object.assign(pending, { choice: null, busy: false });
    notify(errorText(error), 'danger');
  }
  render();
}

// The group, or nothing on the web or without the pill in the snapshot.
export function liveStatusGroup(state) {
  if (isWeb(state) || !state.indicator) return null;
  const view = liveStatusView(state, storedChoice(state));
  const busy = pending.busy;
  const modes = segmented(OPTIONS, view.mode, (mode) => save({ mode }), {
    labelledBy: 'live-status-mode-title', id: 'live-status-modes', disabled: view.blocked || busy,
  });
  const warning = view.blocked
    ? h('span', { class: 'notice-line', title: state.indicator.hide_reason || null }, icon('warn', 'icon--s'), ' Can’t hide from viewers')
    : null;
  const viewers = toggle(view.showViewers, {
    labelledBy: 'live-status-viewers-title', id: 'live-status-switch', disabled: busy,
    onChange: (on) => save({ show_viewers: on }),
  });
  return group('Live status', [
    settingRow({ icon: 'live', title: 'On your screen', sub: warning, id: 'live-status-mode', control: modes }),
    settingRow({ icon: 'eye', title: 'Viewers see it', sub: view.line, id: 'live-status-viewers', control: viewers }),
  ], { id: 'live-status' });
}

// The Host pane puts the group after Hosting.
settingsHooks.liveStatusGroup = liveStatusGroup;
