// The host's own recording: its last 30 s kept in locked memory on the engine, Record, Stop
// and Clip. Nothing is shared, uploaded or written by them; every state shown is the
// engine's last answer for the engine target it was read for.

import { store, render } from './store.js';
import * as engine from './engine.js';
import { appBlock, engineTarget } from './state.js';
import { busy, button, h, setText } from './dom.js';
import { whenSheetClosed } from './controls.js';
import { hostHooks } from './computers.js';

const REASONS = {
  memory: 'Recording unavailable · locked memory unavailable',
  private_app: 'Recording paused · private app',
  unavailable: 'Recording unavailable',
  encoder_busy: 'Recording paused · encoder busy',
  capture_permission: 'Recording stopped · permission needed',
  no_encoder: 'Recording unavailable · no encoder',
  no_display: 'Recording unavailable · no display',
  app_not_open: 'Recording stopped · app offline',
  unsupported: 'Recording unavailable on this host',
};
const OFFLINE = 'Engine offline · recording unavailable';
const CHANGED = 'The managed computer changed. Try again on that computer.';
const KEEPS = 'Keeps your last 30 s in memory · nothing shared or saved';

function seconds(answer) {
  return Math.min(30, Math.floor((Number(answer?.available_ms) || 0) / 1000));
}

// The engine's own words for why Rewind keeps nothing (its status's notice), beside the
// recording's reason code.
let engineWhy = null;

export function setRecordingReason(text) {
  const next = typeof text === 'string' && text.trim() ? text.trim() : null;
  if (next === engineWhy) return;
  engineWhy = next;
  syncRows();
}

// What the recording row says: a head, then " · " and why. A recorder short of memory still
// records (and keeps less); a reason the page has no words for reads as the engine's text.
export function recordingWords(answer, why = engineWhy) {
  if (!answer) return 'Checking recording…';
  if (answer.supported === false) return 'Recording unavailable on this host';
  if (answer.recording) return seconds(answer) > 0 ? `Recording · ${seconds(answer)} s in memory` : 'Recording · warming up';
  const known = answer.reason ? REASONS[answer.reason] : null;
  if (known) return why ? `${known.split(' · ')[0]} · ${why}` : known;
  if (!answer.enabled) return 'Not recording';
  if (answer.reason && !['none', 'warming', 'idle', 'off'].includes(answer.reason) && why) return `Recording unavailable · ${why}`;
  return answer.quality_notice || 'Recording warming up · no frames yet';
}

const rec = { answer: null, target: null, error: null, reading: false, action: null };
const rows = new Set();

export function recordingState() {
  return rec.target === engineTarget(store.state) ? rec.answer : null;
}

export async function refreshRecording() {
  if (rec.reading) return;
  const target = engineTarget(store.state);
  if (store.state.engine.state !== 'ready') {
    Object.assign(rec, { answer: null, target, error: OFFLINE });
    syncRows();
    return;
  }
  rec.reading = true;
  const before = JSON.stringify([rec.answer, rec.target, rec.error]);
  try {
    const answer = await engine.get('/api/tallowfen/recording');
    if (engineTarget(store.state) === target) Object.assign(rec, { answer, target, error: null });
  } catch (error) {
    if (engineTarget(store.state) === target) {
      if (error?.status === 404) Object.assign(rec, { answer: { supported: false }, target, error: null });
      else Object.assign(rec, { answer: null, target, error: `Recording unavailable · ${error?.message ?? error}` });
    }
  } finally {
    rec.reading = false;
  }
  syncRows();
  // The host card draws its Record button from the store's render.
  if (JSON.stringify([rec.answer, rec.target, rec.error]) !== before) render();
}

function syncRows() {
  for (const row of [...rows]) {
    if (!row.isConnected) rows.delete(row);
    else row.sync();
  }
}

async function act(target, run) {
  if (rec.action) return;
  if (engineTarget(store.state) !== target) {
    rec.action = { target, busy: false, error: CHANGED };
    syncRows();
    return;
  }
  rec.action = { target, busy: true, error: null };
  syncRows();
  render();
  try {
    await run();
    rec.action = null;
  } catch (error) {
    rec.action = { target, busy: false, error: error?.message ?? String(error) };
  }
  await refreshRecording();
  if (rec.action?.busy) rec.action = null;
  syncRows();
  render();
}

// An own clip opens in the editor once any open sheet closed, and only on the engine target it
// was made on.
export function openOwnClip(clip, target, opener = null) {
  whenSheetClosed(() => {
    if (engineTarget(store.state) !== target) return;
    recordingHooks.openEditor?.(clip, { mode: 'own', target, opener });
  });
}

// The tray's clip notice: the newest own clip still in memory. Answers whether there was one.
export async function openLatestClip() {
  const target = engineTarget(store.state);
  const answer = await engine.get('/api/tallowfen/clips');
  const clips = Array.isArray(answer) ? answer : Array.isArray(answer?.clips) ? answer.clips : [];
  const own = clips.filter((c) => c && c.id && c.in_memory === true && !c.guest_name)
    .sort((a, b) => (Number(b.created_unix_ms) || 0) - (Number(a.created_unix_ms) || 0));
  if (!own.length || engineTarget(store.state) !== target) return false;
  openOwnClip(own[0], target);
  return true;
}

// The host card's Record: only while it could start at once; busy until the read after it.
export function recordAction() {
  const state = store.state;
  const answer = recordingState();
  if (state.engine.state !== 'ready' || appBlock(state) || !answer || answer.supported === false || answer.enabled) return null;
  const target = engineTarget(state);
  const node = button('Record', { size: 's', id: 'host-record', attrs: { title: KEEPS } });
  node.prepend(h('span', { class: 'rec-mark', 'aria-hidden': 'true', dataset: { state: 'off' } }));
  if (rec.action?.busy) {
    node.setAttribute('aria-busy', 'true');
    node.disabled = true;
  }
  node.addEventListener('click', () => {
    if (rec.action) return;
    node.setAttribute('aria-busy', 'true');
    node.disabled = true;
    act(target, () => engine.post('/api/tallowfen/recording', { enabled: true }));
  });
  return node;
}

// The host card's recording row: shown while recording is on or an action failed there.
function hostRecording(state) {
  if (state.engine.state !== 'ready' || appBlock(state)) return null;
  const target = engineTarget(state);
  // One read per engine target; a failed one waits for the next action, an offline one for the engine.
  if (!recordingState() && !rec.reading && !(rec.error && rec.error !== OFFLINE && rec.target === target)) refreshRecording();
  return recordingControls('host', { onlyWhenOn: true });
}

// The recording row: one per place (the host card, the panel).
export function recordingControls(prefix, { onlyWhenOn = false } = {}) {
  const target = engineTarget(store.state);
  const title = h('span', { class: 'row__title' });
  const mark = h('span', { class: 'rec-mark', 'aria-hidden': 'true' });
  const controls = h('span', { class: 'row__control' });
  const why = h('span', { class: 'row__sub', hidden: true });
  const row = h('div', { class: 'row recording', id: `${prefix}-recording` }, mark, h('span', { class: 'row__text' }, title, why), controls);
  let shown = null;
  row.sync = () => {
    const state = store.state;
    const answer = recordingState();
    const block = appBlock(state);
    const actionError = rec.action?.target === target ? rec.action.error : null;
    const busyNow = Boolean(rec.action?.busy);
    const words = state.engine.state !== 'ready' ? OFFLINE : block ? block.reason : actionError || rec.error || recordingWords(answer);
    const unavailable = state.engine.state !== 'ready' || Boolean(block) || !answer || answer.supported === false || busyNow;
    const [head, ...rest] = words.split(' · ');
    const held = seconds(answer);
    const recording = Boolean(answer?.recording);
    const key = JSON.stringify([words, unavailable, held, answer?.enabled, recording, busyNow]);
    if (key === shown) return;
    shown = key;
    setText(title, recording ? `Recording 0:${String(held).padStart(2, '0')}` : head);
    // Why it does not record is said on the row itself, not only in its tooltip.
    setText(why, recording ? '' : rest.join(' · '));
    why.hidden = recording || !rest.length;
    row.title = recording ? `${held} s of your gameplay in memory · nothing shared or saved` : rest.length ? rest.join(' · ') : KEEPS;
    row.dataset.on = String(Boolean(answer?.enabled) || Boolean(actionError));
    row.hidden = onlyWhenOn && row.dataset.on !== 'true';
    mark.dataset.state = recording ? 'recording' : answer?.enabled ? 'starting' : 'off';
    const buttons = [];
    const enabled = Boolean(answer?.enabled);
    const toggle = button(enabled ? 'Stop' : 'Record', {
      kind: 'quiet', size: 's',
      attrs: {
        'aria-label': enabled ? 'Stop recording' : 'Start recording', dataset: { key: `${prefix}-record` },
        title: enabled ? 'Stop and clear your local recording buffer · sharing stays unchanged'
          : 'Buffer the selected source and configured audio locally in locked memory; nothing shared or saved',
      },
    });
    toggle.disabled = unavailable;
    toggle.addEventListener('click', () => busy(toggle, () => act(target, () => engine.post('/api/tallowfen/recording', { enabled: !enabled }))));
    buttons.push(toggle);
    if (recording && held > 0) {
      const clip = button('Clip', {
        size: 's', attrs: { 'aria-label': `Clip the last ${held} s`, title: `Clip the last ${held} s · it opens in the editor: trim, then Save, Share or Discard`, dataset: { key: `${prefix}-clip` } },
      });
      clip.disabled = unavailable;
      clip.addEventListener('click', () => busy(clip, () => act(target, async () => {
        const answer = await engine.post('/api/tallowfen/clips', { seconds: 30 });
        const { clip: entry, ...top } = answer || {};
        const made = { ...(entry || {}), ...top };
        if (!made.id) throw new Error('The host did not return a clip. Try again.');
        openOwnClip(made, target, clip);
      })));
      buttons.push(clip);
    }
    controls.replaceChildren(...buttons);
  };
  rows.add(row);
  row.sync();
  return row;
}

// The clip editor registers how a clip opens in it.
export const recordingHooks = { openEditor: null };

if (typeof document !== 'undefined') {
  hostHooks.recordAction = recordAction;
  hostHooks.recording = hostRecording;
}

export function resetRecordingForTests() {
  Object.assign(rec, { answer: null, target: null, error: null, reading: false, action: null });
  rows.clear();
  render();
}
