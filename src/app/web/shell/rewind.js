// The managed host's Rewind as the page knows it: whether it has Rewind (per engine target),
// the clip requests still waiting, how far friends look back, and the once-a-second poll that
// keeps them and the request toasts current. Answering a request lives here too, so a request
// answered anywhere never returns from an older poll.

import { store, render, subscribe } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget } from './state.js';
import { refreshRecording } from './recording.js';
import { lookBackLine, lookBackSpan } from './rewind-words.js';

export const POLL_MS = 1000;
export const NOTICE_KEY = 'kestrove-rewind-notice';
const TOAST_KIND = 'clip_request';

const host = {
  target: undefined, supported: null, answer: null, pending: [], span: 0,
  answered: new Set(), sound: new Map(), started: false, polling: false,
};

// Later modules: the notice's Settings opens the Rewind sheet.
export const rewindHooks = { openSettings: null };

function follow() {
  const target = engineTarget(store.state);
  if (host.target === target) return;
  Object.assign(host, { target, supported: null, answer: null, pending: [], span: 0 });
}

export function hostRewind() {
  follow();
  return { supported: host.supported, answer: host.answer, pending: host.pending, span: host.span };
}

// Notes what an answer (or a failure) says about support: `supported` false or a 404 is no,
// any other failure tells nothing. Renders when the value changed.
export function rewindSupported(state, error) {
  follow();
  let value = null;
  if (error) value = error?.status === 404 ? false : null;
  else if (state && typeof state === 'object') value = state.supported !== false;
  if (value === null || value === host.supported) return host.supported;
  host.supported = value;
  if (!value) Object.assign(host, { pending: [], span: 0, answer: null });
  render();
  return value;
}

export function alwaysLookBackLine() {
  follow();
  return host.supported === false ? null : lookBackLine(host.span);
}

// The host settings pane is on screen: clip requests are answered there, not in toasts.
export function rewindInView(ui = store.ui) {
  return ui.tab === 'settings' && (ui.settingsPane ?? 'host') === 'host';
}

// An answer's requests, less those this page answered.
export function pendingOf(answer) {
  const list = Array.isArray(answer?.requests) ? answer.requests : [];
  return list.filter((r) => r && r.id && !host.answered.has(r.id));
}

export function soundChoice(id) {
  return host.sound.has(id) ? host.sound.get(id) : true;
}

export function setSoundChoice(id, on) {
  host.sound.set(id, Boolean(on));
}

export function toastId(request) {
  return `local-clip-${request.id}`;
}

// Answers one request: Always first (a cloud request), then the engine; the request then
// counts as answered here, whatever the next poll (started earlier) still lists. `plain` sends
// `{allow}` alone (the editor's Deny).
export async function answerRequest(request, { allow, always = false, plain = false }) {
  const cloud = request.cloud && typeof request.cloud === 'object' ? request.cloud : null;
  if (cloud && always && allow) await invoke('clip_always', { friendId: cloud.account, on: true });
  const body = cloud && !plain ? { allow, always: Boolean(always && allow), sound: soundChoice(request.id) } : { allow };
  await engine.post(`/api/tallowfen/clips/requests/${encodeURIComponent(request.id)}`, body);
  host.answered.add(request.id);
  host.sound.delete(request.id);
  store.ui.dismissed.add(toastId(request));
  host.pending = host.pending.filter((r) => r.id !== request.id);
  syncToasts();
  render();
}

// Every clip-request toast whose request is still pending and was not closed by the person.
function syncToasts() {
  const pending = new Map(host.pending.map((r) => [toastId(r), r]));
  const kept = store.ui.local.filter((t) => t.kind !== TOAST_KIND || (pending.has(t.id) && !store.ui.dismissed.has(t.id)));
  const shown = new Set(kept.map((t) => t.id));
  const added = [];
  for (const [id, request] of pending) {
    if (shown.has(id) || store.ui.dismissed.has(id)) continue;
    added.push({ id, kind: TOAST_KIND, request });
  }
  const next = [...kept.map((t) => (t.kind === TOAST_KIND ? { ...t, request: pending.get(t.id) } : t)), ...added];
  const changed = added.length > 0 || kept.length !== store.ui.local.length;
  store.ui.local = next;
  return changed;
}

function noticeSet() {
  try {
    return Boolean(localStorage.getItem(NOTICE_KEY));
  } catch {
    return true;
  }
}

function setNotice() {
  try {
    localStorage.setItem(NOTICE_KEY, '1');
  } catch { /* storage refused: the notice may show again */ }
}

function noticeOnce(answer) {
  if (!answer.enabled || rewindInView() || noticeSet()) return false;
  setNotice();
  store.ui.local = [...store.ui.local, {
    id: 'local-rewind-notice', kind: 'info', tone: 'info', at: Math.floor(Date.now() / 1000),
    text: `Rewind keeps your last ${Number(answer.seconds) || 0} s · private apps never`,
    action: { label: 'Settings', run: async () => rewindHooks.openSettings?.(null) },
  }];
  return true;
}

// One poll: the recording, then Rewind (failures ignored).
export async function pollRewind() {
  if (host.polling) return;
  host.polling = true;
  try {
    await refreshRecording();
    if (store.state.engine?.state !== 'ready') return;
    follow();
    const target = host.target;
    let answer;
    try {
      answer = await engine.get('/api/tallowfen/rewind');
    } catch (error) {
      if (engineTarget(store.state) === target) rewindSupported(null, error);
      if (host.supported === false && syncToasts()) render();
      return;
    }
    if (engineTarget(store.state) !== target) return;
    rewindSupported(answer);
    if (!host.supported) {
      if (syncToasts()) render();
      return;
    }
    const before = JSON.stringify([host.answer, host.span, host.pending]);
    host.answer = answer;
    host.span = lookBackSpan(answer);
    const noticed = noticeOnce(answer);
    host.pending = pendingOf(answer);
    const toasts = syncToasts();
    if (noticed || toasts || JSON.stringify([host.answer, host.span, host.pending]) !== before) render();
  } finally {
    host.polling = false;
  }
}

// Started once at page start-up: every second, at once on a cloud clip event, and at once when
// an engine becomes ready (so Rewind's rows don't wait a second to appear).
export function startRewindHost() {
  if (host.started) return;
  host.started = true;
  setInterval(pollRewind, POLL_MS);
  window.addEventListener('clips-event', () => pollRewind());
  let seen = null;
  subscribe((state) => {
    const now = `${engineTarget(state)}|${state.engine?.state}`;
    if (now === seen) return;
    seen = now;
    if (state.engine?.state === 'ready') queueMicrotask(() => pollRewind());
  });
  pollRewind();
}
