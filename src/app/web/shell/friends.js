// The Friends tab: add a friend by name or #ID, requests in and out, the list, and a friend's
// detail (where they host, the access they start with, without-asking rights, Point & draw,
// Unfriend). While this device is new, choices that give more access wait and say when.

import { store, subscribe, notify, setUi } from './store.js';
import { invoke } from './ipc.js';
import { sortedFriends, timeUntil } from './state.js';
import { unattendedRights } from './tiers.js';
import { avatar, busy, button, h, setText, fill, toggle } from './dom.js';
import { group, segmented, settingRow, actionRow } from './controls.js';
import { decide } from './dialogs.js';
import { defaultsFor, levelOf, levelName } from './rights.js';
import { accountOverview, openTrustFriend } from './access.js';

const SUCCESS_MS = 4000;
const RIGHT_WORDS = { watch: 'Watch', gamepad: 'Gamepad', kbm: 'Mouse & keys', clip: 'Clips' };

const $ = (id) => document.getElementById(id);

// Until when this device may not raise a friend's access: the later of its new-device day and
// a future control wait.
export function newDeviceUntil(state, now = Date.now() / 1000) {
  const devices = accountOverview(state)?.data?.devices ?? [];
  const me = devices.find((d) => d.current);
  const times = [me?.cooling_off_until, me?.control_after].filter((t) => typeof t === 'number' && t > now);
  return times.length ? Math.max(...times) : null;
}

export function friendLine(friend) {
  if (friend.hosting) return `Hosting ${friend.hosting.computer_name || 'a computer'}${friend.hosting.title ? ` · ${friend.hosting.title}` : ''}`;
  return friend.online ? 'Online' : 'Offline';
}

export function withoutAskingWords(friend) {
  const rights = unattendedRights(friend);
  return rights.length ? rights.map((r) => RIGHT_WORDS[r]).join(' · ') : 'Off';
}

// Levels a new device may pick: none that gives something the current defaults do not.
export function levelLocked(current, level) {
  const from = current || {};
  const to = defaultsFor(level);
  return ['gamepad', 'keyboard', 'mouse'].some((key) => to[key] && !from[key]);
}

// ---------------------------------------------------------------- add

let successTimer = 0;

function wireAdd() {
  const form = $('add-friend');
  if (!form) return;
  const field = $('add-friend-input');
  const error = $('add-friend-error');
  const success = $('add-friend-success');
  const say = (node, text) => {
    node.hidden = !text;
    setText(node, text);
  };
  field.addEventListener('input', () => {
    say(error, '');
    field.removeAttribute('aria-invalid');
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    say(error, '');
    say(success, '');
    const query = field.value.trim();
    const fail = (text) => {
      say(error, text);
      field.setAttribute('aria-invalid', 'true');
      field.focus();
    };
    if (!query) return fail('Type a friend’s name or their #ID.');
    if (query.replace(/^#/, '') === store.state.identity.id) return fail('That’s your own ID.');
    busy($('add-friend-send'), async () => {
      const answer = await invoke('friend_request_send', { query });
      field.value = '';
      say(success, `Request sent to ${answer?.to?.name || query}.`);
      clearTimeout(successTimer);
      successTimer = setTimeout(() => say(success, ''), SUCCESS_MS);
    }, fail);
    return undefined;
  });
}

// ---------------------------------------------------------------- lists

function run(command, args) {
  return invoke(command, args).catch((error) => {
    notify(String(error?.message ?? error), 'danger');
    throw error;
  });
}

function requestRow(request, incoming) {
  const who = incoming ? request.from : request.to;
  const name = who?.name || 'Someone';
  const controls = incoming
    ? [button('Accept', { kind: 'primary', size: 's', onClick: (e) => busy(e.currentTarget, () => run('friend_request_accept', { requestId: request.id })) }),
      button('Decline', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('friend_request_decline', { requestId: request.id })) })]
    : [button('Cancel', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('friend_request_cancel', { requestId: request.id })) })];
  const row = settingRow({ title: `${name} #${who?.id ?? ''}`, sub: incoming ? 'Request' : 'Sent', control: controls, attrs: { dataset: { key: `request:${request.id}` } } });
  row.prepend(avatar(name));
  return row;
}

function friendButton(friend, open) {
  const row = actionRow({
    title: `${friend.name || 'Friend'} #${friend.id}`, sub: friendLine(friend),
    attrs: { dataset: { key: `friend:${friend.id}`, current: open ? 'true' : null }, 'aria-current': open ? 'true' : null },
    onClick: () => setUi({ friendDetail: store.ui.friendDetail === friend.id ? null : friend.id }),
  });
  row.prepend(avatar(friend.name, { online: Boolean(friend.online) }));
  return row;
}

// ---------------------------------------------------------------- detail

function save(friend, change) {
  const args = {
    friendId: friend.id, defaults: { ...defaultsFor('view'), ...(friend.defaults || {}), ...(change.defaults || {}) },
    autoApprove: change.autoApprove ?? Boolean(friend.auto_approve),
  };
  if (friend.coach) args.coach = { ...friend.coach, ...(change.coach || {}) };
  return run('friend_set_defaults', args);
}

function detail(friend, state) {
  const now = Date.now() / 1000;
  const until = newDeviceUntil(state, now);
  const name = friend.name || 'Friend';
  const close = button('', { kind: 'quiet', size: 's', iconName: 'x', id: 'friend-detail-close', attrs: { 'aria-label': 'Close', title: 'Close' } });
  close.classList.add('btn--icon');
  close.addEventListener('click', () => setUi({ friendDetail: null }));
  const parts = [h('div', { class: 'row friend__head' }, avatar(name, { size: 'l', online: Boolean(friend.online) }),
    h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: `${name} #${friend.id}` }), h('span', { class: 'row__sub', text: friendLine(friend) })), close)];
  if (friend.hosting) {
    const connect = button('Connect', { kind: 'primary', size: 's', attrs: { 'aria-label': `Connect to ${friend.hosting.computer_name}` } });
    connect.addEventListener('click', () => busy(connect, () => run('computer_connect', { computerId: friend.hosting.computer_id })));
    parts.push(group('Hosting', [settingRow({ title: friend.hosting.computer_name || 'Computer', sub: friend.hosting.title || null, control: connect })]));
  }
  const rows = [];
  if (until) rows.push(settingRow({ icon: 'warn', tone: 'warn', title: `More access unlocks ${timeUntil(until, now)}`, sub: 'This device is new. Use an older device, or a recovery code if you lost it.', id: 'friend-new-device' }));
  const level = levelOf(friend.defaults);
  if (friend.auto_approve) {
    rows.push(settingRow({ title: 'Starts with', value: levelName(level), attrs: { title: 'Set in Without asking' }, id: 'friend-starts' }));
  } else {
    const options = ['view', 'gamepad', 'kbm'].map((value) => {
      const locked = until && levelLocked(friend.defaults, value) && value !== level;
      return [value, levelName(value) === 'Keyboard & mouse' ? 'K&M' : value === 'view' ? 'View' : 'Gamepad', { disabled: Boolean(locked), title: locked ? `Unlocks ${timeUntil(until, now)} on this new device` : undefined }];
    });
    const picker = segmented(options, level === 'custom' ? null : level, (value) => {
      save(friend, { defaults: defaultsFor(value) }).catch(() => picker.setValue?.(level));
    }, { label: 'Starts with', size: 's', id: 'friend-level' });
    rows.push(settingRow({ title: 'Starts with', sub: levelName(level), control: picker, id: 'friend-starts' }));
  }
  rows.push(actionRow({
    title: 'Without asking', value: withoutAskingWords(friend), id: 'friend-without',
    attrs: { title: until && !unattendedRights(friend).length ? `Unlocks ${timeUntil(until, now)} on this new device` : 'Even while you’re away' },
    onClick: (e) => openTrustFriend(store.state, e.currentTarget, friend.id),
  }));
  if (friend.coach) {
    rows.push(settingRow({
      title: 'Point & draw', id: 'friend-draw', attrs: { title: 'Pointers, taps and ink on your screen' },
      control: toggle(Boolean(friend.coach.point_draw), { label: 'Point & draw', onChange: (on) => save(friend, { coach: { point_draw: on } }) }),
    }));
  }
  parts.push(group('Their access', rows));
  const unfriend = button('Unfriend', { kind: 'danger', size: 's', id: 'friend-unfriend' });
  unfriend.addEventListener('click', () => decide({
    title: `Unfriend ${name}?`,
    text: 'They can’t see your computers any more and lose their default permissions. You can add each other again later.',
    action: 'Unfriend',
    run: async () => {
      await invoke('friend_remove', { friendId: friend.id });
      setUi({ friendDetail: null });
      notify(`Removed ${name} from your friends`, 'ok');
    },
  }));
  parts.push(h('div', { class: 'row friend__foot' }, unfriend));
  return parts;
}

// ---------------------------------------------------------------- render

function renderFriends(state, ui) {
  if (!$('friends-list')) return;
  const incoming = state.requests.incoming;
  const outgoing = state.requests.outgoing;
  $('section-requests').hidden = incoming.length + outgoing.length === 0;
  setText($('requests-count'), incoming.length ? String(incoming.length) : '');
  fill($('requests-list'), incoming.length + outgoing.length
    ? h('div', { class: 'card' }, incoming.map((r) => requestRow(r, true)), outgoing.map((r) => requestRow(r, false))) : null);
  const friends = sortedFriends(state);
  if (ui.friendDetail && !friends.some((f) => f.id === ui.friendDetail)) ui.friendDetail = null;
  setText($('friends-count'), friends.length ? String(friends.length) : '');
  fill($('friends-list'), h('div', { class: 'card' }, friends.length
    ? friends.map((f) => friendButton(f, f.id === ui.friendDetail))
    : settingRow({ title: 'No friends yet', sub: 'Add one by their #ID above', attrs: { title: 'Ask for their Kestrove ID: the #number next to their name.' } })));
  const open = friends.find((f) => f.id === ui.friendDetail) || null;
  $('friends-layout').dataset.detail = String(Boolean(open));
  const panel = $('friend-detail');
  if (panel.contains(document.activeElement) && panel.querySelector('[aria-busy="true"]')) return;
  const focusedId = panel.contains(document.activeElement) ? document.activeElement.id : null;
  fill(panel, open ? detail(open, state) : null);
  if (focusedId) document.getElementById(focusedId)?.focus({ preventScroll: true });
}

if (typeof document !== 'undefined') {
  wireAdd();
  subscribe(renderFriends);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || store.ui.tab !== 'friends' || !store.ui.friendDetail || document.querySelector('dialog[open]')) return;
    setUi({ friendDetail: null });
  });
}
