// Coach's surfaces on the host: the Marks section of People & permissions, the Marks group of
// the host's advanced settings, a person's "Asks to draw" line, and the host card's Draw /
// Clear. Each reads the settings again on every redraw (at most every few seconds).

import { store, render } from './store.js';
import { busy, button, h, icon, fill, setText, toggle } from './dom.js';
import { group, segmented, settingRow } from './controls.js';
import { personName } from './tiers.js';
import { coachHooks, panelHooks } from './people.js';
import { settingsHooks } from './settings.js';
import { hostHooks } from './computers.js';
import {
  HOLD_CHOICES, asksToDraw, clearMarks, coachBusy, coachError, coachSettings, dismissDraw, drawButtons, hostDrawAvailable,
  loadCoach, marksWord, setCoach, setGuestCoach, setHostDraw, shownCoach,
} from './coach.js';

const SWITCH_TIP = 'On: people can point, and each person’s pen decides who draws. Off: no marks for anyone.';
const SCREEN_TIP = 'Others’ marks over what you share, on your own screen';

function settingsNow() {
  loadCoach();
  return coachSettings();
}

// ---------------------------------------------------------------- a person's draw request

// The line under a person while they ask to draw. Redrawn only when the request appears or
// goes, never under a busy answer; a failure shows in the row's error line.
export function drawRequest(guest, onError = () => {}) {
  const node = h('div', { class: 'person__draw-ask' });
  let shown = false;
  let current = guest;
  // Redrawn once the answer's button is no longer busy.
  const answer = (event, run) => busy(event.currentTarget, () => run(store.state.guests.find((g) => g.id === current.id) || current), onError)
    .then(() => node.sync(current, true));
  node.sync = (next = current, again = false) => {
    current = next;
    const wanted = asksToDraw(next, coachSettings());
    if (node.querySelector('[aria-busy="true"]')) return;
    if (wanted === shown && !again) return;
    shown = wanted;
    if (!wanted) {
      fill(node);
      return;
    }
    const name = personName(next) || 'Guest';
    fill(node, h('div', { class: 'row person__ask' },
      h('span', { class: 'row__text' }, h('span', { class: 'row__sub' }, icon('draw', 'icon--s'), ' Asks to draw')),
      button('Allow', { kind: 'primary', size: 's', attrs: { 'aria-label': `Allow ${name} Point & draw`, dataset: { key: `draw-allow:${next.id}` } },
        onClick: (e) => answer(e, (g) => setGuestCoach(g, true)) }),
      button('Not now', { size: 's', attrs: { 'aria-label': `Deny ${name} Point & draw`, dataset: { key: `draw-deny:${next.id}` } },
        onClick: (e) => answer(e, (g) => dismissDraw(g)) })));
  };
  node.sync(guest, true);
  return node;
}

// ---------------------------------------------------------------- the panel's Marks section

export function liveMarks() {
  const change = (on) => setCoach({ mode: on ? 'draw' : 'off' });
  const control = toggle(false, { label: 'Point and draw', id: 'live-marks-switch', onChange: change });
  const node = group('Marks', [settingRow({ icon: 'draw', title: 'Point and draw', id: 'live-marks-row', attrs: { title: SWITCH_TIP }, control })], { id: 'live-marks' });
  node.sync = () => {
    const settings = settingsNow();
    node.hidden = !settings;
    // A saved `point` shows as on and is only rewritten when flipped.
    if (settings && control.getAttribute('aria-busy') !== 'true') control.setChecked(settings.mode !== 'off');
  };
  node.sync();
  return node;
}

// ---------------------------------------------------------------- the settings' Marks group

export function marksSettings() {
  const screen = toggle(false, { label: 'Show on my screen', id: 'marks-host-screen', onChange: (on) => setCoach({ host_screen: on }) });
  const screenRow = settingRow({ icon: 'draw', title: 'Show on my screen', id: 'marks-screen-row', attrs: { title: SCREEN_TIP }, control: screen });
  const line = h('span', { class: 'row__sub', id: 'marks-screen-line', hidden: true });
  screenRow.querySelector('.row__text').append(line);
  let shownHold = null;
  const holds = segmented(HOLD_CHOICES.map(([value, label]) => [value, label]), 4000, (value) => {
    const before = shownHold;
    shownHold = Number(value);
    setCoach({ ink_hold_ms: Number(value) }).catch(() => {
      shownHold = before;
      holds.setValue(before);
    });
  }, { label: 'Ink fades after', id: 'marks-ink-hold', size: 's' });
  const node = group('Marks', [screenRow, settingRow({ title: 'Ink fades after', id: 'marks-hold-row', control: holds })], { id: 'marks-settings' });
  node.sync = () => {
    const settings = settingsNow();
    node.hidden = !settings;
    if (!settings) return;
    const supported = settings.host_screen_supported;
    if (screen.getAttribute('aria-busy') !== 'true') {
      screen.setChecked(supported && settings.host_screen);
      screen.disabled = !supported;
    }
    line.hidden = supported;
    setText(line, supported ? '' : 'Your screen can’t show marks');
    if (settings.ink_hold_ms !== shownHold) {
      shownHold = settings.ink_hold_ms;
      holds.setValue(shownHold);
    }
  };
  node.sync();
  return node;
}

// ---------------------------------------------------------------- the host card

export function hostDrawActions(state = store.state) {
  const settings = settingsNow();
  if (!hostDrawAvailable(settings)) return null;
  return drawButtons({
    drawing: settings.drawing, platform: state.engine?.platform, ids: { draw: 'host-draw', clear: 'host-draw-clear' },
    onDraw: (on, event) => busy(event.currentTarget, () => setHostDraw(on)).then(() => render()),
    onClear: (event) => busy(event.currentTarget, () => clearMarks()),
  });
}

// ---------------------------------------------------------------- wiring

if (typeof document !== 'undefined') {
  Object.assign(coachHooks, {
    settings: settingsNow, shown: shownCoach, busy: coachBusy, set: setGuestCoach, asks: asksToDraw, error: coachError,
    request: drawRequest, word: (guest) => marksWord(guest, coachSettings()),
  });
  let panelMarks = null;
  panelHooks.extraSections.push(() => {
    panelMarks ??= liveMarks();
    panelMarks.sync();
    return panelMarks;
  });
  let settingsMarks = null;
  settingsHooks.marksGroup = () => {
    settingsMarks ??= marksSettings();
    settingsMarks.sync();
    return settingsMarks;
  };
  hostHooks.draw = hostDrawActions;
}
