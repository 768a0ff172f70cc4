// The shared decision dialog for destructive actions, and the join field with its
// "Connect to …?" confirmation.

import { busy, setText, errorText, h, formatFingerprint } from './dom.js';
import { closeDialog, routeEscape, cancelExit } from './motion.js';
import { notify, store } from './store.js';
import { invoke } from './ipc.js';
import { classifyJoinInput } from './state.js';
import { isDeviceLink } from './device-link-words.js';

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

export { isDeviceLink };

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

export async function prepare(link) {
  openField();
  join.field.disabled = true;
  setText(join.go, 'Checking…');
  let plan = null;
  await busy(join.go, async () => {
    plan = await invoke('join_prepare', { link });
  }, (message) => showJoinError(message));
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
  openField();
  join.field.value = text;
  prepare(text);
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
