// The Computers tab's "Playing together" cards: friends' computers sharing one game, who is
// already watching them, and Watch squad, which joins that squad or makes one and opens it.

import { store, subscribe } from './store.js';
import { invoke } from './ipc.js';
import { avatar, busy, button, errorText, h, icon } from './dom.js';
import { gameGroups, watchingHint, ownerWords, watchLabel, moreGames } from './squad-model.js';

const LIST_AGE_MS = 15000;
const SHOWN_GAMES = 2;
const MOST_COMPUTERS = 5;

const squads = { list: [], readAt: -Infinity, reading: false, expanded: false, error: null };

function listOf(answer) {
  if (Array.isArray(answer)) return answer;
  return Array.isArray(answer?.squads) ? answer.squads : null;
}

// Reads the squads list when it is older than its age; a failed read keeps the old list.
async function readSquads() {
  if (squads.reading || Date.now() - squads.readAt < LIST_AGE_MS) return;
  squads.reading = true;
  squads.readAt = Date.now();
  try {
    const list = listOf(await invoke('squad_call', { operation: 'list' }));
    if (list) squads.list = list;
  } catch {
    // the cards still work without the watching hint
  } finally {
    squads.reading = false;
  }
  renderTogether(store.state);
}

async function watch(group, hint, node) {
  squads.error = null;
  await busy(node, async () => {
    let id = hint?.squad?.id ?? null;
    if (!id) {
      const made = await invoke('squad_call', {
        operation: 'create', body: { computers: group.computers.slice(0, MOST_COMPUTERS).map((c) => c.id), game_key: group.key, visibility: 'friends' },
      });
      id = made?.squad?.id ?? made?.id;
    }
    await invoke('squad_open', { id });
  }, (error) => {
    squads.error = errorText(error);
    renderTogether(store.state);
  });
}

function card(group, me) {
  const hint = watchingHint(squads.list, group, me);
  const owners = ownerWords(group);
  const go = button('Watch squad', { kind: 'primary', size: 's', attrs: { 'aria-label': watchLabel(group, hint, me), dataset: { key: `squad:${group.key ?? group.title}` } } });
  go.addEventListener('click', () => watch(group, hint, go));
  return h('div', { class: 'card together' }, h('div', { class: 'row' },
    h('span', { class: 'tile', 'aria-hidden': 'true' }, icon('gamepad')),
    h('span', { class: 'row__text' },
      h('span', { class: 'row__title', text: group.title }),
      h('span', { class: 'row__sub', title: owners.tip, text: owners.text }),
      hint ? h('span', { class: 'row__sub together__hint' }, avatar(hint.first.name, { size: 's' }), h('span', { text: hint.text })) : null),
    h('span', { class: 'row__control' }, go)));
}

// The cards for the Computers tab; none while no game has two friends sharing it.
export function playingTogether(state) {
  const me = state.identity?.id ?? null;
  const groups = gameGroups(state.computers, me);
  if (!groups.length) return [];
  const shown = squads.expanded ? groups : groups.slice(0, SHOWN_GAMES);
  const nodes = shown.map((group) => card(group, me));
  if (groups.length > SHOWN_GAMES) {
    nodes.push(button(moreGames(groups.length - SHOWN_GAMES, squads.expanded), {
      kind: 'text', id: 'together-more', onClick: () => { squads.expanded = !squads.expanded; renderTogether(store.state); },
    }));
  }
  if (squads.error) nodes.push(h('p', { class: 'row__sub', role: 'alert', text: squads.error }));
  return nodes;
}

function renderTogether(state) {
  const slot = document.getElementById('playing-together');
  const section = document.getElementById('section-together');
  if (!slot || !section) return;
  const nodes = playingTogether(state);
  section.hidden = !nodes.length;
  slot.replaceChildren(...nodes);
  if (nodes.length) readSquads();
}

if (typeof document !== 'undefined') {
  subscribe(renderTogether);
  window.addEventListener('squad-event', () => {
    squads.readAt = -Infinity;
    renderTogether(store.state);
  });
}
