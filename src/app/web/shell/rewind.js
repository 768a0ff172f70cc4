// The managed host's Rewind as the page knows it: whether it has Rewind (per engine target),
// the clip requests still waiting, how far friends look back, and the once-a-second poll that
// keeps them and the request toasts current. Answering a request lives here too, so a request
// answered anywhere never returns from an older poll.

import { store, render, subscribe } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget, WEB_APP_URL } from './state.js';
import { refreshRecording, setRecordingReason } from './recording.js';

// Rewind and clips in words: lengths, memory, requests, expiry and links. Pure, so the
// settings rows, the panel, the toasts and the Clips sheet all say the same thing.
// Cloud clips go away this many days after they are made.
export const EXPIRE_DAYS = 30;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export const AUDIENCES = {
  link: { short: 'Link', words: 'Anyone with the link' },
  friends: { short: 'Friends', words: 'Friends' },
  private: { short: 'Only me', words: 'Only you' },
};

// "m:ss" of a length in milliseconds, whole seconds, never negative.
export function duration(ms) {
  const total = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function memoryText(mb) {
  const value = Math.max(0, Number(mb) || 0);
  return value < 1000 ? `${Math.round(value)} MB` : `${(value / 1000).toFixed(1)} GB`;
}

export function fileManager(platform) {
  const name = String(platform ?? '').toLowerCase();
  if (name.startsWith('mac') || name === 'darwin') return 'Finder';
  if (name.startsWith('win')) return 'Explorer';
  return 'Files';
}

export function unavailableText(platform) {
  return String(platform ?? '').toLowerCase().startsWith('win')
    ? 'Not on Windows hosts yet · coming in a later update'
    : 'Not available on this host';
}

// How far back friends see when they join: the window while Rewind is on and "Before they
// joined" lets anyone look back.
export function lookBackSpan(settings) {
  if (!settings?.enabled) return 0;
  if (settings.before_join !== 'friends' && settings.before_join !== 'everyone') return 0;
  return Math.max(0, Number(settings.seconds) || 0);
}

export function lookBackLine(span) {
  const seconds = Number(span) || 0;
  if (seconds <= 0) return null;
  let words = `${seconds} seconds`;
  if (seconds === 60) words = 'minute';
  else if (seconds % 60 === 0) words = `${seconds / 60} minutes`;
  return `Always lets them see the last ${words} too`;
}

export function liveLine(state) {
  if (!state?.enabled || !(Number(state.seconds) > 0)) return { text: 'Nothing recorded', warning: false };
  if (!state.recording) return { text: state.quality_notice || 'Nothing recorded', warning: Boolean(state.quality_notice) };
  const rewinding = Array.isArray(state.rewinding) ? state.rewinding.length : 0;
  return { text: `In memory only · ${rewinding} rewinding`, warning: false };
}

export function windowTitle(seconds) {
  const value = Number(seconds) || 0;
  if (value <= 0) return 'Off';
  return value === 60 ? 'Last minute' : `Last ${value} s`;
}

// The Quality picker: every available quality, plus the one picked even when it no longer is.
export function qualityOptions(settings) {
  const list = Array.isArray(settings?.qualities) ? settings.qualities : [];
  return list.filter((q) => q && (q.available || q.id === settings.quality)).map((q) => {
    let line = `${memoryText(q.mb_per_min)}/min · ${q.height}p${q.fps} · ${Math.round((Number(q.kbps) || 0) / 1000)} Mbps`;
    if (q.fits === false) line += ' · more than this computer allows';
    return { value: q.id, label: q.label || q.id, line };
  });
}

// A folder path that wraps only after its separators.
export function folderPath(path) {
  return String(path ?? '').replace(/([/\\])/g, '$1\u200b');
}

export function heldText(ms) {
  return `Held in memory ${duration(Math.max(0, Number(ms) || 0))} — nothing is saved on this PC`;
}

export function requestWords(request) {
  const name = request?.name || 'A guest';
  const cloud = request?.cloud;
  if (!cloud) return { title: `${name} wants a clip`, line: duration(request?.duration_ms) };
  const title = Number(cloud.part) > 0 ? `${name} wants to clip your view` : `${name} wants to share a clip`;
  const audience = AUDIENCES[cloud.audience]?.words ?? AUDIENCES.link.words;
  const days = Number(cloud.expire_days) > 0 ? Number(cloud.expire_days) : EXPIRE_DAYS;
  return { title, line: `${duration(request.duration_ms)} · ${audience} · for ${days} days` };
}

// expires_at is in unix seconds; now in milliseconds.
export function expiryText(expiresAt, now = Date.now()) {
  const days = Math.max(0, Math.ceil((Number(expiresAt) - now / 1000) / 86400));
  if (days === 0) return 'Goes away today';
  if (days === 1) return 'Goes away tomorrow';
  const at = new Date(Number(expiresAt) * 1000);
  return `Goes away ${MONTHS[at.getMonth()]} ${at.getDate()} · in ${days} days`;
}

export function clipUrl(clip, identity) {
  if (clip?.url) return clip.url;
  let origin;
  try {
    origin = new URL(identity?.web_url || WEB_APP_URL).origin;
  } catch {
    origin = new URL(WEB_APP_URL).origin;
  }
  return `${origin}/c/${clip?.id ?? ''}`;
}

// A held clip's row title: its title, else when it was made ("Nov 9, 20:48"), else its name.
export function clipRowTitle(clip) {
  if (clip?.title) return clip.title;
  const made = Number(clip?.created_unix_ms);
  if (made > 0) {
    const at = new Date(made);
    const two = (n) => String(n).padStart(2, '0');
    return `${MONTHS[at.getMonth()]} ${at.getDate()}, ${two(at.getHours())}:${two(at.getMinutes())}`;
  }
  return clip?.name || 'Clip';
}

export function clipRowLine(clip) {
  let line = `${clip?.guest_name || 'You'} · ${duration(clip?.duration_ms)}`;
  if (Number(clip?.height) > 0) line += ` · ${clip.height}p${Number(clip.fps) || ''}`;
  if (clip && !clip.in_memory) line += ' · Saved';
  return line;
}

// A cloud part being pulled from memory.
export function uploadWords(part) {
  const who = part?.approved_by === 'owner' || !part?.name ? 'Your clip' : `${part.name}’s clip`;
  const total = Number(part?.total_kib) || 0;
  const percent = total > 0 ? Math.floor((100 * (Number(part.uploaded_kib) || 0)) / total) : 0;
  return { title: `${who} · uploading ${percent}%`, line: `${duration(part?.duration_ms)} · held in memory until the cloud has it` };
}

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
    setRecordingReason(answer?.recording ? null : answer?.quality_notice);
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
