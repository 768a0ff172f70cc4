// The toasts at the top right, lower where a control is in their way: requests that need an
// answer, invites, a device linked elsewhere and the page's own confirmations. A toast keeps
// its node across snapshots, so its entrance plays once and its timer runs on.

import { store, subscribe, dismissLocal, setUi } from './store.js';
import { invoke } from './ipc.js';
import { avatar, busy, button, h, icon, setText } from './dom.js';
import { select, tile } from './controls.js';
import { afterExit, flip, reduced } from './motion.js';
import { secondsLeft, timeAgo } from './state.js';
import { alwaysLookBackLine } from './rewind.js';
import { controller, hasControl, LEVELS, levelName, oneController, permissionsFor } from './rights.js';
import { acceptLevel, findLink } from './invites.js';
import { ensureLoad, loadInvites, syncEngineLoads } from './settings.js';
import { personName } from './tiers.js';

export const INFO_MS = 2600;
export const ACTION_MS = 8000;
const PHONE_MAX_W = 560;
const EXIT_MAX_MS = 300;

// id → {node, timer, kind, wait, sync?, dispose?}
const live = new Map();
// Kinds whose toasts other modules build: kind → build(notification) → {node, sync?, dispose?}.
// A kind may also be hidden while its module shows the same thing in place (`hidden(ui)`).
const builders = new Map();
const hiders = new Map();

export function registerToastKind(kind, build, { hidden } = {}) {
  builders.set(kind, build);
  if (hidden) hiders.set(kind, hidden);
}

export function visibleToasts() {
  return [...document.querySelectorAll('#toasts > .toast:not(.toast--leaving)')].filter((node) => !node.hidden);
}

const now = () => Date.now() / 1000;

function unbreakable(name) {
  return String(name).replace(/-/g, '\u2011');
}

function isConfirmation(kind) {
  return kind === 'info' || kind === 'local';
}

// ---------------------------------------------------------------- leaving

function leave(id) {
  const entry = live.get(id);
  if (!entry) return;
  live.delete(id);
  clearTimeout(entry.timer);
  entry.dispose?.();
  const { node } = entry;
  node.inert = true;
  node.setAttribute('aria-hidden', 'true');
  node.classList.add('toast--leaving');
  const container = node.parentElement;
  let gone = false;
  const remove = () => {
    if (gone) return;
    gone = true;
    if (container && node.isConnected) flip(container, () => node.remove());
    else node.remove();
    placeLater();
  };
  if (reduced()) {
    remove();
    return;
  }
  setTimeout(remove, EXIT_MAX_MS);
  afterExit(node, remove);
}

// Closing: the id stays dismissed until the host stops listing it.
export function hide(id) {
  const entry = live.get(id);
  store.ui.dismissed.add(id);
  if (entry && (entry.kind === 'local' || entry.local)) {
    leave(id);
    dismissLocal(id);
    return;
  }
  leave(id);
  invoke('notification_dismiss', { id }).catch(() => {});
}

// An answered request goes at once; the next snapshot no longer lists it.
function answered(id) {
  store.ui.dismissed.add(id);
  leave(id);
}

// ---------------------------------------------------------------- timers

// A confirmation's wait runs only while it can be seen: a sheet or dialog open over the page
// draws over the stack and makes it inert, so the wait is held until the last one closes and
// then starts in full, as it does when a hovered toast is left.
function startTimer(id) {
  const entry = live.get(id);
  if (!entry || !entry.wait) return;
  clearTimeout(entry.timer);
  entry.timer = modalOpen() ? null : setTimeout(() => hide(id), entry.wait);
}

let covered = false;

function followModal() {
  if (modalOpen() === covered) return;
  covered = !covered;
  for (const [id, entry] of live) {
    if (covered) clearTimeout(entry.timer);
    else if (!entry.node.matches(':hover') && !entry.node.contains(document.activeElement)) startTimer(id);
  }
  if (!covered) placeLater();
}

function pauseWhileUsed(id, node) {
  const pause = () => clearTimeout(live.get(id)?.timer);
  const resume = () => {
    if (node.matches(':hover') || node.contains(document.activeElement)) return;
    startTimer(id);
    placeLater();
  };
  node.addEventListener('pointerenter', pause);
  node.addEventListener('focusin', pause);
  node.addEventListener('pointerleave', resume);
  node.addEventListener('focusout', () => setTimeout(resume, 0));
}

// ---------------------------------------------------------------- building

function closeButton(id) {
  return button('Dismiss', { kind: 'icon', iconName: 'x', size: 's', attrs: { class: 'btn btn--icon btn--s toast__close' }, onClick: () => hide(id) });
}

function shell(id, kind, { lead, title, text, tooltip, actions, close = true, tone }) {
  const error = h('p', { class: 'toast__error', hidden: true });
  const node = h('div', {
    class: 'toast', role: kind === 'local' || kind === 'info' ? 'status' : 'group', dataset: { id, kind, tone: tone || null },
    'aria-label': title, title: tooltip || null,
  }, lead, h('div', { class: 'toast__body' },
    h('p', { class: 'toast__title', text: title }),
    text ? h('p', { class: 'toast__text', text }) : null,
    error,
    actions && actions.length ? h('div', { class: 'toast__actions' }, actions) : null),
  close ? closeButton(id) : null);
  return { node, error };
}

function answer(control, error, action, onDone) {
  error.hidden = true;
  busy(control, async () => {
    await action();
    onDone();
  }, (message) => {
    setText(error, message);
    error.hidden = false;
  });
}

function friendRequest(n) {
  const from = n.from || {};
  const name = from.name || 'Someone';
  const parts = {};
  const accept = button('Accept', { kind: 'primary', size: 's', onClick: (e) => answer(e.currentTarget, parts.error, () => invoke('friend_request_accept', { requestId: n.request_id }), () => answered(n.id)) });
  const decline = button('Decline', { size: 's', onClick: (e) => answer(e.currentTarget, parts.error, () => invoke('friend_request_decline', { requestId: n.request_id }), () => answered(n.id)) });
  const built = shell(n.id, n.kind, { lead: avatar(name), title: `${name} wants to be your friend`, text: from.id ? `#${from.id}` : '', actions: [accept, decline] });
  parts.error = built.error;
  return built;
}

function invite(n) {
  const name = n.from?.name || 'Someone';
  let title;
  let text;
  if (n.squad) {
    title = `${name} invited you to watch ${unbreakable(n.squad.name || n.squad)}`;
    text = 'Watch together · each host decides';
  } else if (n.room) {
    title = `${name} invited you to watch ${unbreakable(n.room.name || n.room)}`;
    text = 'Opens the room';
  } else {
    const computer = n.computer?.name || (typeof n.computer === 'string' ? n.computer : '') || 'their computer';
    title = `${name} invites you to play on ${unbreakable(computer)}`;
    text = 'Join · without asking';
  }
  const parts = {};
  const join = button('Join', { kind: 'primary', size: 's', iconName: 'play', onClick: (e) => answer(e.currentTarget, parts.error, () => invoke('invite_join', { inviteId: n.invite_id }), () => answered(n.id)) });
  const later = button('Not now', { kind: 'quiet', size: 's', onClick: () => hide(n.id) });
  const built = shell(n.id, n.kind, { lead: avatar(name), title, text, actions: [join, later], close: false });
  parts.error = built.error;
  return built;
}

const VIEW_ONLY = { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false };

// Where a joining guest came from: a browser room, a friend, else the link it came with.
function cameFrom(n) {
  if (n.room_id) return 'To watch your screen share';
  if (n.friend_id) return 'Friend';
  const link = n.invite_id ? findLink(n.invite_id) : null;
  if (link?.personal) return 'Personal link';
  if (link?.label) return `Link “${link.label}”`;
  return 'Share link';
}

// The words of a connection request toast.
export function connectionRequestWords(n) {
  const name = n.name || 'Someone';
  if (n.intent === 'watch') {
    const friend = typeof n.squad_with === 'string' ? n.squad_with : n.squad_with?.name;
    return { title: `${name} wants to watch`, line: friend ? `With ${friend} · view only` : 'View only' };
  }
  return {
    title: `${name} wants to join${n.computer_name ? ` ${n.computer_name}` : ''}`,
    line: cameFrom(n),
  };
}

// The levels a friend may be let in at; "Custom" only when the friend's defaults are custom.
function joinLevels(fallback) {
  const items = LEVELS.map((entry) => ({ value: entry.value, label: entry.value === 'kbm' ? 'Mouse & keys' : entry.name }));
  if (fallback === 'custom') items.push({ value: 'custom', label: 'Custom' });
  return items;
}

// Whether letting a friend in at `level` gives input; a custom level gives the friend's defaults.
function givesInput(state, n, level) {
  if (level === 'custom') {
    const friend = state.friends.find((f) => f.id === n.friend_id);
    return hasControl(friend?.defaults);
  }
  return hasControl(permissionsFor(level));
}

// A request to connect: a bar shrinks over the seconds left. A friend picks the level in a
// menu; a link or a browser room is let in view only.
function connectionRequest(n) {
  const name = n.name || 'Someone';
  const words = connectionRequestWords(n);
  const parts = {};
  const reply = (control, args) => answer(control, parts.error, () => invoke('guest_answer', { guestId: n.guest_id, ...args }), () => answered(n.id));
  const actions = [];
  let menu = null;
  let level = null;
  let picked = false;
  let allow = null;
  let move = null;
  if (n.intent === 'watch') {
    actions.push(button('Decline', { kind: 'quiet', size: 's', onClick: (e) => reply(e.currentTarget, { accept: false }) }));
    if (n.friend_id) {
      actions.push(button('Always', { size: 's', attrs: { title: alwaysLookBackLine() ?? 'Let them watch without asking from now on' }, onClick: (e) => answer(e.currentTarget, parts.error, async () => {
        await invoke('watch_always', { friendId: n.friend_id });
        await invoke('guest_answer', { guestId: n.guest_id, accept: true, permissions: VIEW_ONLY });
      }, () => answered(n.id)) }));
    }
    actions.push(button('Allow', { kind: 'primary', size: 's', onClick: (e) => reply(e.currentTarget, { accept: true, permissions: VIEW_ONLY }) }));
  } else if (n.room_id) {
    actions.push(button('Allow', { kind: 'primary', size: 's', attrs: { 'aria-label': `Allow ${name}` }, onClick: (e) => reply(e.currentTarget, { accept: true, permissions: VIEW_ONLY }) }));
    actions.push(button('Reject', { kind: 'quiet', size: 's', onClick: (e) => reply(e.currentTarget, { accept: false }) }));
  } else {
    if (n.friend_id) {
      level = acceptLevel(store.state, n);
      menu = select(joinLevels(level), level, (value) => {
        picked = true;
        level = value;
        redraw();
      }, { label: `Access for ${name}` });
      menu.classList.add('toast__level');
      actions.push(menu);
    }
    // A custom level sends no permissions: the app then applies the friend's own ticket.
    allow = button('Allow', { kind: 'primary', size: 's', onClick: (e) => reply(e.currentTarget, level && level !== 'custom'
      ? { accept: true, permissions: permissionsFor(level) } : { accept: true }) });
    actions.push(allow);
    actions.push(button('Reject', { kind: 'quiet', size: 's', onClick: (e) => reply(e.currentTarget, { accept: false }) }));
  }
  const lead = h('span', { class: 'tf-ping toast__glyph', 'aria-hidden': 'true' }, icon('bell'));
  const built = shell(n.id, n.kind, { lead, title: words.title, text: words.line, actions, close: false, tone: 'alert' });
  parts.error = built.error;
  const text = built.node.querySelector('.toast__text');
  const body = built.node.querySelector('.toast__body');
  if (allow) {
    move = h('p', { class: 'toast__move', hidden: true });
    text.after(move);
  }
  const answering = () => Boolean(built.node.querySelector('.toast__actions [aria-busy="true"]'));
  const menuOpen = () => menu?.getAttribute('aria-expanded') === 'true';
  // The line, the default level and who would lose control follow the snapshot and the links.
  function redraw() {
    if (!allow) return;
    const state = store.state;
    if (!answering()) setText(text, connectionRequestWords(n).line);
    if (menu && !picked && !answering() && !menuOpen()) {
      const fresh = acceptLevel(state, n);
      if (fresh !== level && joinLevels(fresh).some((item) => item.value === fresh)) {
        level = fresh;
        menu.setValue(level);
      }
    }
    allow.setAttribute('aria-label', menu ? `Allow ${name}: ${levelName(level)}` : `Allow ${name}`);
    const holder = oneController(state) && menu && givesInput(state, n, level) ? controller(state, n.guest_id) : null;
    move.hidden = !holder;
    setText(move, holder ? `${personName(holder) || holder.name || 'Guest'} → View` : '');
  }
  redraw();
  // A link not known yet: the links are read once, then the line is drawn again.
  if (!n.room_id && !n.friend_id && n.invite_id && !findLink(n.invite_id)) {
    syncEngineLoads(store.state);
    Promise.resolve(ensureLoad('invites', loadInvites)).then(() => {
      if (live.has(n.id)) redraw();
    }, () => {});
  }
  const count = h('span', { class: 'visually-hidden toast__count', 'aria-live': 'off' });
  const bar = h('span', { class: 'toast__bar', 'aria-hidden': 'true' });
  body.append(count, bar);
  bar.style.setProperty('--toast-left', String(Math.max(1, secondsLeft(n.expires_at, now()))));
  const tick = () => setText(count, `${secondsLeft(n.expires_at, now())} s`);
  tick();
  const timer = setInterval(tick, 1000);
  return { ...built, sync: redraw, dispose: () => {
    clearInterval(timer);
    menu?.close();
  } };
}

function deviceLinked(n) {
  const title = 'New device on your account';
  const line = () => `${n.device?.name || 'A device'} · linked ${timeAgo(n.at, now()) || 'just now'}`;
  const review = button('Review', { kind: 'primary', size: 's', onClick: () => {
    hide(n.id);
    setUi({ tab: 'settings', settingsPane: 'account' });
  } });
  const mine = button('It was me', { kind: 'quiet', size: 's', onClick: () => hide(n.id) });
  const built = shell(n.id, n.kind, { lead: tile('shield', 'warn', 's'), title, text: line(), tone: 'warn',
    tooltip: 'Not you? Remove it in Settings → Account.', actions: [review, mine] });
  const text = built.node.querySelector('.toast__text');
  return { ...built, sync: () => setText(text, line()) };
}

function confirmation(t, kind) {
  const glyph = t.tone === 'ok' ? 'check' : t.tone === 'danger' ? 'warn' : 'bell';
  const parts = {};
  const actions = [];
  if (t.action && typeof t.action.run === 'function') {
    actions.push(button(t.action.label, { kind: 'quiet', size: 's', onClick: (e) => answer(e.currentTarget, parts.error, () => t.action.run(), () => hide(t.id)) }));
  }
  const built = shell(t.id, kind, { lead: icon(glyph, 'toast__glyph'), title: t.text, tone: t.tone, actions });
  parts.error = built.error;
  return built;
}

function build(item) {
  if (item.kind === 'local') return confirmation(item.toast, 'local');
  const n = item.notification;
  if (builders.has(n.kind)) return builders.get(n.kind)(n);
  if (n.kind === 'friend_request') return friendRequest(n);
  if (n.kind === 'invite') return invite(n);
  if (n.kind === 'device_linked') return deviceLinked(n);
  if (n.kind === 'connection_request') return connectionRequest(n);
  if (n.kind === 'info') return confirmation(n, 'info');
  return null;
}

function waitFor(item) {
  const toast = item.kind === 'local' ? item.toast : item.notification;
  if (!isConfirmation(item.kind === 'local' ? 'local' : toast.kind)) return 0;
  if (toast.action) return ACTION_MS;
  return toast.tone === 'danger' ? INFO_MS * 2 : INFO_MS;
}

// ---------------------------------------------------------------- which show

function wanted(state, ui) {
  const t = now();
  const items = [];
  for (const n of state.notifications) {
    if (!n || !n.id || ui.dismissed.has(n.id)) continue;
    if (n.kind === 'connection_request' && secondsLeft(n.expires_at, t) <= 0) continue;
    if (n.kind === 'friend_request' && ui.tab === 'friends') continue;
    if (!builders.has(n.kind) && !['friend_request', 'invite', 'device_linked', 'connection_request', 'info'].includes(n.kind)) continue;
    items.push({ id: n.id, kind: n.kind, notification: n });
  }
  for (const toast of ui.local) {
    // The page's own toasts of a registered kind (a clip request) are built by their module.
    if (toast.kind && builders.has(toast.kind)) {
      if (!hiders.get(toast.kind)?.(ui)) items.push({ id: toast.id, kind: toast.kind, notification: toast, local: true });
      continue;
    }
    items.push({ id: toast.id, kind: 'local', toast });
  }
  return items;
}

function inUse(node) {
  return node.contains(document.activeElement) || Boolean(node.querySelector('[aria-busy="true"]'));
}

// On a phone only one shows: the one in use, else the first confirmation, else the first.
function phoneChoice(ids) {
  const nodes = ids.map((id) => live.get(id)).filter(Boolean);
  const used = nodes.find((entry) => inUse(entry.node));
  return (used || nodes.find((entry) => isConfirmation(entry.kind)) || nodes[0])?.node || null;
}

export function renderToasts(state, ui) {
  const container = document.getElementById('toasts');
  if (!container) return;
  // A stack that starts again starts from the top.
  if (!live.size) container.style.removeProperty('--toasts-top');
  const items = wanted(state, ui);
  const ids = new Set(items.map((item) => item.id));
  for (const id of [...live.keys()]) if (!ids.has(id)) leave(id);
  for (const item of items) {
    const entry = live.get(item.id);
    if (entry) {
      entry.sync?.(item.notification || item.toast);
      continue;
    }
    const built = build(item);
    if (!built) continue;
    const kind = item.kind === 'local' ? 'local' : item.notification.kind;
    live.set(item.id, { node: built.node, timer: null, kind, local: Boolean(item.local), wait: waitFor(item), sync: built.sync, dispose: built.dispose });
    container.append(built.node);
    pauseWhileUsed(item.id, built.node);
    startTimer(item.id);
  }
  const phone = window.innerWidth <= PHONE_MAX_W;
  const shown = phone ? phoneChoice(items.map((item) => item.id).filter((id) => live.has(id))) : null;
  for (const [, entry] of live) entry.node.hidden = phone && entry.node !== shown;
  placeToasts();
  // Again once the rest of the page has drawn this change.
  placeLater();
}

// ---------------------------------------------------------------- where they go

// What a toast is never drawn over: the controls a user can reach where they are (the Hosting
// switch sits at the top right of Computers, right where the toasts begin).
const CONTROLS = 'button, [role="switch"], input, select, textarea, a[href]';

// The boxes of the controls between `ceiling` and `floor` in the stack's column, each drawn on
// top at its middle (the toasts aside): not behind a sheet, not scrolled out of its box.
function controlsBeside(container, left, right, ceiling, floor) {
  const boxes = [];
  for (const node of document.querySelectorAll(CONTROLS)) {
    if (container.contains(node)) continue;
    const r = node.getBoundingClientRect();
    if (!r.width || !r.height || r.right <= left || r.left >= right || r.bottom <= ceiling || r.top >= floor) continue;
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
    const top = document.elementsFromPoint(x, y).find((el) => !container.contains(el));
    if (top && node.contains(top)) boxes.push(r);
  }
  return boxes;
}

function spacing(name) {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name)) || 0;
}

function modalOpen() {
  try {
    return Boolean(document.querySelector('dialog:modal'));
  } catch {
    return Boolean(document.querySelector('dialog[open]'));
  }
}

// The stack keeps to the right, as high as it can go without covering a control: under the top
// bar, else just below a control in its way, else above the dock. Where every place covers
// one, it takes the place that covers fewest, the lowest of those: the top is where the
// controls wanted first are (the Hosting switch). It stays where it is while a toast is in
// use and while a sheet (drawn above it) is open; as the page scrolls, while its place covers
// nothing (`keep`).
function placeToasts({ keep = false } = {}) {
  const container = document.getElementById('toasts');
  if (!container || !visibleToasts().length || modalOpen()) return;
  if (container.matches(':hover') || [...live.values()].some((entry) => inUse(entry.node))) return;
  const box = container.getBoundingClientRect();
  const gap = spacing('--space-2');
  const ceiling = (document.querySelector('.topbar')?.getBoundingClientRect().bottom ?? 0) + gap;
  const dock = document.getElementById('dock');
  const floor = (dock && !dock.hidden && dock.getClientRects().length ? dock.getBoundingClientRect().top : innerHeight) - spacing('--space-4');
  const height = box.height;
  const controls = controlsBeside(container, box.left, box.right, ceiling, floor);
  const covers = (top) => controls.filter((r) => r.top < top + height && top < r.bottom).length;
  const fits = (top) => top >= ceiling - 0.5 && top + height <= floor + 0.5;
  let top = ceiling;
  if (covers(ceiling) > 0) {
    if (keep && fits(box.top) && covers(box.top) === 0) return;
    const tops = [ceiling, ...controls.map((r) => r.bottom + gap), floor - height].filter(fits);
    top = tops.reduce((best, next) => {
      const [a, b] = [covers(best), covers(next)];
      return b < a || (b === a && (a === 0 ? next < best : next > best)) ? next : best;
    }, ceiling);
  }
  container.style.setProperty('--toasts-top', `${Math.round(top)}px`);
}

let placing = 0;
let keeping = true;

function placeLater({ keep = false } = {}) {
  keeping = keeping && keep;
  if (placing) return;
  placing = requestAnimationFrame(() => {
    placing = 0;
    const options = { keep: keeping };
    keeping = true;
    placeToasts(options);
  });
}

// A connection request leaves when its countdown ends, even before the next snapshot.
setInterval(() => {
  for (const [id, entry] of live) {
    if (entry.kind !== 'connection_request') continue;
    const n = store.state.notifications.find((x) => x.id === id);
    if (!n || secondsLeft(n.expires_at, now()) <= 0) leave(id);
  }
}, 1000);

window.addEventListener('resize', () => renderToasts(store.state, store.ui));
// What is under the stack moves as the views scroll.
document.addEventListener('scroll', () => placeLater({ keep: true }), { capture: true, passive: true });

subscribe(renderToasts);
new MutationObserver(followModal).observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['open'] });

