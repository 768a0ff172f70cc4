// Adding a device, on the existing device: a one-use code shown as a QR image, as links and as
// ID + code; it watches the account for the new device and, on a cloud that asks for it, has the
// person pick the words the new device shows. The code lives only in memory and is dropped as
// soon as it is spent.

import { store, notify } from './store.js';
import { invoke } from './ipc.js';
import { cloudHas, deviceIcon, WEB_APP_URL } from './state.js';
import { busy, button, errorText, fill, h, icon, setText } from './dom.js';
import { group, openSheet, closeSheet, tabs } from './controls.js';
import { addDeviceHooks } from './trusted.js';
import { drawQr } from './qrcodegen.js';
import { clock, deviceLink, lockedUntil, wordChoices } from './dialogs.js';

const LOOK_MS = 2500;
const COPIED_MS = 1800;
const REFUSED_SLACK_S = 5;
const now = () => Date.now() / 1000;

function webAddress(state) {
  return state.identity?.web_url || WEB_APP_URL;
}

async function copyText(node, text, status) {
  try {
    await navigator.clipboard.writeText(text);
    node.classList.add('is-copied');
    const label = node.querySelector('.btn__label');
    const before = label?.textContent;
    if (label) label.textContent = 'Copied';
    node.dataset.copied = 'true';
    setTimeout(() => {
      node.classList.remove('is-copied');
      delete node.dataset.copied;
      if (label) label.textContent = before;
    }, COPIED_MS);
  } catch {
    status('Could not copy. Try again or use the manual code.', 'danger');
  }
}

export function openLinkSheet(state, opener) {
  const confirming = cloudHas(state.identity, 'device_link_confirm');
  const account = String(state.identity?.id ?? '');
  const openedAt = now();
  const live = { code: null, expiresAt: 0, failure: null, known: null, linked: false, request: null, closed: false, looking: false };
  let tick = null;
  let look = null;
  let receiptTick = null;

  const qr = h('canvas', { class: 'link-qr', id: 'link-qr', role: 'img', 'aria-label': 'Scan to link this device to your account', width: 210, height: 210 });
  const qrNote = h('p', { class: 'row__sub', id: 'link-qr-note', hidden: true, text: 'QR unavailable in this browser. Copy a link or use the manual code.' });
  const codeText = h('span', { class: 'link-code__digits', id: 'link-code', text: '••• •••' });
  const copyCode = button('Copy code', { kind: 'icon', iconName: 'copy', id: 'link-copy-code' });
  const countdown = h('span', { class: 'row__sub', id: 'link-countdown', role: 'status', text: 'Getting a code…' });
  const renew = button('New code', { size: 's', id: 'link-new-code' });
  renew.hidden = true;
  const copyWeb = button('Copy link', { size: 's', iconName: 'link', id: 'link-copy-web' });
  const copyApp = button('Copy app link', { size: 's', iconName: 'link', id: 'link-copy-app' });
  const statusLine = h('span', { class: 'sheet__status', id: 'link-status', role: 'status' });
  const done = button('Done', { kind: 'primary', id: 'link-done', onClick: () => closeSheet() });
  const body = h('div', { id: 'link-body' });

  const status = (words, tone = null, tip = null) => {
    setText(statusLine, words || '');
    statusLine.dataset.tone = tone || '';
    if (tip) statusLine.title = tip;
    else statusLine.removeAttribute('title');
  };

  const links = () => (live.code ? {
    web: deviceLink(account, live.code, live.expiresAt, false),
    app: deviceLink(account, live.code, live.expiresAt, true),
  } : null);

  const showCode = () => {
    const shown = links();
    setText(codeText, live.code || '••• •••');
    copyCode.disabled = !shown;
    copyWeb.disabled = !shown;
    copyApp.disabled = !shown;
    const context = shown && qr.getContext ? qr.getContext('2d') : null;
    if (shown && !context) {
      qrNote.hidden = false;
    } else if (shown) {
      drawQr(qr, shown.web);
      qr.hidden = false;
    } else {
      qr.hidden = true;
      if (qr.getContext) qr.getContext('2d')?.clearRect(0, 0, qr.width, qr.height);
    }
  };

  const stopCode = () => {
    clearInterval(tick);
    tick = null;
  };
  const stopLooking = () => {
    clearInterval(look);
    look = null;
  };
  const stopAll = () => {
    stopCode();
    stopLooking();
    clearInterval(receiptTick);
    receiptTick = null;
  };

  const showCountdown = () => {
    if (live.failure) {
      setText(countdown, live.failure);
      renew.hidden = false;
      return;
    }
    if (!live.code) {
      setText(countdown, live.expiresAt ? 'Expired' : 'Getting a code…');
      renew.hidden = !live.expiresAt;
      return;
    }
    const left = live.expiresAt - now();
    if (left <= 0) {
      live.code = null;
      stopCode();
      stopLooking();
      showCode();
      setText(countdown, 'Expired');
      renew.hidden = false;
      return;
    }
    setText(countdown, `Expires in ${clock(left)}`);
    renew.hidden = true;
  };

  const getCode = async () => {
    stopCode();
    live.code = null;
    live.failure = null;
    live.expiresAt = 0;
    showCode();
    showCountdown();
    try {
      const answer = await invoke('link_device_code');
      if (live.closed || live.linked) return;
      live.code = String(answer?.code ?? '');
      live.expiresAt = Number(answer?.expires_at) || 0;
      showCode();
    } catch (error) {
      if (live.closed) return;
      live.failure = errorText(error);
    }
    showCountdown();
    if (live.code) {
      tick = setInterval(showCountdown, 1000);
      if (!look) look = setInterval(lookOnce, LOOK_MS);
    }
  };
  renew.addEventListener('click', () => getCode());
  copyCode.addEventListener('click', () => live.code && copyText(copyCode, live.code.replace(/\s/g, ''), status));
  copyWeb.addEventListener('click', () => live.code && copyText(copyWeb, links().web, status));
  copyApp.addEventListener('click', () => live.code && copyText(copyApp, links().app, status));

  // ---- the new device shows up
  async function lookOnce() {
    if (live.looking || live.linked || live.request || !live.code) return;
    live.looking = true;
    try {
      const listed = await invoke('devices_list');
      if (live.closed || live.linked || live.request) return;
      const fresh = (listed?.devices || []).find((d) => d.key && !live.known?.has(d.key));
      if (fresh && live.known) {
        linked(fresh, false);
        return;
      }
      if (!confirming) return;
      const asked = await invoke('device_link_requests');
      if (live.closed || live.linked || live.request) return;
      const request = (asked?.requests || []).find((r) => r?.id && Array.isArray(r.words) && r.words.length === 2);
      if (request) {
        confirmHere(request);
        return;
      }
      const refused = (asked?.refused || []).some((r) => r?.reason === 'confirm_required' && Number(r.at) >= openedAt - REFUSED_SLACK_S);
      if (refused) {
        status('Update Kestrove on the new device, then try again.', 'warn',
          'It has an older Kestrove that can’t wait for your approval. This code still works.');
      }
    } catch {
      // A missed look is taken again on the next round.
    } finally {
      live.looking = false;
    }
  }

  // ---- the person picks the words the new device shows
  function confirmHere(request) {
    live.request = request;
    stopCode();
    stopLooking();
    const { choices, answer } = wordChoices(request);
    const device = request.device || {};
    const title = device.platform && device.browser ? `${device.platform} · ${device.browser}` : device.name || 'A new device';
    const error = h('p', { class: 'field-error', id: 'link-confirm-error', role: 'alert' });
    const add = button('Add', { kind: 'primary', id: 'link-confirm-add' });
    add.disabled = true;
    const notMine = button('Not mine', { kind: 'danger', id: 'link-not-mine', attrs: { title: 'Refuse it; the code is spent' } });
    const radios = choices.map((words, index) => h('input', {
      type: 'radio', name: 'link-words', value: String(index), id: `link-words-${index}`,
      on: {
        change: () => {
          if (index === answer) {
            add.disabled = false;
            add.focus();
            return;
          }
          // A wrong pair is not a typo: this request is refused and this code is done.
          for (const radio of radios) radio.disabled = true;
          add.disabled = true;
          setText(error, 'No match. Nothing added.');
          invoke('device_link_answer', { id: request.id, approve: false }).catch(() => {});
        },
      },
    }));
    const choiceRows = choices.map((words, index) => h('label', { class: 'row row--radio', dataset: { key: `words:${index}` } },
      radios[index], h('span', { class: 'row__title', text: words })));
    fill(body, group('Confirm here', [
      h('div', { class: 'row', id: 'link-confirm-device' },
        h('span', { class: 'tile', 'aria-hidden': 'true' }, icon(deviceIcon(device))),
        h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: title }),
          h('span', { class: 'row__sub', text: 'Asks to control your computers' }))),
      h('div', { class: 'row row--block' },
        h('span', { class: 'row__title', id: 'link-words-label', text: 'Which words does it show?' }),
        h('div', { role: 'radiogroup', 'aria-labelledby': 'link-words-label', id: 'link-words' }, choiceRows)),
      error,
    ], { id: 'link-confirm' }));
    add.addEventListener('click', () => busy(add, async () => {
      setText(error, '');
      const answered = await invoke('device_link_answer', { id: request.id, approve: true, words: request.words });
      const named = answered?.device || {};
      linked({ ...named, name: named.name || device.name || 'Your device' }, true);
    }, (failure) => setText(error, errorText(failure))));
    notMine.addEventListener('click', () => busy(notMine, async () => {
      await invoke('device_link_answer', { id: request.id, approve: false });
      closeSheet();
      notify('Refused · nothing added', 'info');
    }, (failure) => setText(error, errorText(failure))));
    fill(sheet.foot, notMine, add);
  }

  // ---- linked, by either path
  function linked(device, approved) {
    if (live.linked) return;
    live.linked = true;
    live.code = null;
    stopAll();
    const name = device.name || 'Your device';
    status(`${name} is linked`, 'ok', 'Linked to your account; whether it can host shows separately.');
    notify(`${name} is trusted`, 'ok');
    const at = now();
    const waits = !approved && typeof device.control_after === 'number' && device.control_after > at;
    const until = waits ? device.control_after : lockedUntil(device.added_at, at);
    const left = h('span', { class: 'row__sub', id: 'link-receipt-clock' });
    const showLeft = () => setText(left, waits ? `Controls your computers in ${clock(until - now(), true)}`
      : `Account changes locked ${clock(until - now(), true)}`);
    showLeft();
    receiptTick = setInterval(showLeft, 1000);
    fill(body,
      h('div', { class: 'row link-code', id: 'link-code-box' }, h('span', { class: 'link-code__digits', id: 'link-code', text: 'Used' })),
      group('Added', [
        h('div', { class: 'row', id: 'link-receipt-device' },
          h('span', { class: 'tile', 'aria-hidden': 'true' }, icon(deviceIcon(device)), waits ? null : h('span', { class: 'tile__badge' }, icon('shield', 'icon--s'))),
          h('span', { class: 'row__text' }, h('span', { class: 'row__title', id: 'link-receipt-name', text: name })),
          h('span', waits
            ? { class: 'chip chip--warn', id: 'link-receipt-chip', title: 'Not approved on a trusted device', text: 'Waits' }
            : { class: 'chip chip--ok', id: 'link-receipt-chip', title: 'Controls your computers without asking', text: 'Trusted' })),
        h('div', {
          class: 'row',
          title: waits ? 'Approve it on a trusted device to skip the wait. Account changes stay locked too.'
            : 'Until then it can’t remove devices, make recovery codes, sign others out, add computers or give friends more access.',
        }, left),
        h('div', { class: 'row' }, h('span', { class: 'row__sub', text: 'Your other devices were told' })),
      ], { id: 'link-receipt' }));
    fill(sheet.foot, statusLine, done);
    done.focus();
  }

  // ---- the code card and the other ways
  const browserAddress = (() => {
    try {
      const url = new URL(webAddress(state));
      return `${url.host}${url.pathname === '/' ? '' : url.pathname}`;
    } catch {
      return webAddress(state);
    }
  })();
  const other = h('div', { class: 'link-other__panel', id: 'link-other-panel' });
  const showOther = (which) => {
    if (which === 'browser') {
      fill(other, h('p', { class: 'row__sub' }, h('b', { text: browserAddress }), '\u00a0→ ', h('b', { text: 'Link with a code' })),
        button('Copy address', { size: 's', id: 'link-copy-address', onClick: (event) => copyText(event.currentTarget, webAddress(state), status) }));
      return;
    }
    const download = `${new URL(webAddress(state)).origin}/download`;
    const get = store.state.client?.kind === 'web'
      ? h('a', { class: 'btn btn--s', id: 'link-get', href: download, target: '_blank', rel: 'noopener', text: 'Get Kestrove' })
      : button('Get Kestrove', { size: 's', id: 'link-get', onClick: () => invoke('open_url', { url: download }).catch(() => {}) });
    fill(other, h('p', { class: 'row__sub' }, 'Kestrove', '\u00a0→ ', h('b', { text: 'Link with a code' })), get);
  };
  showOther('computer');
  const card = group('This device', [
    h('div', { class: 'row row--block link-qr__box' }, qr, qrNote),
    h('div', { class: 'row link-code', id: 'link-code-box' }, codeText, copyCode, countdown, renew),
  ], { id: 'link-this-device', help: 'Scan it on the new device, or type your Kestrove ID and this code there. One use, 5 minutes: keep it private.' });
  const ways = h('details', { class: 'link-other', id: 'link-other' },
    h('summary', { class: 'row', text: 'Other ways' }),
    h('div', { class: 'row row--block' }, copyWeb, copyApp,
      h('span', { class: 'row__sub', title: 'Your Kestrove ID', id: 'link-your-id', text: `Your ID #${account}` }),
      tabs([['computer', 'Computer'], ['browser', 'Browser']], 'computer', showOther,
        { label: 'The other device', id: 'link-other-tabs' }),
      other));
  fill(body, card, ways);

  const sheet = openSheet({
    title: 'Add a device', size: 'm', opener, body: [body], foot: [statusLine, done], focus: done,
    onClose: () => {
      live.closed = true;
      live.code = null;
      stopAll();
      showCode();
    },
  });
  qr.hidden = true;
  copyCode.disabled = true;
  copyWeb.disabled = true;
  copyApp.disabled = true;

  (async () => {
    try {
      const listed = await invoke('devices_list');
      live.known = new Set((listed?.devices || []).map((d) => d.key));
    } catch {
      live.known = null;
    }
    if (!live.closed) await getCode();
  })();
  return sheet;
}

if (typeof document !== 'undefined') {
  addDeviceHooks.openLinkSheet = openLinkSheet;
}
