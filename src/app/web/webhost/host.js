// The "Share from this browser" card: one element kept across the Computers tab's redraws,
// since the share outlives them.

import { button, fill, h, toggle } from '../shell/dom.js';
import { MAX_VIEWERS } from './encoding.js';
import { viewerLine } from './cloud.js';
import { browserShare, canShareFromBrowser, onBrowserShareChange } from './share.js';

export { browserShareStatus, canShareFromBrowser, onBrowserShareChange } from './share.js';

const COPIED_MS = 2500;
const ENDED = {
  stopped: 'You stopped sharing.',
  ended: 'Sharing stopped from the browser.',
  closed: 'The share was closed from another device.',
};
const LIVE_TITLE = { screen: 'Sharing your screen', window: 'Sharing a window', tab: 'Sharing a tab' };
const SOUND_TIP = 'Tab sound in Chrome and Edge; whole-computer sound on Windows when you share a screen.';

let card = null;
const choices = { audio: true, copied: false };

function stylesheet() {
  if (document.querySelector('link[data-room-css]')) return;
  document.head.append(h('link', { rel: 'stylesheet', href: new URL('./webhost.css', import.meta.url).href, dataset: { roomCss: true } }));
}

function who(guest) {
  if (guest.friend) return 'Friend';
  if (guest.account?.id) return `#${guest.account.id}`;
  return 'Joined with the link';
}

function rowError(text) {
  return text ? h('p', { class: 'field-error room__error', role: 'alert', text }) : null;
}

function idle(share, s) {
  const busy = s.state === 'picking' || s.state === 'opening';
  const line = s.state === 'picking' ? 'Pick a screen, window or tab in your browser’s window…'
    : s.state === 'opening' ? 'Opening your room…'
      : s.state === 'ended' ? ENDED[s.reason] ?? ENDED.stopped
        : s.state === 'error' ? s.message : null;
  const sound = toggle(choices.audio, { label: 'Include sound', id: 'room-sound', disabled: busy, onChange: (on) => { choices.audio = on; } });
  sound.title = SOUND_TIP;
  const action = busy
    ? button('Cancel', { id: 'room-share', onClick: () => share.stop() })
    : button(s.state === 'idle' ? 'Share screen' : 'Share again', {
      kind: 'primary', id: 'room-share', attrs: { title: 'People watch; nobody controls this computer' },
      onClick: () => share.start({ audio: choices.audio }),
    });
  return [
    h('div', { class: 'row' },
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'Share from this browser' }),
        h('span', { class: 'row__sub', text: `Up to ${MAX_VIEWERS} watch` })),
      action),
    line ? h('p', { class: `row row--block room__state${s.state === 'error' ? ' field-error' : ''}`, role: 'status', text: line }) : null,
    h('div', { class: 'row' }, h('span', { class: 'row__text' }, h('span', { class: 'row__title', id: 'room-sound-label', text: 'Include sound' })), sound),
  ];
}

async function copyLink(node, field, url) {
  try {
    await navigator.clipboard.writeText(url);
    choices.copied = true;
    node.querySelector('.btn__label').textContent = 'Copied';
    setTimeout(() => {
      choices.copied = false;
      const label = document.getElementById('room-copy')?.querySelector('.btn__label');
      if (label) label.textContent = 'Copy link';
    }, COPIED_MS);
  } catch {
    field.focus();
    field.select();
  }
}

function live(share, s) {
  const max = s.room?.max_viewers ?? MAX_VIEWERS;
  const field = h('input', { class: 'field room__link', id: 'room-link', type: 'text', readonly: 'readonly', value: s.shareUrl ?? '', 'aria-label': 'Share link' });
  field.value = s.shareUrl ?? '';
  const copy = button(choices.copied ? 'Copied' : 'Copy link', { id: 'room-copy', onClick: (e) => copyLink(e.currentTarget, field, s.shareUrl ?? '') });
  const act = (id, call) => () => call(id).catch(() => {});
  const pending = s.pending.map((g) => h('div', { class: 'room__guest', dataset: { key: `pending-${g.id}`, guest: g.id } },
    h('div', { class: 'row' },
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: `${g.name} wants to watch` }), h('span', { class: 'row__sub', text: who(g) })),
      button('Accept', { kind: 'primary', size: 's', attrs: { dataset: { key: `accept-${g.id}` }, disabled: s.full, title: s.full ? 'The room is full' : null }, onClick: act(g.id, (id) => share.accept(id)) }),
      button('Reject', { size: 's', attrs: { dataset: { key: `reject-${g.id}` } }, onClick: act(g.id, (id) => share.reject(id)) })),
    rowError(g.error)));
  const viewers = s.viewers.map((v) => h('div', { class: 'room__viewer', dataset: { key: `viewer-${v.id}`, guest: v.id, state: v.state } },
    h('div', { class: 'row' },
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: v.name }), h('span', { class: 'row__sub room__gets', text: viewerLine(v) })),
      button('Remove', { size: 's', attrs: { dataset: { key: `remove-${v.id}` } }, onClick: act(v.id, (id) => share.kick(id)) })),
    rowError(v.error)));
  return [
    h('div', { class: 'row' },
      h('span', { class: 'room__beacon status-dot', 'aria-hidden': 'true' }),
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: LIVE_TITLE[s.surface] ?? LIVE_TITLE.screen }),
        h('span', { class: 'row__sub', id: 'room-count', text: `Browser share · ${s.viewers.length} of ${max} watching` }))),
    h('div', { class: 'row room__share' }, field, copy),
    h('p', { class: 'row row--block row__sub', text: 'Anyone with the link can ask to join; you let each person in.' }),
    s.pending.length ? h('p', { class: 'row row--block room__head', text: `Waiting to join (${s.pending.length})` }) : null,
    pending,
    s.full ? h('p', { class: 'row row--block room__full' }, `The room is full: a browser share carries ${max} viewers. `,
      h('a', { href: '/download', target: '_blank', rel: 'noopener', text: 'Install Kestrove' })) : null,
    h('p', { class: 'row row--block room__head', text: 'Watching' }),
    viewers.length ? viewers : h('p', { class: 'row row--block row__sub room__nobody', text: 'Nobody yet. Send the link; people show up here when you let them in.' }),
    h('div', { class: 'row' }, button('Stop sharing', { kind: 'danger', id: 'room-stop', onClick: () => share.stop() })),
  ];
}

function render() {
  if (!card) return;
  const share = browserShare();
  const s = share.snapshot();
  card.dataset.state = s.state;
  fill(card, s.state === 'live' ? live(share, s) : idle(share, s));
}

// The card, or null where this browser cannot share its screen.
export function browserShareCard() {
  if (!canShareFromBrowser()) return null;
  if (!card) {
    stylesheet();
    card = h('div', { class: 'card room', id: 'browser-share' });
    browserShare();
    onBrowserShareChange(render);
    render();
  }
  return card;
}
