// The live strip first in the dock while this computer hosts: its state, who waits, and a way
// into People & permissions, drawn from the same live status model as the pill: control,
// recording, slow streams and the stream numbers too.

import { subscribe } from './store.js';
import { h, icon } from './dom.js';
import { shownGuests, shownPermissions } from './rights.js';
import {
  controlText, degradedText, indicatorModel, levelGlyph, recordingLine, summaryText, watchingText,
} from './indicator-model.js';

// Later modules register here: the People & permissions panel opens from the strip.
export const stripHooks = { open: null };

export function dockShown(state) {
  return state.engine.state === 'ready' && Boolean(state.hosting.enabled);
}

// What the strip shows: the live status model of the snapshot with the changes in flight
// applied (guests being removed left out, permissions as shown).
export function stripModel(state) {
  const model = indicatorModel(state, { guests: shownGuests(state), permissions: shownPermissions });
  const watching = model.watching;
  const summary = summaryText(model);
  if (model.paused) {
    return {
      tone: 'paused', word: 'Paused', reason: model.paused, watching, waiting: 0,
      tip: `Paused · ${model.paused}`, summary, control: null, recording: null, slow: null, numbers: '',
    };
  }
  const stats = model.stats;
  const numbers = stats ? [stats.picture, stats.upload, stats.delay].filter(Boolean).join(' · ') : '';
  return {
    tone: watching ? 'live' : 'hosting', word: watching ? 'Live' : 'Hosting', reason: '', watching,
    waiting: model.waiting.length, tip: watchingText(watching), summary,
    control: model.control
      ? { glyph: levelGlyph(model.control.level), names: model.control.names.join(', '), tip: controlText(model.control.names) } : null,
    recording: model.recording.on ? { held: model.recording.held, tip: recordingLine(model.recording) } : null,
    slow: model.degraded.length ? { names: model.degraded.map((d) => d.name).join(', '), tip: degradedText(model.degraded) } : null,
    numbers,
  };
}

let shownKey = null;

function part(kind, tip, ...children) {
  return h('span', { class: 'strip__part', title: tip, dataset: { part: kind } }, ...children);
}

function strip(model) {
  const state = h('span', { class: 'strip__state', title: model.tip },
    h('span', { class: 'status-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'strip__word', text: model.word }),
    model.reason ? h('span', { class: 'strip__reason', text: model.reason })
      : h('span', { class: 'strip__count' }, icon('eye', 'icon--s'), h('span', { text: String(model.watching) })));
  const waiting = model.waiting
    ? part('waiting', `${model.waiting} waiting for you`, icon('waiting', 'icon--s'), h('span', { text: String(model.waiting) }))
    : null;
  const control = model.control
    ? part('control', model.control.tip, icon(model.control.glyph, 'icon--s'), h('span', { class: 'strip__names', text: model.control.names }))
    : null;
  const recording = model.recording
    ? part('recording', model.recording.tip, h('span', { class: 'strip__rec', 'aria-hidden': 'true' }), model.recording.held ? h('span', { text: model.recording.held }) : null)
    : null;
  const slow = model.slow
    ? part('slow', model.slow.tip, icon('warn', 'icon--s'), h('span', { class: 'strip__names', text: model.slow.names }))
    : null;
  const numbers = model.numbers
    ? h('span', { class: 'strip__numbers', title: 'Best picture · total upload · delay', text: model.numbers })
    : null;
  return h('button', {
    type: 'button', class: 'strip', id: 'live-strip', dataset: { tone: model.tone },
    'aria-label': `${model.summary}. People & permissions`,
    title: model.numbers ? `People & permissions · ${model.numbers}` : 'People & permissions',
    on: { click: () => stripHooks.open?.() },
  }, state, waiting, control, recording, slow, numbers);
}

export function renderStrip(state) {
  const dock = document.getElementById('dock');
  if (!dock) return;
  const shown = dockShown(state);
  dock.hidden = !shown;
  const old = document.getElementById('live-strip');
  if (!shown) {
    old?.remove();
    shownKey = null;
    return;
  }
  const model = stripModel(state);
  // Rebuilt only when its tone, name or the words of its parts change.
  const key = JSON.stringify(model);
  if (old && key === shownKey) return;
  shownKey = key;
  const node = strip(model);
  if (old) old.replaceWith(node);
  else dock.prepend(node);
}

if (typeof document !== 'undefined') subscribe(renderStrip);
