// Guests' clip requests: the rows in Settings and the panel, the toast, and Preview in the
// Clip editor. Every answer goes through the host module, so it counts as answered everywhere.

import { h, avatar, busy, button, errorText, setText, toggle } from './dom.js';
import { settingRow, whenSheetClosed } from './controls.js';
import { registerToastKind, hide } from './toasts.js';
import { openClipEditor } from './clip-editor.js';
import { answerRequest, rewindInView, setSoundChoice, soundChoice } from './rewind.js';
import { heldText, requestWords } from './rewind-words.js';

const CLOUD_TIP = 'You can take your view out of it later in Clips; copies people saved stay';

function isCloud(request) {
  return Boolean(request?.cloud && typeof request.cloud === 'object');
}

function endTime(ms) {
  const at = new Date(Number(ms));
  if (!Number.isFinite(at.getTime())) return '';
  return at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

// The editor in request mode, once any open sheet closed. Its Deny sends `{allow: false}` only.
export function openPreview(request, opener) {
  whenSheetClosed(() => openClipEditor({
    mode: 'request', request, opener,
    answer: (allow) => answerRequest(request, { allow, plain: !allow }),
  }));
}

function soundSwitch(request, key) {
  return toggle(soundChoice(request.id), {
    label: 'Include my sound', id: `${key}-sound`,
    onChange: (on) => setSoundChoice(request.id, on),
  });
}

// The answers of one request, in order: Preview · Deny · (Always for <name>) · Allow.
function answerButtons(request, key, fail, onDone) {
  const name = request.name || 'them';
  const act = (allow, always) => (event) => busy(event.currentTarget, async () => {
    await answerRequest(request, { allow, always });
    onDone?.();
  }, fail);
  const list = [
    button('Preview', { kind: 'quiet', size: 's', attrs: { dataset: { key: `${key}-preview` } }, onClick: (e) => openPreview(request, e.currentTarget) }),
    button('Deny', { kind: 'quiet', size: 's', attrs: { dataset: { key: `${key}-deny` } }, onClick: act(false, false) }),
  ];
  if (isCloud(request)) list.push(button(`Always for ${name}`, { size: 's', attrs: { dataset: { key: `${key}-always` } }, onClick: act(true, true) }));
  list.push(button('Allow', { kind: 'primary', size: 's', attrs: { dataset: { key: `${key}-allow` } }, onClick: act(true, false) }));
  return list;
}

// One request as rows (a cloud request adds Include my sound). `fail(message)` takes failures.
export function requestRows(request, { prefix, fail, onDone }) {
  const key = `${prefix}-${request.id}`;
  const words = requestWords(request);
  const cloud = isCloud(request);
  const line = cloud ? words.line : [words.line, endTime(request.end_unix_ms)].filter(Boolean).join(' · ');
  const rows = [settingRow({
    icon: 'clip', title: words.title, sub: line, id: key,
    attrs: { title: cloud ? `${heldText(request.expires_in_ms)} · ${CLOUD_TIP}` : null, dataset: { request: request.id } },
    control: answerButtons(request, key, fail, onDone),
  })];
  if (cloud) rows.push(settingRow({ title: 'Include my sound', id: `${key}-sound-row`, control: soundSwitch(request, key) }));
  return rows;
}

// The toast of a pending request (a page toast with id local-clip-<id>).
export function clipRequestToast(request, id) {
  const words = requestWords(request);
  const cloud = isCloud(request);
  const key = id;
  const error = h('p', { class: 'toast__error', role: 'status', hidden: true });
  const fail = (message) => {
    setText(error, errorText(message));
    error.hidden = false;
  };
  const node = h('div', { class: 'toast', role: 'group', 'aria-label': words.title, dataset: { id, kind: 'clip_request' } },
    avatar(request.name),
    h('div', { class: 'toast__body' },
      h('p', { class: 'toast__title', text: words.title }),
      h('p', { class: 'toast__text', text: cloud ? `${words.line} · nothing is saved on this PC` : words.line }),
      cloud ? h('div', { class: 'toast__switch' }, h('span', { text: 'Include my sound' }), soundSwitch(request, key)) : null,
      error,
      h('div', { class: 'toast__actions' }, answerButtons(request, key, fail))),
    button('Dismiss', { kind: 'icon', iconName: 'x', size: 's', attrs: { class: 'btn btn--icon btn--s toast__close' }, onClick: () => hide(id) }));
  return { node };
}

registerToastKind('clip_request', (toast) => clipRequestToast(toast.request, toast.id), { hidden: (ui) => rewindInView(ui) });
