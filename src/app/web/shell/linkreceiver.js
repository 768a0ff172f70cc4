// Linking on the new device: a device link pasted, opened through the app's link handler or read
// from a QR, its review of what linking (or switching) means, and the wait for approval when the
// cloud asks for it. The link's values live only in memory.

import { store, notify } from './store.js';
import { invoke } from './ipc.js';
import { cloudHas } from './state.js';
import { busy, button, errorText, h, setText } from './dom.js';
import { group, openSheet, closeSheet, whenSheetClosed } from './controls.js';
import { settingsHooks } from './settings.js';
import { browserDeviceName } from '../transport/web-keys.js';
import {
  setDeviceLinkReceiver, DeviceLinkError, INVALID, TRUST_LINE, TRUST_SENTENCE, LINK_MAX, clock, parseDeviceLink,
} from './dialogs.js';

const APPROVAL_MS = 2000;
const now = () => Date.now() / 1000;

function thisDeviceName(state) {
  const mine = (state.account_devices || []).find((d) => d.current);
  if (mine?.name) return mine.name;
  if (state.client?.kind === 'web') {
    const name = browserDeviceName(navigator.userAgent);
    if (name.includes(' on ')) return `${name} (this browser)`;
  }
  return state.identity?.device_name || state.hosting?.computer_name || 'This computer';
}

// A link pasted, opened through the app's link handler or read from a QR.
export function receiveDeviceLink(link) {
  let parsed;
  try {
    parsed = parseDeviceLink(String(link ?? '').trim(), now());
  } catch (error) {
    notify(error instanceof DeviceLinkError ? error.message : INVALID, 'danger');
    return;
  }
  confirmDeviceLink(parsed);
}

export function openReceiveDeviceLink(opener) {
  whenSheetClosed(() => {
    const field = h('input', {
      class: 'field', type: 'password', id: 'device-link-field', maxlength: LINK_MAX, autocomplete: 'off',
      spellcheck: 'false', 'aria-label': 'Device link', 'aria-describedby': 'device-link-help',
    });
    const error = h('p', { class: 'field-error', id: 'device-link-error', role: 'alert' });
    const review = button('Review link', { kind: 'primary', id: 'device-link-review' });
    review.addEventListener('click', () => {
      const text = field.value;
      field.value = '';
      setText(error, '');
      try {
        const parsed = parseDeviceLink(text.trim(), now());
        confirmDeviceLink(parsed);
      } catch (failure) {
        setText(error, failure instanceof DeviceLinkError ? failure.message : INVALID);
        field.focus();
      }
    });
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') review.click();
    });
    openSheet({
      title: 'Link this device', size: 's', opener,
      body: [group('Device link', [h('div', { class: 'row row--block' }, field,
        h('p', { class: 'row__sub', id: 'device-link-help', text: 'Paste the private link from your other device' }), error)])],
      foot: [button('Cancel', { onClick: () => closeSheet() }), review],
      onClose: () => { field.value = ''; },
    });
  });
}

// The review of a link's account and code before anything is sent.
export function confirmDeviceLink({ account, code, expires } = {}) {
  whenSheetClosed(() => {
    const state = store.state;
    const previous = state.identity?.id ? String(state.identity.id) : '';
    const switching = Boolean(previous) && previous !== String(account);
    let values = { account: String(account), code: String(code), expires: expires ?? null };
    const error = h('p', { class: 'field-error', id: 'device-link-review-error', role: 'alert' });
    const go = button(switching ? 'Switch account' : 'Link device', { kind: 'primary', id: 'device-link-go' });
    const cancel = button('Cancel', { id: 'device-link-cancel', onClick: () => closeSheet() });
    if (switching && !cloudHas(state.identity, 'device_switch')) {
      go.disabled = true;
      setText(error, 'This cloud does not support safe account switching yet. Cancel keeps your current account. You can link a new browser or device instead.');
    }
    const rows = [h('div', { class: 'row', id: 'device-link-target', title: `Link this device to account #${account}` },
      h('span', { class: 'row__title', text: `${thisDeviceName(state)} → #${account}` }))];
    if (switching) {
      rows.push(h('div', { class: 'row', id: 'device-link-previous', title: 'Switching deletes and merges nothing; hosted computers stay. Cancel keeps it.' },
        h('span', { class: 'row__sub', text: `Now signed in to #${previous}` })));
    }
    go.addEventListener('click', () => busy(go, async () => {
      setText(error, '');
      const current = store.state.identity?.id ? String(store.state.identity.id) : '';
      if (current !== previous || !values) {
        go.disabled = true;
        setText(error, 'The signed-in account changed. Open the device link again to review it.');
        return;
      }
      if (values.expires !== null && values.expires <= now()) {
        go.disabled = true;
        setText(error, 'This link has expired. Ask for a new link.');
        return;
      }
      const sent = values;
      values = null;
      let answer;
      try {
        answer = await invoke('identity_link_device', { account: sent.account, code: sent.code, replaceAccount: switching ? previous : null });
      } catch {
        go.disabled = true;
        setText(error, 'Could not link this device. The code may be wrong, expired, already used or rate-limited. Ask for a new link. Your existing account has not been deleted.');
        return;
      }
      if (answer?.link_request) {
        waitForApproval(answer.link_request, { account: sent.account });
        return;
      }
      closeSheet();
      notify('Device linked to your account. Computer readiness is shown separately.', 'ok');
    }));
    openSheet({
      title: switching ? 'Switch this device’s account?' : 'Confirm device link', size: 's',
      body: [group('Link', rows, { hint: TRUST_LINE, help: TRUST_SENTENCE, id: 'device-link-review' }), error],
      foot: [cancel, go], focus: cancel,
      onClose: () => { values = null; },
    });
  });
}

// "Confirm on your other device": the words this device computed, and the wait for the answer.
export function waitForApproval(request, { account } = {}) {
  whenSheetClosed(() => {
    const words = (request.words || []).join(' · ');
    const state = h('span', { class: 'row__title', id: 'link-wait-state' });
    const line = h('span', { class: 'row__sub', id: 'link-wait-line', text: `Pick these words on your other device · #${account}` });
    const note = h('p', { class: 'row__sub', id: 'link-wait-note', role: 'status' });
    const close = button('Cancel', { id: 'link-wait-close', onClick: () => closeSheet() });
    let ended = false;
    let timer = null;
    let looking = false;
    const left = () => (Number(request.expires_at) || 0) - now();
    const end = (words2) => {
      ended = true;
      clearInterval(timer);
      setText(state, words2);
      setText(line, 'Ask for a new code on your other device');
      setText(note, '');
      setText(close.querySelector('.btn__label'), 'Close');
    };
    const show = () => {
      if (!ended) setText(state, `Waiting · ${clock(left())}`);
    };
    const lookOnce = async (last = false) => {
      if (ended || looking) return;
      looking = true;
      try {
        const answer = await invoke('identity_link_wait', { id: request.id });
        if (ended) return;
        setText(note, '');
        if (answer?.state === 'approved') {
          ended = true;
          clearInterval(timer);
          closeSheet();
          notify('Added to your account', 'ok');
        } else if (answer?.state === 'denied') end('Not added');
        else if (answer?.state === 'expired' || answer?.state === 'cancelled') end('Code expired');
        else if (last) end('Code expired');
      } catch (error) {
        if (ended) return;
        if (error?.code === 'not_found' || /gone/i.test(errorText(error)) || last) end('Code expired');
        else setText(note, 'Can’t reach Kestrove Cloud · trying again');
      } finally {
        looking = false;
      }
    };
    show();
    timer = setInterval(() => {
      if (left() <= 0) {
        clearInterval(timer);
        lookOnce(true);
        return;
      }
      show();
      lookOnce();
    }, APPROVAL_MS);
    const secondTick = setInterval(() => (ended ? clearInterval(secondTick) : show()), 1000);
    openSheet({
      title: 'Confirm on your other device', size: 's',
      body: [group(null, [
        h('div', { class: 'row link-words', id: 'link-wait-words', text: words }),
        h('div', { class: 'row' }, h('span', { class: 'row__text' }, state, line)),
      ], { id: 'link-wait' }), note],
      foot: [close], focus: close,
      onClose: () => {
        clearInterval(timer);
        clearInterval(secondTick);
        if (!ended) {
          ended = true;
          invoke('identity_link_cancel', { id: request.id }).catch(() => {});
        }
      },
    });
  });
}

if (typeof document !== 'undefined') {
  settingsHooks.openDeviceLinkReceiver = openReceiveDeviceLink;
  setDeviceLinkReceiver(receiveDeviceLink);
}
