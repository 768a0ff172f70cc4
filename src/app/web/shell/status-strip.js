// The live strip first in the dock while this computer hosts: its state, who waits, and a way
// into People & permissions. The live features add control, recording, slow streams and the
// stream numbers to the same model.

import { subscribe } from './store.js';
import { appBlock, connectedGuests } from './state.js';
import { h, icon } from './dom.js';

// Later modules register here: the People & permissions panel opens from the strip.
export const stripHooks = { open: null };

export function dockShown(state) {
  return state.engine.state === 'ready' && Boolean(state.hosting.enabled);
}

// What the strip shows, from the snapshot.
export function stripModel(state) {
  const block = appBlock(state);
  const watching = connectedGuests(state).length;
  const waiting = state.guests.filter((g) => g.state === 'pending').length;
  const watchingWords = watching ? `${watching} watching` : 'Nobody watching';
  if (block) {
    return {
      tone: 'paused', word: 'Paused', reason: block.reason, watching, waiting: 0,
      tip: `Paused · ${block.reason}`, summary: `Paused, ${block.reason}`,
    };
  }
  const tone = watching ? 'live' : 'hosting';
  const parts = [watching ? 'Live' : 'Sharing', watchingWords];
  if (waiting) parts.push(`${waiting} waiting`);
  return {
    tone, word: watching ? 'Live' : 'Hosting', reason: '', watching, waiting,
    tip: watchingWords, summary: parts.join(', '),
  };
}

let shownKey = null;

function strip(model) {
  const state = h('span', { class: 'strip__state', title: model.tip },
    h('span', { class: 'status-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'strip__word', text: model.word }),
    model.reason ? h('span', { class: 'strip__reason', text: model.reason })
      : h('span', { class: 'strip__count' }, icon('eye', 'icon--s'), h('span', { text: String(model.watching) })));
  const waiting = model.waiting
    ? h('span', { class: 'strip__part', title: `${model.waiting} waiting for you` }, icon('waiting', 'icon--s'), h('span', { text: String(model.waiting) }))
    : null;
  return h('button', {
    type: 'button', class: 'strip', id: 'live-strip', dataset: { tone: model.tone },
    'aria-label': `${model.summary}. People & permissions`, title: 'People & permissions',
    on: { click: () => stripHooks.open?.() },
  }, state, waiting);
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
  const key = JSON.stringify(model);
  if (old && key === shownKey) return;
  shownKey = key;
  const node = strip(model);
  if (old) old.replaceWith(node);
  else dock.prepend(node);
}

if (typeof document !== 'undefined') subscribe(renderStrip);
