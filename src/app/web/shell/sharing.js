// The sharing gates on screen: the three policy reads, a gate as one line with its fix, the
// fresh check before an invite, view links (one click copies a link that is view only, asks
// first and ends by itself) with their small card, and the host card's Link.

import { store, notify, render, setUi } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { timeUntil } from './state.js';
import { busy, button, errorText, h, icon, setText, working } from './dom.js';
import { segmented } from './controls.js';
import { ensureLoad, invalidate, loadConfig, loadInvites, loadLink, saveConfig, syncEngineLoads } from './settings.js';
import { gateFix, gateText, gateTone, gateWords, shareGate } from './gates.js';
import { hostHooks } from './computers.js';
import { createLink, knownLinks, linkUrl, refreshLinks, revokeLink, severalViewers } from './invites.js';

// ---------------------------------------------------------------- policy

export function sharePolicy() {
  syncEngineLoads(store.state);
  return { config: loadConfig(), invites: loadInvites(), link: loadLink() };
}

export function policyGate(action) {
  return shareGate(action, sharePolicy(), store.state, store.ui);
}

async function settledPolicy() {
  syncEngineLoads(store.state);
  await Promise.all([ensureLoad('config', loadConfig), ensureLoad('invites', loadInvites), ensureLoad('link', loadLink)]);
  return shareGate;
}

export function invitesLoad({ reload = false } = {}) {
  if (reload) invalidate('invites');
  syncEngineLoads(store.state);
  return loadInvites();
}

// Reads the policy fresh; throws the invite block's words when friends can't be invited now.
export async function inviteCheck() {
  invalidate('config', 'invites', 'link');
  await settledPolicy();
  const gate = policyGate('invite');
  if (gate) throw new Error(gateText(gate));
}

// The link gate after the reads settled; null when nothing stops a link.
export async function linkCheck() {
  await settledPolicy();
  return policyGate('link');
}

export async function runGateFix(fix) {
  if (fix === 'retry') {
    invalidate('config', 'invites', 'link');
    await settledPolicy();
  } else if (fix === 'restart') {
    try {
      await engine.restart();
    } catch (error) {
      // A restart left failed shows as the gate itself.
      if (store.ui.engineRestarting?.phase !== 'failed') throw error;
    }
    invalidate('config', 'invites', 'link');
  } else if (fix === 'hosting') {
    await invoke('hosting_set', { enabled: true });
  } else if (fix === 'wan' || fix === 'lan') {
    await saveConfig({ webrtc_allowed: fix });
    invalidate('config', 'invites');
    // The fix answers once the file is read again, so its gate never flickers to "Checking".
    await settledPolicy();
  }
  render();
}

// A gate as one status line: its words, the message (inline when failed or paused, else
// under "Why"), and its one fix.
export function gateLine(gate, prefix, onError = (message) => notify(message, 'danger'), { whyOpen = false, onWhy, runFix, fixBusy = false } = {}) {
  if (!gate) return null;
  const tone = gateTone(gate);
  const busyNow = tone === 'busy';
  const box = h('div', { class: 'gate', dataset: { kind: gate.kind, tone }, 'aria-busy': busyNow ? 'true' : null, role: 'status' });
  box.append(busyNow ? working(gateWords(gate)) : h('span', { class: 'gate__words' }, icon(tone === 'danger' ? 'warn' : 'help', 'icon--s'), h('span', { text: gateWords(gate) })));
  if (gate.message) {
    if (gate.failed || gate.kind === 'paused') {
      box.append(h('span', { class: 'gate__message', text: gate.message }));
    } else {
      const why = h('details', { class: 'gate__why', open: whyOpen || null }, h('summary', { text: 'Why' }), h('p', { text: gate.message }));
      why.addEventListener('toggle', () => onWhy?.(why.open));
      box.append(why);
    }
  }
  const fix = gateFix(gate);
  if (fix) {
    const node = button(fix.label, { size: 's', iconName: fix.glyph, id: `${prefix}-${fix.id}` });
    if (fixBusy) {
      node.setAttribute('aria-busy', 'true');
      node.disabled = true;
    }
    node.addEventListener('click', () => (runFix ? runFix(fix.fix) : busy(node, () => runGateFix(fix.fix), onError)));
    box.append(node);
  }
  return box;
}

// ---------------------------------------------------------------- view links

export const VIEW_LINK_LABEL = 'View link';
export const VIEW_LINK_TTLS = [['60', '1 hour'], ['1440', '1 day']];

let clock = () => Date.now();

export function liveViewLink(now = clock() / 1000) {
  return knownLinks().find((link) => !link.personal && link.label === VIEW_LINK_LABEL && link.require_approval !== false
    && typeof link.expires === 'number' && link.expires > now && linkUrl(link.id)) || null;
}

async function writeClipboard(text) {
  if (!text || !navigator.clipboard) throw new Error('Couldn’t copy');
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    throw new Error('Couldn’t copy');
  }
}

export async function copyViewLink({ ttlMinutes = 60, fresh = false } = {}) {
  syncEngineLoads(store.state);
  await ensureLoad('invites', loadInvites);
  let link = liveViewLink();
  if (link && fresh) {
    await revokeLink(link.id);
    link = null;
  }
  let id;
  let url;
  let expires;
  if (link) {
    ({ id, expires } = link);
    url = linkUrl(link.id);
  } else {
    const made = await createLink({ label: VIEW_LINK_LABEL, level: 'view', requireApproval: true, ttlMinutes, maxViewers: severalViewers() });
    if (!made.url) throw new Error('Link made · no address');
    ({ url } = made);
    id = made.invite?.id;
    expires = made.invite?.expires ?? null;
    try {
      await refreshLinks();
    } catch {
      // the list catches up on its next read
    }
  }
  await writeClipboard(url);
  return { id, url, expires };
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
  copy.addEventListener('click', () => busy(copy, () => writeClipboard(linkUrl(current.id) || current.url), fail));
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

// ---------------------------------------------------------------- the host card's Link

// Checks the gate first; when nothing stops it, copies a view link and opens its card. A gate
// or a failure stays under the card (ui.hostBlock), never a toast.
export async function hostCopyLink(anchor) {
  const block = store.ui.hostBlock;
  if (block.busy) return;
  setUi({ hostBlock: { ...block, busy: 'link', error: null } });
  try {
    const gate = await linkCheck();
    if (gate) {
      setUi({ hostBlock: { ...store.ui.hostBlock, action: 'link', busy: null, error: null, whyOpen: false } });
      focusBlocker();
      return;
    }
    const link = await copyViewLink();
    setUi({ hostBlock: { ...store.ui.hostBlock, action: null, busy: null, error: null } });
    const button = document.getElementById('copy-link-button');
    openViewLinkCard(button && button.getClientRects().length ? button : anchor, link);
  } catch (error) {
    setUi({ hostBlock: { ...store.ui.hostBlock, action: 'link', busy: null, error: { message: errorText(error), on: policyGate('link')?.kind ?? 'copy_failed' } } });
    focusBlocker();
  }
}

// A fix from the host card's blocker runs under the host step: the gate it started from stays
// shown until it answered, so the box does not flicker through the reads the fix sets off.
async function runHostFix(gate, fix) {
  if (store.ui.hostBlock.busy) return;
  setUi({ hostBlock: { ...store.ui.hostBlock, busy: 'fix', frozen: gate, error: null } });
  try {
    await runGateFix(fix);
    setUi({ hostBlock: { ...store.ui.hostBlock, busy: null, frozen: null } });
  } catch (error) {
    setUi({ hostBlock: { ...store.ui.hostBlock, busy: null, frozen: null, error: { message: errorText(error), on: gate.kind } } });
  }
  focusBlocker();
}

// A press that left focus on nothing (or on a button now disabled) hands it to the blocker.
function focusBlocker() {
  const active = document.activeElement;
  if (active && active !== document.body && !active.disabled) return;
  document.querySelector('#host-block button:not([disabled])')?.focus({ preventScroll: true });
}

// The host card's blocker under its buttons.
export function hostShareBlock(state, ui) {
  const block = ui.hostBlock;
  if (!block?.action) return { node: null, gated: false };
  let gate = (block.busy && block.frozen) || policyGate(block.action);
  if (block.error && (block.error.on === gate?.kind || (!gate && block.error.on === 'copy_failed'))) {
    gate = gate ? { ...gate, failed: true, message: block.error.message } : { kind: 'copy_failed', failed: true, message: block.error.message };
  }
  if (!gate) {
    if (!block.busy) queueMicrotask(() => setUi({ hostBlock: { ...store.ui.hostBlock, action: null, error: null, frozen: null } }));
    return { node: null, gated: false };
  }
  const gated = gate.kind !== 'copy_failed';
  if (['offline', 'paused', 'hosting_off', 'restart_failed'].includes(gate.kind)) return { node: null, gated };
  const line = gateLine(gate, 'host', null, {
    whyOpen: block.whyOpen, onWhy: (open) => { store.ui.hostBlock = { ...store.ui.hostBlock, whyOpen: open }; },
    runFix: (fix) => runHostFix(gate, fix), fixBusy: block.busy === 'fix',
  });
  const dismiss = button('', { kind: 'quiet', size: 's', iconName: 'x', attrs: { 'aria-label': 'Dismiss', title: 'Dismiss', dataset: { key: 'host-block-dismiss' } } });
  dismiss.classList.add('btn--icon');
  dismiss.addEventListener('click', () => setUi({ hostBlock: { action: null, busy: null, error: null, frozen: null, whyOpen: false } }));
  line.append(dismiss);
  line.id = 'host-block';
  return { node: line, gated };
}

export function resetSharingForTests(now = () => Date.now()) {
  clock = now;
  closeViewLinkCard();
}

if (typeof document !== 'undefined') {
  hostHooks.shareBlock = hostShareBlock;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#copy-link-button') : null;
    if (target && !target.disabled) hostCopyLink(target);
  });
}
