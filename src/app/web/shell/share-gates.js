// The sharing gates and the words about what is shared: what stops a link or a friend invite
// right now, in two or three words with one fix; what the Share sheet's sources and a made
// link are called; the policy reads, a gate as one line with its fix, and the host card's
// Link, which copies a view link.

import { notify, render, setUi, store } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { appBlock, describeEngine, engineStatus, isWeb, needsRestart } from './state.js';
import { busy, button, clipboardLater, errorText, h, icon, working } from './dom.js';
import { hostHooks } from './computers.js';
import { levelName } from './rights.js';
import { copyViewLink, openViewLinkCard, resetViewLinkForTests } from './viewlink.js';
import { ensureLoad, invalidate, loadConfig, loadInvites, loadLink, syncEngineLoads } from './reads.js';
import { saveConfig } from './settings-rows.js';

export const GATE_WORDS = Object.freeze({
  restarting: ['Restarting…', null, 'busy'],
  restart_failed: ['Restart failed', 'restart', 'danger'],
  offline: ['Offline', null, 'danger'],
  paused: ['Paused', null, 'warn'],
  hosting_off: ['Hosting is off', 'hosting', 'warn'],
  loading: ['Checking access…', null, 'busy'],
  policy_error: ['Couldn’t check access', 'retry', 'danger'],
  restart_required: ['Restart to apply', 'restart', 'warn'],
  pc_only: ['This PC only', 'lan', 'warn'],
  no_address: ['No guest address', null, 'warn'],
  lan_only: ['Internet links are off', 'wan', 'warn'],
  private_link_update: ['Engine update needed', null, 'warn'],
  needs_internet: ['Invites need internet access', 'wan', 'warn'],
  cloud_offline: ['Kestrove Cloud offline', 'retry', 'warn'],
  copy_failed: ['Couldn’t copy', null, 'danger'],
});

// fix → [label by kind (or one label), button id after its prefix, glyph]
export const GATE_FIXES = Object.freeze({
  retry: ['Try again', 'reach-retry', 'reload'],
  restart: [{ restart_failed: 'Try again', restart_required: 'Restart now' }, 'reach-restart', 'reload'],
  wan: ['Allow internet links', 'enable-wan', 'globe'],
  lan: ['Allow local links', 'enable-lan', 'lan'],
  hosting: ['Turn on Hosting', 'hosting-on', 'computers'],
});

export function gateWords(gate) {
  return GATE_WORDS[gate?.kind]?.[0] ?? '';
}

export function gateTone(gate) {
  if (!gate) return null;
  if (gate.failed) return 'danger';
  if (gate.kind === 'paused') return gate.busy ? 'busy' : 'warn';
  return GATE_WORDS[gate.kind]?.[2] ?? 'warn';
}

export function gateFix(gate) {
  const fix = GATE_WORDS[gate?.kind]?.[1];
  if (!fix) return null;
  const [labels, id, glyph] = GATE_FIXES[fix];
  const label = typeof labels === 'string' ? labels : labels[gate.kind];
  return { fix, label, id, glyph };
}

export function gateText(gate) {
  return gate?.message || gateWords(gate) || 'Links are unavailable right now.';
}

const REACHES = new Set(['wan', 'lan', 'pc']);

// A missing key is the engine's compiled default, which is never the internet.
export function effectiveGuestReach(cfg, invites) {
  if (REACHES.has(cfg?.webrtc_allowed)) return cfg.webrtc_allowed;
  if (REACHES.has(invites?.webrtc_allowed)) return invites.webrtc_allowed;
  return 'lan';
}

function runningReach(cfg, invites) {
  return REACHES.has(invites?.webrtc_allowed) ? invites.webrtc_allowed : effectiveGuestReach(cfg, invites);
}

// An engine that doesn't say what it runs leaves the page's own pending-restart keys to decide.
function reported(invites) {
  return REACHES.has(invites?.webrtc_allowed) ? invites.webrtc_allowed : null;
}

function cloudOnline(link) {
  return link?.state === 'online' && Boolean(link.public_url);
}

// Would a link copied now be refused by the running engine?
export function shareLinkBlockedReason(cfg, invites, link, ui) {
  const configured = effectiveGuestReach(cfg, invites);
  const running = runningReach(cfg, invites);
  if (needsRestart(ui, 'webrtc_allowed', configured, reported(invites))) {
    return { kind: 'restart_required', message: 'Saved · restart the engine before sharing a link' };
  }
  if (running === 'pc') {
    return { kind: 'pc_only', message: 'Guest connections are restricted to this PC. Choose the intended guest access in Network settings; local device pairing remains separate.' };
  }
  if (invites?.invite_link_policy === 'runtime_reach') {
    if (invites.invite_link_available === true) return null;
    return { kind: 'no_address', message: 'No shareable guest address is available. Check remote access in Network settings, or pair a local device in Devices.' };
  }
  if (running === 'lan') {
    if (cloudOnline(link)) {
      return { kind: 'lan_only', message: 'Internet guest links are disabled. Allow internet guests and restart to share a cloud link; local device pairing still works.' };
    }
    return { kind: 'private_link_update', message: 'This engine needs an update for reliable private-network share links. Local device pairing is still available in Devices.' };
  }
  if (!cloudOnline(link) && !invites?.suggested_host) {
    return { kind: 'no_address', message: 'Remote access is not connected and no private-network address is available. Check Network settings before sharing.' };
  }
  return null;
}

// Cloud invitations need internet admission that the running engine applies.
export function friendInviteBlock(cfg, invites, link, ui) {
  const configured = effectiveGuestReach(cfg, invites);
  const running = runningReach(cfg, invites);
  if (needsRestart(ui, 'webrtc_allowed', configured, reported(invites))) {
    return { kind: 'restart_required', message: 'Saved · restart the engine before inviting' };
  }
  if (running !== 'wan') {
    return { kind: 'needs_internet', message: 'Friend invitations need internet guest access enabled and applied. Check Network settings; local device pairing is separate.' };
  }
  if (link?.state !== 'online' || !link.public_url || invites?.cloud_invites_available === false) {
    return { kind: 'cloud_offline', message: 'Remote access is not connected. Reconnect it in Network settings before inviting friends.' };
  }
  return null;
}

export function friendInviteBlockedReason(cfg, invites, link, ui) {
  return friendInviteBlock(cfg, invites, link, ui)?.message ?? null;
}

// A read answers when it is ready, or refreshing in the background with data.
export function answers(entry) {
  if (!entry) return false;
  return entry.status === 'ready' || (entry.status === 'loading' && entry.data != null);
}

// The gate for `link` or `invite` now; reads are cache entries {status, data, error}, and
// `config` carries the file under `data.config`.
export function shareGate(action, { config, invites, link }, state, ui) {
  const status = engineStatus(state, ui);
  if (status === 'restarting') return { kind: 'restarting' };
  if (state.engine.state !== 'ready') {
    return { kind: 'offline', message: describeEngine(state.engine, false, isWeb(state), false, state.mac_host).title };
  }
  const block = appBlock(state);
  if (block) return { kind: 'paused', message: block.reason, busy: block.busy };
  if (!state.hosting.enabled) return { kind: 'hosting_off' };
  const reads = [config, invites, link];
  const done = (entry) => answers(entry) || entry?.status === 'error' || entry?.status === 'unsupported';
  if (!reads.every(done)) return { kind: 'loading' };
  const failed = reads.find((entry) => !answers(entry));
  if (failed) {
    return { kind: 'policy_error', message: `Couldn’t verify guest connection policy (${failed.error || 'engine error'}). Try again before copying a share link.` };
  }
  const cfg = config.data?.config ?? config.data ?? {};
  const gate = action === 'invite'
    ? friendInviteBlock(cfg, invites.data, link.data, ui)
    : shareLinkBlockedReason(cfg, invites.data, link.data, ui);
  if (gate?.kind === 'restart_required' && ui?.engineRestarting?.phase === 'failed') {
    return { kind: 'restart_failed', message: ui.engineRestarting.error };
  }
  return gate;
}

// ---------------------------------------------------------------- what is shared

export function isProtectedWindowCaptureSupported(sources) {
  return sources?.windows_supported === true
    && (sources.windows_isolated === true || sources.window_capture_mode === 'wgc_isolated');
}

export function describeShareState(share, sources) {
  const source = share?.source;
  if (source?.type === 'window') {
    const state = share.state ?? source.state;
    if (state === 'minimized') return { tone: 'warn', icon: 'warn', text: 'App minimized · paused', reason: source.reason ?? share.reason ?? '' };
    if (state === 'closed') return { tone: 'danger', icon: 'error', text: 'App closed · stopped', reason: source.reason ?? share.reason ?? '' };
    if (state === 'unavailable' || source.available === false || share.available === false) {
      return { tone: 'danger', icon: 'error', text: 'App not capturable · paused', reason: source.reason ?? share.reason ?? '' };
    }
    if (share.isolated === true || source.isolated === true || isProtectedWindowCaptureSupported(sources)) {
      return { tone: 'ok', icon: 'shield', text: 'Only this app', reason: '' };
    }
    return { tone: 'warn', icon: 'warn', text: 'Engine update needed', reason: share.reason ?? '' };
  }
  return { tone: 'warn', icon: 'computers', text: 'Whole screen', reason: share?.reason || 'Pop-ups and notifications on this screen are seen too' };
}

const SEPARATORS = /\s*[-–—|·]\s*/;

// A window's title without its app's name, so two windows of one app read apart.
export function windowTitle(title, app) {
  const name = String(app ?? '').trim().toLowerCase();
  const parts = String(title ?? '').split(SEPARATORS).map((p) => p.trim()).filter(Boolean);
  return parts.filter((part) => part.toLowerCase() !== name).join(' · ');
}

export function windowAppName(window) {
  if (window?.app_name) return window.app_name;
  if (window?.exe) return String(window.exe).replace(/\.exe$/i, '');
  return window?.title || 'App';
}

// A window's name: its app's, or, with two windows of that app open, its own title.
export function windowName(window, windows = []) {
  const app = windowAppName(window);
  const twins = windows.filter((w) => windowAppName(w) === app).length > 1;
  if (!twins) return app;
  return windowTitle(window.title, app) || app;
}

export function primaryDisplay(sources) {
  const displays = sources?.displays ?? [];
  return displays.find((d) => d.primary) || displays[0] || null;
}

export function displayName(display, sources) {
  if (!display) return 'Main screen';
  if (display.name) return display.name;
  const at = (sources?.displays ?? []).findIndex((d) => String(d.id) === String(display.id));
  return `Screen ${at >= 0 ? at + 1 : 1}`;
}

// The name of what a share shows.
export function sourceName(source, sources, share) {
  if (!source) return displayName(primaryDisplay(sources), sources);
  if (source.type === 'window') {
    const windows = sources?.windows ?? [];
    const found = windows.find((w) => String(w.id) === String(source.id));
    if (found) return windowName(found, windows);
    return share?.source?.app_name || source.app_name || 'An app';
  }
  const display = (sources?.displays ?? []).find((d) => String(d.id) === String(source.id));
  return display ? displayName(display, sources) : displayName(primaryDisplay(sources), sources);
}

// Choices compare by type and id; the primary display equals no choice at all.
export function sameChoice(a, b, sources) {
  const norm = (c) => {
    if (!c) return null;
    const primary = primaryDisplay(sources);
    if (c.type === 'display' && primary && String(primary.id) === String(c.id)) return null;
    return `${c.type}:${c.id}`;
  };
  return norm(a) === norm(b);
}

// What a payload sends for a choice: null for the primary display.
export function choicePayload(choice, sources) {
  if (!choice) return null;
  const primary = primaryDisplay(sources);
  if (choice.type === 'display' && primary && String(primary.id) === String(choice.id)) return null;
  return { type: choice.type, id: choice.id };
}

// ---------------------------------------------------------------- a made link's words

function timeLeft(expires, now, compact) {
  const seconds = expires - now;
  if (!(seconds > 0)) return '';
  if (seconds >= 86400) {
    const d = Math.round(seconds / 86400);
    return compact ? `${d}d` : `${d} d left`;
  }
  if (seconds >= 3600) {
    const hours = Math.round(seconds / 3600);
    return compact ? `${hours}h` : `${hours} h left`;
  }
  const m = Math.max(1, Math.round(seconds / 60));
  return compact ? `${m}m` : `${m} min left`;
}

function askWords(link) {
  return link?.personal || link?.require_approval !== false ? 'Asks first' : 'No asking';
}

export function describeLink(link, level, now) {
  const parts = [levelName(level), askWords(link)];
  if (!link?.personal) {
    parts.push(link?.max_viewers > 1 ? `Up to ${link.max_viewers}` : 'One person');
    const left = typeof link?.expires === 'number' ? timeLeft(link.expires, now, false) : '';
    if (left) parts.push(left);
  }
  if (link?.active_viewers > 0) parts.push(`${link.active_viewers} in`);
  return parts.join(' · ');
}

export function linkLine(link, level, now) {
  const parts = [levelName(level), askWords(link)];
  const left = !link?.personal && typeof link?.expires === 'number' ? timeLeft(link.expires, now, true) : '';
  if (left) parts.push(left);
  return parts.join(' · ');
}

// The sharing gates on screen: the three policy reads, a gate as one line with its fix, the
// fresh check before an invite, and the host card's Link, which copies a view link.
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
// or a failure stays under the card (ui.hostBlock), never a toast. The clipboard write begins
// with the press (here, or in the press that led here): the link is made only after it.
export async function hostCopyLink(anchor, clipboard = clipboardLater()) {
  const block = store.ui.hostBlock;
  if (block.busy) {
    clipboard.drop();
    return;
  }
  setUi({ hostBlock: { ...block, busy: 'link', error: null } });
  try {
    const gate = await linkCheck();
    if (gate) {
      clipboard.drop();
      setUi({ hostBlock: { ...store.ui.hostBlock, action: 'link', busy: null, error: null, whyOpen: false } });
      focusBlocker();
      return;
    }
    const link = await copyViewLink({ clipboard });
    setUi({ hostBlock: { ...store.ui.hostBlock, action: null, busy: null, error: null } });
    const button = document.getElementById('copy-link-button');
    openViewLinkCard(button && button.getClientRects().length ? button : anchor, link);
  } catch (error) {
    clipboard.drop();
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
