// The dock's people bar: one avatar per shown guest while hosting is on, badged with the input
// they hold now; a click opens People & permissions on that person. The live strip puts
// itself in front of it.

import { store, subscribe } from './store.js';
import { describeConnection } from './state.js';
import { personName, personTier, TIER_WORDS } from './tiers.js';
import { avatar, h, icon, fill } from './dom.js';
import { guestChange, shownGuests, shownPermissions } from './rights.js';
import { panelHooks } from './panel-hooks.js';

function heldInput(permissions) {
  if (permissions.keyboard || permissions.mouse) return { glyph: 'keyboard', words: 'Mouse & keys' };
  if (permissions.gamepad || permissions.keyboard_as_controller) return { glyph: 'gamepad', words: 'Controller' };
  return null;
}

export function barModel(state) {
  if (!state.hosting.enabled) return [];
  return shownGuests(state).map((guest) => {
    const tier = personTier(guest, state);
    const held = heldInput(shownPermissions(guest));
    const name = personName(guest) || 'Guest';
    const tip = [name, TIER_WORDS[tier], held?.words, describeConnection(guest)].filter(Boolean).join(' · ');
    const change = guestChange(guest.id);
    return { id: guest.id, name, badge: held?.glyph ?? null, tip, busy: Boolean(change?.busy), leaving: change?.op === 'kick' };
  });
}

function renderBar(state) {
  const bar = document.getElementById('people');
  if (!bar) return;
  const model = barModel(state);
  bar.hidden = model.length === 0;
  const focused = bar.contains(document.activeElement) ? document.activeElement.dataset.id : null;
  fill(bar, model.map((m) => {
    const node = h('button', {
      type: 'button', class: 'people__person', title: m.tip, 'aria-label': m.tip,
      dataset: { id: m.id, busy: m.busy ? 'true' : null, leaving: m.leaving ? 'true' : null },
    }, avatar(m.name), m.badge ? h('span', { class: 'people__badge', 'aria-hidden': 'true' }, icon(m.badge, 'icon--s')) : null);
    node.addEventListener('click', () => panelHooks.open?.(store.state, node, { guestId: m.id }));
    return node;
  }));
  if (focused) bar.querySelector(`[data-id="${focused}"]`)?.focus({ preventScroll: true });
}

if (typeof document !== 'undefined') subscribe(renderBar);
