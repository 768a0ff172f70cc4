// Rewind on the live host: guests' clip requests, the Rewind settings sheet with the Host
// pane's Rewind group, and the People & permissions panel's Rewind section.

import * as engine from './engine.js';
import { button, errorText, fill, h, avatar, busy, setText, toggle, icon } from './dom.js';
import {
  group, settingRow, whenSheetClosed, actionRow, openSheet, closeSheet, segmented, select,
} from './controls.js';
import { coachHooks } from './people.js';
import { panelHooks } from './panel-hooks.js';
import {
  pendingOf, rewindSupported, liveLine, windowTitle, answerRequest, rewindInView, setSoundChoice,
  soundChoice, heldText, requestWords, hostRewind, rewindHooks, folderPath, memoryText, qualityOptions,
  unavailableText,
} from './rewind.js';
import { registerToastKind, hide } from './toasts.js';
import { openClipEditor } from './clip-editor.js';
import { store, notify, render } from './store.js';
import { invoke } from './ipc.js';
import { isWeb } from './state.js';
import { settingsHooks } from './settings.js';
import { openClips } from './clips.js';
import { personName } from './tiers.js';
import { hostHooks } from './computers.js';
import {
  HOLD_CHOICES, asksToDraw, clearMarks, coachBusy, coachError, coachSettings, dismissDraw, drawButtons,
  hostDrawAvailable, loadCoach, marksWord, setCoach, setGuestCoach, setHostDraw, shownCoach,
} from './coach.js';

// Guests' clip requests: the rows in Settings and the panel, the toast, and Preview in the
// Clip editor. Every answer goes through the host module, so it counts as answered everywhere.
const CLOUD_TIP = 'You can take your view out of it later in Clips; copies people saved stay';

function isCloud(request) {
  return Boolean(request?.cloud && typeof request.cloud === 'object');
}

function endTime(ms) {
  const at = new Date(Number(ms));
  if (!Number.isFinite(at.getTime())) return '';
  return at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

// The editor in request mode, once any open sheet closed. Its Deny sends `{allow: false}` only.
export function openPreview(request, opener) {
  whenSheetClosed(() => openClipEditor({
    mode: 'request', request, opener,
    answer: (allow) => answerRequest(request, { allow, plain: !allow }),
  }));
}

function soundSwitch(request, key) {
  return toggle(soundChoice(request.id), {
    label: 'Include my sound', id: `${key}-sound`,
    onChange: (on) => setSoundChoice(request.id, on),
  });
}

// The answers of one request, in order: Preview · Deny · (Always for <name>) · Allow.
function answerButtons(request, key, fail, onDone) {
  const name = request.name || 'them';
  const act = (allow, always) => (event) => busy(event.currentTarget, async () => {
    await answerRequest(request, { allow, always });
    onDone?.();
  }, fail);
  const list = [
    button('Preview', { kind: 'quiet', size: 's', attrs: { dataset: { key: `${key}-preview` } }, onClick: (e) => openPreview(request, e.currentTarget) }),
    button('Deny', { kind: 'quiet', size: 's', attrs: { dataset: { key: `${key}-deny` } }, onClick: act(false, false) }),
  ];
  if (isCloud(request)) list.push(button(`Always for ${name}`, { size: 's', attrs: { dataset: { key: `${key}-always` } }, onClick: act(true, true) }));
  list.push(button('Allow', { kind: 'primary', size: 's', attrs: { dataset: { key: `${key}-allow` } }, onClick: act(true, false) }));
  return list;
}

// One request as rows (a cloud request adds Include my sound). `fail(message)` takes failures.
export function requestRows(request, { prefix, fail, onDone }) {
  const key = `${prefix}-${request.id}`;
  const words = requestWords(request);
  const cloud = isCloud(request);
  const line = cloud ? words.line : [words.line, endTime(request.end_unix_ms)].filter(Boolean).join(' · ');
  const rows = [settingRow({
    icon: 'clip', title: words.title, sub: line, id: key,
    attrs: { title: cloud ? `${heldText(request.expires_in_ms)} · ${CLOUD_TIP}` : null, dataset: { request: request.id } },
    control: answerButtons(request, key, fail, onDone),
  })];
  if (cloud) rows.push(settingRow({ title: 'Include my sound', id: `${key}-sound-row`, control: soundSwitch(request, key) }));
  return rows;
}

// The toast of a pending request (a page toast with id local-clip-<id>).
export function clipRequestToast(request, id) {
  const words = requestWords(request);
  const cloud = isCloud(request);
  const key = id;
  const error = h('p', { class: 'toast__error', role: 'status', hidden: true });
  const fail = (message) => {
    setText(error, errorText(message));
    error.hidden = false;
  };
  const node = h('div', { class: 'toast', role: 'group', 'aria-label': words.title, dataset: { id, kind: 'clip_request' } },
    avatar(request.name),
    h('div', { class: 'toast__body' },
      h('p', { class: 'toast__title', text: words.title }),
      h('p', { class: 'toast__text', text: cloud ? `${words.line} · nothing is saved on this PC` : words.line }),
      cloud ? h('div', { class: 'toast__switch' }, h('span', { text: 'Include my sound' }), soundSwitch(request, key)) : null,
      error,
      h('div', { class: 'toast__actions' }, answerButtons(request, key, fail))),
    button('Dismiss', { kind: 'icon', iconName: 'x', size: 's', attrs: { class: 'btn btn--icon btn--s toast__close' }, onClick: () => hide(id) }));
  return { node };
}

registerToastKind('clip_request', (toast) => clipRequestToast(toast.request, toast.id), { hidden: (ui) => rewindInView(ui) });

// The Rewind settings sheet and the Host pane's Rewind group: the Rewind and Clips rows and the
// clip requests, answered in place (their toasts stay away while the pane is on screen).
const WINDOWS = [[0, 'Off'], [30, '30 seconds'], [60, '1 minute'], [120, '2 minutes']];
const DEFAULT_FOLDER_WORDS = 'Kestrove, in the videos folder';

export function unavailableRow(id = 'rewind-unavailable') {
  return settingRow({ icon: 'rewind', title: 'Rewind', sub: unavailableText(store.state.engine?.platform), id });
}

// A quality notice or hint with its warning glyph.
export function noticeLine(text, warning) {
  return warning ? h('span', { class: 'notice-line' }, icon('warn', 'icon--s'), ` ${text}`) : text;
}

export function openRewindSettings(opener) {
  const sheet = { settings: null, unsupported: false, defaultDir: null, status: '', danger: false, closed: false };
  const desktop = !isWeb(store.state);
  const say = (text, danger = false) => {
    Object.assign(sheet, { status: text, danger });
    draw();
  };

  async function change(key, value) {
    try {
      const answer = await engine.post('/api/tallowfen/rewind', { [key]: value });
      if (answer && typeof answer === 'object' && 'supported' in answer) sheet.settings = answer;
      else sheet.settings = await engine.get('/api/tallowfen/rewind');
      say('Saved');
    } catch (error) {
      say(errorText(error), true);
      throw error;
    }
  }

  function memoryGroup(s) {
    const windowPick = select(WINDOWS.map(([value, label]) => ({ value, label })), Number(s.seconds) || 0,
      (value) => change('seconds', Number(value)).catch(() => {}), { label: 'Window', id: 'rewind-window' });
    const qualities = qualityOptions(s).map((q) => ({ value: q.value, label: q.label, sub: q.line }));
    const qualityPick = select(qualities, s.quality, (value) => change('quality', value).catch(() => {}), { label: 'Quality', id: 'rewind-quality' });
    const hint = s.quality_notice ? noticeLine(s.quality_notice, true) : `About ${memoryText(s.estimate_mb)} of memory`;
    return group('Memory', [settingRow({ title: 'Window', control: windowPick }), settingRow({ title: 'Quality', control: qualityPick })], { hint, id: 'rewind-memory' });
  }

  function accessGroup(s) {
    const before = segmented([['none', 'Nobody'], ['friends', 'Friends'], ['everyone', 'Everyone']], s.before_join,
      (value) => change('before_join', value).catch(() => draw()), { label: 'Before they joined', id: 'rewind-before' });
    const clips = segmented([['ask', 'Ask me'], ['friends', 'Friends'], ['off', 'Off']], s.clips,
      (value) => change('clips', value).catch(() => draw()), { label: 'Clips', id: 'rewind-clips' });
    return group('Access', [settingRow({ title: 'Before they joined', control: before }), settingRow({ title: 'Clips', control: clips })]);
  }

  function savingGroup(s) {
    const rows = [settingRow({
      title: 'Save to this computer', sub: s.save_local ? 'Save clips as MP4, as recorded' : 'Off · clips stay in memory only',
      control: toggle(Boolean(s.save_local), { label: 'Save to this computer', id: 'rewind-save-local', onChange: (on) => change('save_local', on) }),
    })];
    if (s.save_local) {
      const folder = s.clip_dir || (desktop ? sheet.defaultDir : null);
      const choose = desktop ? button('Choose…', { size: 's', id: 'rewind-folder-choose', onClick: async (e) => {
        const node = e.currentTarget;
        node.disabled = true;
        try {
          const chosen = await invoke('clip_folder_choose', { current: s.clip_dir || sheet.defaultDir || '' });
          if (typeof chosen === 'string' && chosen) await change('clip_dir', chosen);
        } catch (error) {
          say(errorText(error), true);
        } finally {
          node.disabled = false;
        }
      } }) : null;
      rows.push(settingRow({ title: 'Folder', sub: folder ? folderPath(folder) : DEFAULT_FOLDER_WORDS, id: 'rewind-folder', control: choose }));
    }
    return group('Saving clips', rows);
  }

  function privacyGroup(s) {
    const apps = Array.isArray(s.private_apps) && s.private_apps.length ? s.private_apps.join(', ') : 'Kestrove';
    const clear = button('Clear', { size: 's', id: 'rewind-clear', onClick: async (e) => {
      const node = e.currentTarget;
      node.disabled = true;
      try {
        await engine.post('/api/tallowfen/rewind/clear', {});
        say('Rewind cleared · everyone back to live');
      } catch (error) {
        say(errorText(error), true);
      } finally {
        node.disabled = false;
      }
    } });
    return group('Privacy', [
      settingRow({ title: 'Never in rewind', sub: apps, id: 'rewind-private', attrs: { title: 'Kestrove is always private' } }),
      settingRow({ title: 'Everyone back to live', control: clear }),
    ]);
  }

  function content() {
    const status = h('p', { class: 'group__hint', id: 'rewind-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status });
    if (sheet.unsupported) return [group(null, [unavailableRow('rewind-sheet-unavailable')]), status];
    const s = sheet.settings;
    if (!s) return [h('p', { class: 'group__hint', text: sheet.danger ? '' : 'Loading Rewind' }), status];
    return [memoryGroup(s), accessGroup(s), savingGroup(s), privacyGroup(s), status];
  }

  let view = null;
  function draw() {
    if (sheet.closed || !view) return;
    fill(view.body, content());
  }

  async function read() {
    const folder = desktop ? invoke('clip_folder_default').catch(() => null) : Promise.resolve(null);
    try {
      const [answer, dir] = await Promise.all([engine.get('/api/tallowfen/rewind'), folder]);
      rewindSupported(answer);
      sheet.defaultDir = typeof dir === 'string' && dir ? dir : null;
      if (answer?.supported === false) sheet.unsupported = true;
      else sheet.settings = answer;
    } catch (error) {
      rewindSupported(null, error);
      if (error?.status === 404) sheet.unsupported = true;
      else Object.assign(sheet, { status: errorText(error), danger: true });
    }
    draw();
  }

  view = openSheet({
    title: 'Rewind', body: content(), opener, size: 'm',
    foot: [button('Done', { kind: 'primary', id: 'rewind-done', onClick: () => closeSheet() })],
    onClose: () => { sheet.closed = true; },
  });
  read();
  return view;
}

// ---------------------------------------------------------------- the Host pane's rows

export function rewindSettingsRow() {
  const answer = hostRewind().answer;
  const sub = answer ? (answer.enabled ? `${windowTitle(answer.seconds)} · ${liveLine(answer).text}` : 'Off') : null;
  return actionRow({ icon: 'rewind', title: 'Rewind', sub, id: 'rewind-settings-row', onClick: (e) => openRewindSettings(e.currentTarget) });
}

export function clipsSettingsRow() {
  return actionRow({
    icon: 'clip', title: 'Clips', sub: 'In memory until you save or delete them', id: 'clips-settings-row',
    onClick: (e) => openClips(e.currentTarget),
  });
}

// In settings a failed answer is a toast.
export function clipRequestRows() {
  return hostRewind().pending.flatMap((request) => requestRows(request, { prefix: 'settings-clip', fail: (message) => notify(message, 'danger') }));
}

settingsHooks.rewindGroup = () => {
  const { supported } = hostRewind();
  if (supported === null) return null;
  if (!supported) return group('Rewind', [unavailableRow()]);
  return group('Rewind', [rewindSettingsRow(), clipsSettingsRow(), ...clipRequestRows()], { id: 'rewind-group' });
};

rewindHooks.openSettings = (opener) => openRewindSettings(opener);

// The People & permissions panel's Rewind section: what Rewind keeps right now, Clear and
// Settings, and the clip requests waiting. It reads the engine once a second while the panel is
// open and redraws only when the answer changed and no button of it is busy.
const POLL_MS = 1000;

export function rewindLive(opener) {
  const section = { answer: null, unsupported: false, error: null, status: '', danger: false, key: null, timer: 0, disposed: false };
  const node = h('div', { id: 'live-rewind' });

  const busyNow = () => Boolean(node.querySelector('[aria-busy="true"]'));
  const say = (text, danger = true) => {
    Object.assign(section, { status: text, danger });
    draw(true);
  };

  function rows() {
    if (section.unsupported) return [unavailableRow('live-rewind-unavailable')];
    if (section.error || !section.answer) return [];
    const a = section.answer;
    const on = Boolean(a.enabled);
    const line = liveLine(a);
    const controls = [];
    if (on) {
      const clear = button('Clear', { kind: 'quiet', size: 's', id: 'live-rewind-clear', onClick: async (e) => {
        const b = e.currentTarget;
        b.setAttribute('aria-busy', 'true');
        b.disabled = true;
        try {
          await engine.post('/api/tallowfen/rewind/clear', {});
          say('Rewind cleared · everyone back to live', false);
        } catch (error) {
          say(errorText(error));
        } finally {
          b.removeAttribute('aria-busy');
          b.disabled = !a.oldest_ms;
        }
      } });
      clear.disabled = !a.oldest_ms;
      controls.push(clear);
    }
    controls.push(button('Settings', { kind: 'quiet', size: 's', id: 'live-rewind-settings', onClick: () => openRewindSettings(opener) }));
    const list = [settingRow({ icon: 'rewind', title: on ? windowTitle(a.seconds) : 'Off', sub: noticeLine(line.text, line.warning), wrap: true, id: 'live-rewind-row', control: controls })];
    for (const request of pendingOf(a)) list.push(...requestRows(request, { prefix: 'live-clip', fail: (message) => say(message), onDone: () => draw(true) }));
    return list;
  }

  function draw(force = false) {
    if (section.disposed) return;
    const key = JSON.stringify([section.answer, pendingOf(section.answer).map((r) => r.id), section.unsupported, section.error, section.status, section.danger]);
    if (!force && (key === section.key || busyNow())) return;
    section.key = key;
    const status = section.error || section.status;
    fill(node, group('Rewind', rows(), { id: 'live-rewind-group' }),
      status ? h('p', { class: 'group__hint', id: 'live-rewind-status', role: 'status', dataset: { tone: section.error || section.danger ? 'danger' : 'ok' }, text: status }) : null);
  }

  async function read() {
    if (section.disposed) return;
    try {
      const answer = await engine.get('/api/tallowfen/rewind');
      if (section.disposed) return;
      rewindSupported(answer);
      Object.assign(section, { answer: answer?.supported === false ? null : answer, unsupported: answer?.supported === false, error: null });
    } catch (error) {
      if (section.disposed) return;
      rewindSupported(null, error);
      if (error?.status === 404) Object.assign(section, { unsupported: true, error: null, answer: null });
      else Object.assign(section, { unsupported: false, answer: null, error: errorText(error) });
    }
    draw();
  }

  read();
  section.timer = setInterval(read, POLL_MS);
  return {
    node,
    dispose: () => {
      section.disposed = true;
      clearInterval(section.timer);
    },
  };
}

panelHooks.rewindLive = (opener) => rewindLive(opener);

// Coach's surfaces on the host: the Marks section of People & permissions, the Marks group of
// the host's advanced settings, a person's "Asks to draw" line, and the host card's Draw /
// Clear. Each reads the settings again on every redraw (at most every few seconds).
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
