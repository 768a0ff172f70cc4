// The people a host shares with: the two-tap danger button, a person's row of one-click
// rights, and the People & permissions panel (sharing, waiting requests, people by tier, own
// recording, Stop sharing and Invite).

import { store, subscribe, notify, render } from './store.js';
import { invoke } from './ipc.js';
import { appBlock, describeConnection } from './state.js';
import { personName, personTier, TIER_GLYPH, TIER_WORDS } from './tiers.js';
import { panelHooks } from './panel-hooks.js';
import { avatar, busy, button, h, holdDuringActivation, icon, setText, fill } from './dom.js';
import { group, openSheet, settingRow, whenSheetClosed, closeSheet } from './controls.js';
import { decide } from './dialogs.js';
import { stripHooks } from './status-strip.js';
import {
  RIGHTS, accessBusy, accessError, answerControl, answerJoin, guestChange, hasControl, inUse, kick, levelIcon, levelName,
  levelOf, levelShort, oneController, controller, rewindBusy, rewindRightError, setPermissions, setRewindRight, shownGuests,
  shownPermissions, shownRewind, withInput, requestAnswered,
} from './rights.js';
import { acceptLevel, findLink } from './invites.js';
import { recordingControls, refreshRecording } from './recording.js';
import { alwaysLookBackLine, hostRewind } from './rewind.js';
// The dock's bar subscribes before the panel, so the bar is drawn first on every render.
import './dock.js';

export const ARM_MS = 3000;

// ---------------------------------------------------------------- the two-tap button

const armedUntil = new Map();

// A danger button that asks once more: the first tap arms it for 3 s, the second runs it. The
// armed state is kept by key, so a redraw between the taps keeps asking.
export function twoTapButton({ label, confirm, iconName, key, run, onDone, onError, size = 's', compact = false }) {
  const node = button(compact ? '' : label, { kind: 'danger', size, iconName, attrs: { title: label, 'aria-label': label, dataset: { key } } });
  if (compact) node.classList.add('btn--icon');
  const labelNode = () => node.querySelector('.btn__label');
  let timer = 0;
  const paint = () => {
    const armed = (armedUntil.get(key) ?? 0) > Date.now();
    node.dataset.armed = String(armed);
    node.classList.toggle('btn--filled', armed);
    const words = armed ? confirm : label;
    if (labelNode()) setText(labelNode(), compact ? '' : words);
    node.setAttribute('aria-label', words);
    if (armed) {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (node.getAttribute('aria-busy') === 'true') return;
        armedUntil.delete(key);
        paint();
      }, armedUntil.get(key) - Date.now());
    }
  };
  node.addEventListener('click', () => {
    if (node.getAttribute('aria-busy') === 'true') return;
    if ((armedUntil.get(key) ?? 0) <= Date.now()) {
      armedUntil.set(key, Date.now() + ARM_MS);
      paint();
      return;
    }
    busy(node, async () => {
      await run();
      armedUntil.delete(key);
      onDone?.();
    }, (message) => {
      armedUntil.delete(key);
      paint();
      if (onError) onError(message);
      else notify(message, 'danger');
    });
  });
  paint();
  return node;
}

export function kickButton(guest, onError = () => {}) {
  const name = personName(guest) || 'Guest';
  return twoTapButton({
    label: `Remove ${name}`, confirm: `Remove ${name}?`, iconName: 'kick', key: `kick:${guest.id}`, compact: true,
    run: () => kick(guest), onError,
  });
}

// ---------------------------------------------------------------- the rights row

function hasRewindSlot(guest) {
  return Boolean((guest.rewind && typeof guest.rewind === 'object') || (guest.permissions && ('rewind' in guest.permissions || 'clip' in guest.permissions)));
}

// Point & draw comes from the marks module once it registers; until then nobody has it. It
// also gives a person's draw request line and their marks word ("Can’t see marks").
export const coachHooks = { settings: null, shown: null, busy: null, set: null, asks: null, error: null, request: null, word: null };

function coachNow() {
  const settings = coachHooks.settings?.() ?? null;
  return settings && settings.mode !== 'off' ? settings : null;
}

function hasDrawSlot(guest) {
  return guest.intent !== 'watch' && Boolean(coachHooks.shown?.(guest));
}

// Which columns any row here can have: Point & draw while marks are known and on; Rewind and
// Clip where someone here carries them, unless the host has no Rewind.
export function rightColumns(guests) {
  const rewind = hostRewind().supported !== false && guests.some(hasRewindSlot);
  const draw = Boolean(coachNow()) && guests.some(hasDrawSlot);
  return { gamepad: true, kbm: true, draw, rewind, clip: rewind };
}

function slotOf(guest, right, state) {
  const squad = guest.intent === 'watch';
  const shown = shownPermissions(guest);
  if (right.key === 'gamepad' || right.key === 'kbm') {
    if (squad) return { empty: true };
    const pressed = right.key === 'kbm' ? Boolean(shown.keyboard || shown.mouse) : Boolean(shown.gamepad);
    let extra = '';
    if (right.key === 'gamepad' && pressed && (shown.keyboard || shown.mouse)) extra = ' · Off also ends Mouse & keys';
    if (!pressed && oneController(state) && !hasControl(shown)) {
      const holder = controller(state, guest.id);
      if (holder) extra = ` · ${personName(holder) || 'Guest'} → View`;
    }
    const used = inUse(levelOf(shown), guest.activity) === right.key;
    return { pressed, busy: accessBusy(guest.id), extra, used };
  }
  if (right.key === 'draw') {
    const settings = coachNow();
    if (!settings || !hasDrawSlot(guest)) return { empty: true };
    const coach = coachHooks.shown(guest);
    if (coach.sees === false) return { pressed: false, disabled: true, why: 'Can’t see marks on their device' };
    const asked = Boolean(coachHooks.asks?.(guest, settings));
    return { pressed: Boolean(coach.point_draw), busy: Boolean(coachHooks.busy?.(guest.id)), extra: asked ? ' · Asked for it' : '', asked };
  }
  if (right.key === 'rewind' || right.key === 'clip') {
    if (!hasRewindSlot(guest)) return { empty: true };
    return { pressed: shownRewind(guest, right.key), busy: rewindBusy(guest.id), extra: '' };
  }
  return { empty: true };
}

// A fixed grid: every right keeps its slot on every row; a right nobody here can have is
// hidden on every row alike.
export function rightsGroup(guest, { confirmRaise, columns } = {}) {
  const node = h('div', { class: 'rights', role: 'group', 'aria-label': `What ${personName(guest) || 'they'} may do` });
  let current = guest;
  const sync = (next = current) => {
    current = next;
    const state = store.state;
    const cols = columns ?? rightColumns([current]);
    const focused = node.contains(document.activeElement) ? document.activeElement.dataset.right : null;
    const toggles = RIGHTS.map((right) => {
      const slot = slotOf(current, right, state);
      const hidden = !cols[right.key];
      if (slot.empty || hidden) return h('span', { class: 'rights__slot', hidden: hidden || null, 'aria-hidden': 'true', dataset: { right: right.key } });
      const control = h('button', {
        type: 'button', class: 'rights__toggle', title: `${right.name} — ${slot.why ?? right.line}${slot.extra ?? ''}`,
        'aria-pressed': String(slot.pressed), 'aria-label': right.name, disabled: slot.disabled || null,
        dataset: { right: right.key, busy: slot.busy ? 'true' : null, used: slot.used ? 'true' : null, asked: slot.asked ? 'true' : null },
      }, icon(right.glyph, 'icon--s'));
      control.addEventListener('click', () => {
        if (!slot.disabled) press(right, !slot.pressed);
      });
      return control;
    });
    node.replaceChildren(...toggles);
    node.hidden = !toggles.some((t) => t.tagName === 'BUTTON');
    if (focused) node.querySelector(`[data-right="${focused}"]`)?.focus({ preventScroll: true });
  };
  const press = async (right, on) => {
    const guestNow = store.state.guests.find((g) => g.id === current.id) || current;
    if (on && confirmRaise && !(await confirmRaise(guestNow, right))) return;
    try {
      if (right.key === 'gamepad' || right.key === 'kbm') await setPermissions(guestNow, withInput(shownPermissions(guestNow), right.key, on));
      else if (right.key === 'draw') await coachHooks.set?.(guestNow, on);
      else await setRewindRight(guestNow, right.key, on);
    } catch {
      // The person's row shows the error.
    }
  };
  node.sync = sync;
  sync(guest);
  return node;
}

// ---------------------------------------------------------------- the people bar

// ---------------------------------------------------------------- a person's row

function clock(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function lookingBack(guest) {
  return guest.rewind?.mode === 'playing' || guest.rewind?.mode === 'paused';
}

export function personState(guest) {
  if (lookingBack(guest)) return `Rewinding · −${clock(guest.rewind.behind_ms ?? 0)}`;
  return hasControl(shownPermissions(guest)) ? 'Playing' : 'Watching';
}

const ROUTES = { lan: 'Home network', internet: 'Internet', relay: 'Relayed', tcp: 'Slow route' };
const SQUAD_ROLES = { focus: 'Big', tile: 'Small', grid: 'Grid' };

function linkLeft(guest, now) {
  const link = guest.invite_id ? findLink(guest.invite_id) : null;
  if (!link || typeof link.expires !== 'number' || link.expires <= now) return '';
  const seconds = link.expires - now;
  if (seconds >= 86400) return `${Math.round(seconds / 86400)} d left`;
  if (seconds >= 3600) return `${Math.round(seconds / 3600)} h left`;
  return `${Math.max(1, Math.round(seconds / 60))} min left`;
}

export function personStatus(guest, state, now = Date.now() / 1000) {
  const tier = personTier(guest, state);
  let words;
  if (guest.intent === 'watch') words = guest.squad_role && SQUAD_ROLES[guest.squad_role] ? `Squad · ${SQUAD_ROLES[guest.squad_role]}` : 'Watching';
  else if (!lookingBack(guest) && coachHooks.word?.(guest)) words = coachHooks.word(guest);
  else if (!hasControl(shownPermissions(guest)) && (guest.self_off?.gamepad || guest.self_off?.keyboard_mouse)) words = 'Controls off';
  else words = personState(guest);
  const parts = [TIER_WORDS[tier] === 'Link' ? '' : TIER_WORDS[tier], words];
  if (tier === 'link') parts.push(linkLeft(guest, now));
  return parts.filter(Boolean).join(' · ');
}

export function personMeta(guest) {
  const parts = [];
  const route = guest.connection ? (ROUTES[guest.connection] ?? guest.connection) : '';
  const rtt = typeof guest.rtt_ms === 'number' ? `${Math.round(guest.rtt_ms)} ms` : '';
  if (route || rtt) parts.push([route, rtt].filter(Boolean).join(' '));
  const stream = guest.stream || {};
  if (stream.height) {
    const lines = stream.height >= 2160 ? '4K' : `${stream.height}p`;
    parts.push(stream.fps ? `${lines}·${Math.round(stream.fps)}` : lines);
    if (stream.bitrate_kbps) parts.push(`${Number((stream.bitrate_kbps / 1000).toFixed(1))} Mbps`);
  } else {
    parts.push('Starting…');
  }
  return parts.join(' · ');
}

function controlRequest(guest) {
  const request = guest.request;
  if (!request) return null;
  const id = `cq-${guest.id}-${request.since}`;
  if (requestAnswered({ id, guest_id: guest.id })) return null;
  const level = levelOf(request.permissions);
  const name = personName(guest) || 'Guest';
  const asked = level === 'view' ? 'view only' : levelName(level);
  const give = button('Give', { kind: 'primary', size: 's', attrs: { 'aria-label': `Give ${name} ${asked}`, dataset: { key: `give:${guest.id}` } } });
  const later = button('Not now', { size: 's', attrs: { dataset: { key: `decline:${guest.id}` } } });
  give.addEventListener('click', () => busy(give, () => answerControl(guest, true)).catch(() => {}));
  later.addEventListener('click', () => busy(later, () => answerControl(guest, false)).catch(() => {}));
  return h('div', { class: 'row person__ask' }, h('span', { class: 'row__text' }, h('span', { class: 'row__sub', text: `Asks for ${asked}` })), give, later);
}

function askLinkGuest(guest, right) {
  if (right.key !== 'kbm' || personTier(guest, store.state) !== 'link') return Promise.resolve(true);
  const name = personName(guest) || 'Guest';
  return decide({ title: `Give ${name} mouse & keys?`, text: 'This visit only.', action: 'Give', danger: false });
}

// One person's row, kept per guest id and updated in place.
export function personRow(guest, { prefix = 'person', columns } = {}) {
  const rights = rightsGroup(guest, { confirmRaise: askLinkGuest, columns });
  const name = h('span', { class: 'row__title person__name' });
  const line = h('span', { class: 'row__sub person__status' });
  const lead = h('span', { class: 'person__lead' });
  const error = h('p', { class: 'row row--block field-error person__error', role: 'alert', hidden: true });
  const ask = h('div', { class: 'person__request' });
  const drawAsk = coachHooks.request?.(guest, () => render()) ?? null;
  const kickSlot = h('span', { class: 'person__kick' });
  const node = h('div', { class: 'person', id: `${prefix}-${guest.id}`, dataset: { id: guest.id } },
    h('div', { class: 'row' }, lead, h('span', { class: 'row__text' }, name, line), rights, kickSlot), ask, drawAsk, error);
  let askKey = null;
  const sync = (next) => {
    const state = store.state;
    const tier = personTier(next, state);
    const glyph = TIER_GLYPH[tier];
    fill(lead, avatar(personName(next)), glyph ? h('span', { class: 'person__tier', title: tier === 'link' ? 'Joined with a link' : 'Trusted' }, icon(glyph, 'icon--s')) : null);
    setText(name, personName(next) || 'Guest');
    name.title = [personState(next), personMeta(next), coachHooks.word?.(next)].filter(Boolean).join(' · ');
    setText(line, personStatus(next, state));
    rights.sync(next);
    if (!kickSlot.firstChild || kickSlot.firstChild.getAttribute('aria-busy') !== 'true') fill(kickSlot, kickButton(next, () => render()));
    const key = next.request ? `${next.request.since}` : null;
    if (key !== askKey && !ask.querySelector('[aria-busy="true"]')) {
      askKey = key;
      fill(ask, controlRequest(next));
    }
    drawAsk?.sync(next);
    const failure = accessError(next.id) ?? coachHooks.error?.(next.id) ?? rewindRightError(next.id);
    error.hidden = !failure;
    setText(error, failure ?? '');
  };
  node.sync = sync;
  sync(guest);
  return node;
}

// ---------------------------------------------------------------- waiting

function waitingRequests(state) {
  if (!state.hosting.enabled) return [];
  return state.guests.filter((g) => g.state === 'pending' && !guestChange(g.id)?.gone).map((guest) => {
    const notification = state.notifications.find((n) => n.kind === 'connection_request' && n.guest_id === guest.id)
      || { id: `cr-${guest.id}`, kind: 'connection_request', guest_id: guest.id, name: guest.name, friend_id: guest.friend_id, invite_id: guest.invite_id, intent: guest.intent, squad_with: guest.squad_with };
    return { guest, notification };
  }).filter(({ notification }) => !requestAnswered(notification));
}

function cameFrom(guest) {
  if (guest.friend_id) return 'Friend';
  const link = guest.invite_id ? findLink(guest.invite_id) : null;
  if (link?.personal) return 'Your link';
  if (link?.label) return `Link “${link.label}”`;
  return 'Link';
}

function waitingRow({ guest, notification }, state) {
  const name = personName(guest) || notification.name || 'Someone';
  const error = h('p', { class: 'row row--block field-error', role: 'alert', hidden: true });
  const fail = (message) => {
    error.hidden = false;
    setText(error, message);
  };
  const controls = [];
  let sub;
  if (guest.intent === 'watch') {
    sub = 'Wants to watch · View only';
    controls.push(button('Allow', { kind: 'primary', size: 's', iconName: 'eye', onClick: (e) => busy(e.currentTarget, () => answerJoin(notification, 'view'), fail) }));
    if (guest.friend_id) {
      controls.push(button('Always', { size: 's', attrs: { title: alwaysLookBackLine() ?? 'Let them watch without asking from now on' },
        onClick: (e) => busy(e.currentTarget, async () => {
          await invoke('watch_always', { friendId: guest.friend_id });
          await answerJoin(notification, 'view');
        }, fail) }));
    }
  } else {
    sub = `Waiting · ${cameFrom(guest)}`;
    const level = acceptLevel(state, notification);
    const friend = Boolean(guest.friend_id);
    const label = friend ? `Allow · ${levelShort(level)}` : 'Allow';
    controls.push(button(label, { kind: 'primary', size: 's', iconName: friend ? levelIcon(level) : 'eye', attrs: { 'aria-label': `Allow ${name}`, dataset: { key: `allow:${guest.id}` } },
      onClick: (e) => busy(e.currentTarget, () => answerJoin(notification, friend && level !== 'custom' ? level : 'view'), fail) }));
  }
  controls.push(button('Decline', { size: 's', attrs: { dataset: { key: `deny:${guest.id}` } }, onClick: (e) => busy(e.currentTarget, () => answerJoin(notification, null, false), fail) }));
  return h('div', { class: 'person', dataset: { id: guest.id } },
    h('div', { class: 'row' }, avatar(name), h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: name }), h('span', { class: 'row__sub', text: sub })),
      h('span', { class: 'row__control' }, controls)), error);
}

// ---------------------------------------------------------------- the panel

const TIERS = [
  ['trusted', 'Trusted', 'Can control without asking'],
  ['friends', 'Friends', 'Asked when they joined'],
  ['links', 'Links', 'Joined with a view link; it ends by itself'],
];

function tierGroup(tier) {
  if (tier === 'trusted-device' || tier === 'trusted-friend') return 'trusted';
  return tier === 'link' ? 'links' : 'friends';
}

const panel = { open: false, rows: new Map(), layout: null, waitingKey: null, sharingKey: null, body: null, focus: null, rewind: null, hold: null, held: null };

function sharingSection(state) {
  const row = panelHooks.sharing?.(state);
  return row ? group('Sharing', [row]) : null;
}

function waitingSection(state) {
  const list = waitingRequests(state);
  if (!list.length) return null;
  return group('Waiting', list.map((item) => waitingRow(item, state)), { id: 'live-waiting' });
}

function peopleSections(state) {
  const guests = state.hosting.enabled ? shownGuests(state) : [];
  const columns = rightColumns(guests);
  const seen = new Set();
  const groups = new Map(TIERS.map(([key]) => [key, []]));
  for (const guest of guests) {
    seen.add(guest.id);
    let row = panel.rows.get(guest.id);
    if (!row || row.columnsKey !== JSON.stringify(columns)) {
      row = personRow(guest, { prefix: 'live', columns });
      row.columnsKey = JSON.stringify(columns);
      panel.rows.set(guest.id, row);
    } else {
      row.sync(guest);
    }
    groups.get(tierGroup(personTier(guest, state))).push(row);
  }
  for (const id of [...panel.rows.keys()]) if (!seen.has(id)) panel.rows.delete(id);
  if (!guests.length) {
    return [group('People', [settingRow({ title: state.hosting.enabled ? 'Nobody here yet' : 'Not sharing', attrs: { dataset: { key: 'nobody' } } })])];
  }
  return TIERS.filter(([key]) => groups.get(key).length).map(([key, label, help]) => group(label, groups.get(key), { help, id: `live-${key}` }));
}

function footButtons(state) {
  const guests = shownGuests(state).length;
  const off = !state.hosting.enabled || state.hosting.busy;
  const stop = button('Stop sharing', { kind: 'danger', size: 's', id: 'live-stop' });
  stop.disabled = off;
  stop.addEventListener('click', async () => {
    const text = guests === 1 ? 'One person is disconnected. Hosting turns off.'
      : guests > 1 ? `${guests} people are disconnected. Hosting turns off.` : 'Hosting turns off.';
    const done = await decide({ title: 'Stop sharing?', text, action: 'Stop sharing', run: () => invoke('hosting_set', { enabled: false }) });
    if (done) closeSheet();
  });
  const blocked = off || state.engine.state !== 'ready' || Boolean(appBlock(state));
  const invite = button('Invite', { kind: 'primary', size: 's', id: 'live-invite' });
  invite.disabled = blocked;
  invite.title = !state.hosting.enabled ? 'Turn on Hosting to invite people' : appBlock(state)?.reason || 'Friends, your link';
  invite.addEventListener('click', () => {
    const back = document.getElementById('people-button');
    closeSheet();
    panelHooks.openInvite?.(store.state, back, { then: () => openLivePanel(store.state, back) });
  });
  return [stop, invite];
}

// How to find the focused control again once a redraw replaced or moved it: building the
// sections moves rows into new cards, which takes focus off whatever they hold.
function focusKey(node) {
  if (!node || !panel.body?.contains(node)) return null;
  if (node.id) return `#${CSS.escape(node.id)}`;
  const person = node.closest('.person[id]');
  if (person && node.dataset.right) return `#${CSS.escape(person.id)} [data-right="${CSS.escape(node.dataset.right)}"]`;
  if (node.dataset.key) return `[data-key="${CSS.escape(node.dataset.key)}"]`;
  return null;
}

// The panel is drawn again on every change of the state (a person's activity, a status tick),
// which rebuilds the rows' toggles and moves the rows into new cards. A press under way holds it
// off until its release, since a press whose button is replaced or moved never becomes a click.
function drawPanel(state) {
  if (!panel.open || !panel.body) return;
  if (panel.hold?.held) return;
  const before = document.activeElement;
  const beforeKey = focusKey(before);
  const sections = [sharingSection(state), waitingSection(state), ...peopleSections(state),
    ...panelHooks.extraSections.map((section) => section(state)), panel.rewind?.node ?? null, group('Gameplay clips', [recordingControls('live')], { id: 'live-clips' })];
  // Taken after the rows synced (a row may have moved focus to its redrawn toggle): moving the
  // rows into place blurs it, so it gets focus back.
  const focused = document.activeElement && panel.body.contains(document.activeElement) ? document.activeElement : null;
  panel.body.replaceChildren(...sections.filter(Boolean));
  if (focused && focused.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
  else if (!focused && beforeKey && (document.activeElement === null || document.activeElement === document.body)) {
    const again = before.isConnected && panel.body.contains(before) ? before : panel.body.querySelector(beforeKey);
    again?.focus({ preventScroll: true });
  }
  if (panel.foot) fill(panel.foot, footButtons(state));
}

export function livePanelOpen() {
  return panel.open;
}

export function openLivePanel(state, opener, { guestId } = {}) {
  whenSheetClosed(() => {
    panel.open = true;
    panel.rows.clear();
    const sheet = openSheet({
      title: 'People & permissions', size: 'l', opener, body: [], foot: [],
      onClose: () => {
        panel.open = false;
        panel.body = null;
        panel.rows.clear();
        panel.rewind?.dispose();
        panel.rewind = null;
      },
    });
    panel.rewind?.dispose();
    panel.rewind = panelHooks.rewindLive?.(opener) ?? null;
    panel.body = sheet.body;
    panel.foot = sheet.foot;
    // One hold for the sheet's dialog, which every sheet shares.
    if (panel.held !== sheet.dialog) {
      panel.held = sheet.dialog;
      panel.hold = holdDuringActivation(sheet.dialog, () => drawPanel(store.state));
    }
    sheet.body.classList.add('live');
    refreshRecording();
    drawPanel(store.state);
    panel.foot.hidden = false;
    if (guestId) {
      const row = document.getElementById(`live-${guestId}`);
      if (row) {
        row.scrollIntoView({ block: 'nearest' });
        row.dataset.marked = 'true';
        row.querySelector('.rights__toggle')?.focus();
      }
    }
  });
}

export function openLive() {
  const anchor = document.getElementById('people-button') || document.getElementById('share-button');
  openLivePanel(store.state, anchor);
}

// ---------------------------------------------------------------- wiring

if (typeof document !== 'undefined') {
  subscribe((state) => drawPanel(state));
  stripHooks.open = () => openLive();
  panelHooks.reopen = () => openLivePanel(store.state, document.getElementById('people-button'));
  panelHooks.open = openLivePanel;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#people-button') : null;
    if (target && !target.disabled) openLivePanel(store.state, target);
  });
}
