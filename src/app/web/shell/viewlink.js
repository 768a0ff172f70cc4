// View links: one click copies a link that is view only, asks first and ends by itself, and
// its small card under the button (how long it lasts, Stop, Copy).

import { store } from './store.js';
import { timeUntil } from './state.js';
import { busy, button, clipboardLater, copyText, errorText, h, icon, setText } from './dom.js';
import { segmented } from './controls.js';
import { ensureLoad, loadInvites, syncEngineLoads } from './reads.js';
import { createLink, knownLinks, linkUrl, refreshLinks, revokeLink, severalViewers } from './invites.js';

export const VIEW_LINK_LABEL = 'View link';
export const VIEW_LINK_TTLS = [['60', '1 hour'], ['1440', '1 day']];

let clock = () => Date.now();

export function liveViewLink(now = clock() / 1000) {
  return knownLinks().find((link) => !link.personal && link.label === VIEW_LINK_LABEL && link.require_approval !== false
    && typeof link.expires === 'number' && link.expires > now && linkUrl(link.id)) || null;
}

// `clipboard`: a clipboard write the press began (made here when the press calls this itself),
// so the address reaches the clipboard however long making the link takes.
export async function copyViewLink({ ttlMinutes = 60, fresh = false, clipboard = clipboardLater() } = {}) {
  let made;
  try {
    made = await viewLink(ttlMinutes, fresh);
  } catch (error) {
    clipboard.drop();
    throw error;
  }
  await clipboard.fill(made.url);
  return made;
}

async function viewLink(ttlMinutes, fresh) {
  syncEngineLoads(store.state);
  await ensureLoad('invites', loadInvites);
  let link = liveViewLink();
  if (link && fresh) {
    await revokeLink(link.id);
    link = null;
  }
  if (link) return { id: link.id, url: linkUrl(link.id), expires: link.expires };
  const made = await createLink({ label: VIEW_LINK_LABEL, level: 'view', requireApproval: true, ttlMinutes, maxViewers: severalViewers() });
  if (!made.url) throw new Error('Link made · no address');
  try {
    await refreshLinks();
  } catch {
    // the list catches up on its next read
  }
  return { id: made.invite?.id, url: made.url, expires: made.invite?.expires ?? null };
}

let card = null;

export function closeViewLinkCard() {
  if (!card) return;
  const { node, anchor, cleanup } = card;
  card = null;
  cleanup();
  node.remove();
  return anchor;
}

function endsWords(expires) {
  const until = typeof expires === 'number' ? timeUntil(expires, Math.floor(clock() / 1000)) : '';
  return until ? `Ends ${until}` : '';
}

export function openViewLinkCard(anchor, link) {
  closeViewLinkCard();
  let current = link;
  const error = h('p', { class: 'field-error view-link__error', role: 'alert', hidden: true });
  const ends = h('span', { class: 'chip', id: 'view-link-ends' });
  const paintEnds = () => {
    const words = endsWords(current.expires);
    ends.hidden = !words;
    setText(ends, words);
  };
  const fail = (message) => {
    error.hidden = false;
    setText(error, message);
  };
  const left = typeof current.expires === 'number' ? current.expires - clock() / 1000 : 0;
  const lasts = segmented(VIEW_LINK_TTLS.map(([value, label]) => [value, label]), left > 2 * 3600 ? '1440' : '60', (value) => {
    error.hidden = true;
    copyViewLink({ ttlMinutes: Number(value), fresh: true }).then((made) => {
      current = made;
      paintEnds();
    }, (e) => fail(errorText(e)));
  }, { label: 'Lasts', size: 's', id: 'view-link-lasts' });
  const stop = button('Stop', { kind: 'danger', size: 's', id: 'view-link-stop', attrs: { title: 'Stop this link; people who joined with it leave' } });
  stop.addEventListener('click', () => busy(stop, async () => {
    await revokeLink(current.id);
    refreshLinks().catch(() => {});
    const back = closeViewLinkCard();
    back?.focus?.({ preventScroll: true });
  }, fail));
  const copy = button('Copy', { kind: 'primary', size: 's', id: 'view-link-copy' });
  copy.addEventListener('click', () => busy(copy, () => copyText(linkUrl(current.id) || current.url), fail));
  const node = h('div', { class: 'view-link', id: 'view-link-card', role: 'dialog', 'aria-label': 'View link' },
    h('p', { class: 'view-link__head' }, icon('link', 'icon--s'), h('span', { text: 'View link copied' })),
    h('p', { class: 'view-link__chips' },
      h('span', { class: 'chip', title: 'No mouse, keys or games', text: 'View only' }),
      h('span', { class: 'chip', title: 'You let each person in', text: 'Asks first' }), ends),
    h('div', { class: 'view-link__lasts' }, h('span', { class: 'row__sub', text: 'Lasts' }), lasts), error,
    h('div', { class: 'view-link__foot' }, stop, copy));
  paintEnds();
  document.body.append(node);
  const box = anchor?.getBoundingClientRect?.();
  if (box) {
    node.style.setProperty('--view-link-x', `${Math.max(12, Math.min(box.left, window.innerWidth - 332))}px`);
    node.style.setProperty('--view-link-y', `${box.bottom + 8}px`);
  }
  const outside = (event) => {
    if (!node.contains(event.target) && !(anchor && anchor.contains(event.target))) closeViewLinkCard();
  };
  const escape = (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    const back = closeViewLinkCard();
    back?.focus?.({ preventScroll: true });
  };
  document.addEventListener('pointerdown', outside, true);
  node.addEventListener('keydown', escape);
  card = { node, anchor, cleanup: () => document.removeEventListener('pointerdown', outside, true) };
  copy.focus({ focusVisible: false });
}

export function resetViewLinkForTests(now = () => Date.now()) {
  clock = now;
  closeViewLinkCard();
}
