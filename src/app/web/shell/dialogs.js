// The shared decision dialog for destructive actions, and the join field with its
// "Connect to …?" confirmation, and the device links the join field must recognise.

import { busy, setText, errorText, h, formatFingerprint } from './dom.js';
import { closeDialog, routeEscape, cancelExit } from './motion.js';
import { notify, setUi, store } from './store.js';
import { invoke } from './ipc.js';
import { classifyJoinInput, WEB_APP_URL } from './state.js';

// Device links and the words of linking, without the page: reading and making the one-use link
// that carries an account and a pairing code, and the three word pairs the existing device
// offers when the new one waits for approval.
export const LINK_MAX = 256;
export const CODE_LIFE_S = 305;
export const NATIVE_PREFIX = 'tallowfen://link-device';
export const PAIR_URL = `${WEB_APP_URL}/app/`;
export const INVALID = 'This device link is invalid. Ask for a new link on your other device.';
export const EXPIRED = 'This device link has expired. Ask for a new link.';
export const DECOYS = ['AMBER', 'ORBIT', 'LUNAR', 'MAPLE', 'RIVER', 'EMBER', 'SOLAR', 'HAVEN', 'CORAL', 'DELTA',
  'FABLE', 'GLINT', 'IVORY', 'JUNIPER', 'KESTREL', 'MEADOW'];
export const TRUST_LINE = 'It gets owner access to your computers';
export const TRUST_SENTENCE = 'Linked devices can access this account’s computers over LAN or the internet with owner privileges. Being on the same Wi-Fi does not grant access.';

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const SHAPE = new RegExp(`^(?:${escape(PAIR_URL.slice(0, -1))}/?|${escape(NATIVE_PREFIX)})`
  + '#pair=1&account=(\\d{6})&code=(\\d{6})&expires=(\\d{10})$');

// Pairing-shaped input is reserved for device linking, even when malformed.
export function isDeviceLink(text) {
  return /^tallowfen:\/\/link-device/i.test(text) || /[?#](pair|account|code)=/.test(text);
}

export class DeviceLinkError extends Error {}

// {account, code, expires} of a device link, or a DeviceLinkError with the words to show.
export function parseDeviceLink(input, now = Date.now() / 1000) {
  if (typeof input !== 'string' || input.length > LINK_MAX) throw new DeviceLinkError(INVALID);
  const match = SHAPE.exec(input);
  if (!match) throw new DeviceLinkError(INVALID);
  const expires = Number(match[3]);
  if (expires <= now) throw new DeviceLinkError(EXPIRED);
  if (expires > now + CODE_LIFE_S) throw new DeviceLinkError(INVALID);
  return { account: match[1], code: match[2], expires };
}

// The link for a code the app gave ("123 456", account "#482193" or "482193"): the web
// address, or the app's own when `native`. It must read back, else it throws.
export function deviceLink(account, code, expires, native = false, now = Date.now() / 1000) {
  const prefix = native ? NATIVE_PREFIX : PAIR_URL;
  const link = `${prefix}#pair=1&account=${String(account ?? '').replace(/^#/, '')}`
    + `&code=${String(code ?? '').replace(/\s/g, '')}&expires=${Math.floor(Number(expires))}`;
  parseDeviceLink(link, now);
  return link;
}

// A small deterministic sequence seeded from the request id (FNV-1a, then xorshift32), so the
// same request always shows the same choices in the same order.
function sequence(seed) {
  let state = 0x811c9dc5;
  for (const ch of String(seed ?? '')) {
    state ^= ch.codePointAt(0);
    state = Math.imul(state, 0x01000193) >>> 0;
  }
  if (state === 0) state = 0x9e3779b9;
  return (n) => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state % n;
  };
}

// The three pairs to pick from: {choices: ["A · B", …], answer: index of the real pair}.
export function wordChoices(request) {
  const real = (request?.words || []).map((w) => String(w).toUpperCase());
  const next = sequence(request?.id);
  const pool = DECOYS.filter((w) => !real.includes(w));
  const draw = () => pool.splice(next(pool.length), 1)[0];
  const decoys = [`${draw()} · ${draw()}`, `${draw()} · ${draw()}`];
  const answer = next(3);
  decoys.splice(answer, 0, real.join(' · '));
  return { choices: decoys, answer };
}

// m:ss for the countdowns under an hour, h:mm:ss for the receipt's.
export function clock(seconds, hours = false) {
  const s = Math.max(0, Math.ceil(seconds));
  const pad = (n) => String(n).padStart(2, '0');
  if (hours) return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

// When a just-added device's account changes unlock: 24 h from the cloud's `added_at` when that
// lies within the last day and at most 60 s ahead, else from now.
export const NEW_DEVICE_S = 24 * 3600;
export function lockedUntil(addedAt, now) {
  const fair = typeof addedAt === 'number' && addedAt > now - NEW_DEVICE_S && addedAt <= now + 60;
  return (fair ? addedAt : now) + NEW_DEVICE_S;
}

let pending = null;
let wired = false;

function finish(result) {
  const current = pending;
  if (!current) return;
  pending = null;
  closeDialog(document.getElementById('decision'));
  if (current.opener && current.opener.isConnected) current.opener.focus({ preventScroll: true });
  current.resolve(result);
}

function wire(dialog) {
  if (wired) return;
  wired = true;
  document.getElementById('decision-cancel').addEventListener('click', () => finish(false));
  routeEscape(dialog, () => finish(false));
  document.getElementById('decision-go').addEventListener('click', async (event) => {
    const current = pending;
    if (!current) return;
    let ran = false;
    await busy(event.currentTarget, async () => {
      await current.run();
      ran = true;
    }, (message) => notify(errorText(message), 'danger'));
    if (pending === current) finish(ran);
  });
}

// Resolves with whether the action ran: false for Cancel or Escape, and for a failed run.
export function decide({ title, text, action, danger = true, run } = {}) {
  const dialog = document.getElementById('decision');
  wire(dialog);
  if (pending) finish(false);
  const go = document.getElementById('decision-go');
  setText(document.getElementById('decision-title'), title);
  setText(document.getElementById('decision-text'), text);
  setText(go, action);
  go.className = danger ? 'btn btn--danger btn--filled' : 'btn btn--primary';
  return new Promise((resolve) => {
    pending = { resolve, run: run || (() => {}), opener: document.activeElement };
    cancelExit(dialog);
    if (!dialog.open) dialog.showModal();
    document.getElementById('decision-cancel').focus();
  });
}

// ---------------------------------------------------------------- the join field

const JOIN_ERROR_MS = 6000;
const TRUST = {
  public: 'This address has a verified certificate. Only continue if you trust the person who sent the link.',
  known: 'You’ve connected to this computer before, and it’s the same one.',
  changed: 'This computer’s identity changed since you last connected. That happens when Kestrove is reinstalled, or when someone is intercepting the connection. Only continue if the host just reinstalled.',
  first: 'First time connecting to this computer. Kestrove will remember it and warn you if it ever changes.',
};

const join = { field: null, open: null, go: null, error: null, errorTimer: null, plan: null, deviceLink: null };

// The device-link receiver takes pairing-shaped input when it is there.
export function setDeviceLinkReceiver(receive) {
  join.deviceLink = receive;
}

function openField() {
  const form = document.getElementById('join-form');
  form.dataset.open = 'true';
  join.field.hidden = false;
  join.go.hidden = false;
}

function closeField() {
  const form = document.getElementById('join-form');
  delete form.dataset.open;
  join.field.hidden = true;
  join.go.hidden = true;
  join.open.focus();
}

function clearJoinError() {
  clearTimeout(join.errorTimer);
  join.error.hidden = true;
  join.field.removeAttribute('aria-invalid');
}

export function showJoinError(message) {
  openField();
  setText(join.error, message);
  join.error.hidden = false;
  join.field.setAttribute('aria-invalid', 'true');
  // The field ends the Computers view: its error is brought up from under the window's edge.
  join.error.scrollIntoView({ block: 'nearest' });
  clearTimeout(join.errorTimer);
  join.errorTimer = setTimeout(clearJoinError, JOIN_ERROR_MS);
}

export function focusJoin() {
  openField();
  join.field.focus();
  join.field.select();
}

function trustFor(plan) {
  if (plan.pin_state === 'changed') return { line: TRUST.changed, danger: true, go: 'Trust new identity' };
  if (plan.mode === 'public') return { line: TRUST.public, danger: false, go: 'Connect' };
  if (plan.pin_state === 'known') return { line: TRUST.known, danger: false, go: 'Connect' };
  return { line: TRUST.first, danger: false, go: 'Trust and connect' };
}

function showConfirm(plan) {
  const dialog = document.getElementById('confirm');
  join.plan = plan;
  const trust = trustFor(plan);
  setText(document.getElementById('confirm-host'), plan.host || '');
  const line = document.getElementById('confirm-trust');
  setText(line, trust.line);
  line.dataset.tone = trust.danger ? 'danger' : '';
  const go = document.getElementById('confirm-go');
  setText(go, trust.go);
  go.className = trust.danger ? 'btn btn--danger btn--filled' : 'btn btn--primary';
  const print = document.getElementById('fingerprint');
  print.hidden = !plan.fingerprint;
  print.open = trust.danger && Boolean(plan.fingerprint);
  setText(document.getElementById('fingerprint-value'), plan.fingerprint ? formatFingerprint(plan.fingerprint) : '');
  document.getElementById('confirm-error').hidden = true;
  cancelExit(dialog);
  if (!dialog.open) dialog.showModal();
  (trust.danger ? document.getElementById('confirm-cancel') : go).focus();
}

function cancelConfirm(focusField = true) {
  const plan = join.plan;
  join.plan = null;
  closeDialog(document.getElementById('confirm'));
  if (plan) invoke('join_cancel', { id: plan.id }).catch(() => {});
  if (focusField) join.field.focus();
}

export function cancelSheet() {
  if (join.plan) cancelConfirm(false);
}

export async function prepare(link, { handedOver = false } = {}) {
  openField();
  join.field.disabled = true;
  setText(join.go, 'Checking…');
  let plan = null;
  await busy(join.go, async () => {
    plan = await invoke('join_prepare', { link });
  }, (message) => {
    showJoinError(message);
    // A link another program handed over is answered at the field, brought into view; only a
    // sheet or dialog over it needs the words where they show.
    if (handedOver && document.querySelector('#sheet[open], dialog[open]')) notify(`That link can’t be opened · ${message}`, 'danger');
  });
  join.field.disabled = false;
  setText(join.go, 'Join');
  if (plan) showConfirm(plan);
  else join.field.focus();
}

export function takeLink(link) {
  const text = String(link ?? '');
  if (isDeviceLink(text)) {
    join.deviceLink?.(text);
    return;
  }
  cancelSheet();
  // The field lives on the Computers view.
  setUi({ tab: 'computers' });
  openField();
  join.field.value = text;
  prepare(text, { handedOver: true });
}

async function submit() {
  const text = join.field.value;
  clearJoinError();
  if (isDeviceLink(text.trim())) {
    join.deviceLink?.(text.trim());
    join.field.value = '';
    return;
  }
  const input = classifyJoinInput(text);
  if (input.kind === 'link') {
    await prepare(input.value);
    return;
  }
  if (input.kind === 'empty') {
    showJoinError('Paste a share link, or type a friend’s #ID.');
    return;
  }
  if (input.kind !== 'id') {
    showJoinError('That doesn’t look like a Kestrove link or an #ID.');
    return;
  }
  if (input.value === store.state.identity.id) {
    showJoinError('That’s your own ID. Pick one of your computers above instead.');
    return;
  }
  const ok = await busy(join.go, () => invoke('join_id', { id: input.value }), (message) => showJoinError(message));
  if (ok) join.field.value = '';
  else join.field.focus();
}

function wireConfirm() {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-cancel').addEventListener('click', () => cancelConfirm());
  routeEscape(dialog, () => cancelConfirm());
  document.getElementById('confirm-go').addEventListener('click', (event) => {
    const plan = join.plan;
    if (!plan) return;
    const error = document.getElementById('confirm-error');
    error.hidden = true;
    busy(event.currentTarget, async () => {
      await invoke('join_confirm', { id: plan.id, replaceIdentity: plan.pin_state === 'changed' });
      join.plan = null;
      closeDialog(dialog);
      join.field.value = '';
      notify(`Connecting to ${plan.host}`, 'ok');
    }, (message) => {
      setText(error, message);
      error.hidden = false;
    });
  });
}

// Builds the join row's form: closed until "Join" opens it.
export function initJoin() {
  const form = document.getElementById('join-form');
  if (!form || join.field) return;
  join.open = h('button', { type: 'button', class: 'btn', id: 'join-open', text: 'Join' });
  join.field = h('input', { class: 'field', id: 'join-input', placeholder: 'Join by link or #ID', 'aria-label': 'Join by link or #ID', 'aria-describedby': 'join-error', autocomplete: 'off', spellcheck: 'false', hidden: true });
  join.go = h('button', { type: 'submit', class: 'btn btn--primary', id: 'join-go', text: 'Join', hidden: true });
  join.error = h('p', { class: 'field-error', id: 'join-error', hidden: true });
  form.replaceChildren(join.open, join.field, join.go, join.error);
  join.open.addEventListener('click', () => {
    openField();
    join.field.focus();
  });
  join.field.addEventListener('input', clearJoinError);
  join.field.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !join.field.value) {
      event.preventDefault();
      closeField();
    }
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });
  wireConfirm();
}
