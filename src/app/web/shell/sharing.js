// The sharing gates on screen: the three policy reads, a gate as one line with its fix, the
// fresh check before an invite, and the host card's Link, which copies a view link.

import { store, notify, render, setUi } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { busy, button, errorText, h, icon, working } from './dom.js';
import { ensureLoad, invalidate, loadConfig, loadInvites, loadLink, saveConfig, syncEngineLoads } from './settings.js';
import { gateFix, gateText, gateTone, gateWords, shareGate } from './gates.js';
import { hostHooks } from './computers.js';
import { copyViewLink, openViewLinkCard, resetViewLinkForTests } from './viewlink.js';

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
  resetViewLinkForTests(now);
}

if (typeof document !== 'undefined') {
  hostHooks.shareBlock = hostShareBlock;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#copy-link-button') : null;
    if (target && !target.disabled) hostCopyLink(target);
  });
}
