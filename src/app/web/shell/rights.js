// Who may do what on this computer: the three access levels, the fixed row of one-click
// rights, the one-in-control rule and the one store of guest changes in flight, so every
// place that shows a guest's access shows the same thing while a command is on its way.

import { invoke } from './ipc.js';
import { notify, onSnapshot, render, store } from './store.js';
import { post } from './engine.js';
import { errorText } from './dom.js';

// ---------------------------------------------------------------- levels

const NONE = Object.freeze({ gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false });
const PERMISSION_KEYS = Object.keys(NONE);

export const LEVELS = Object.freeze([
  { value: 'view', short: 'View', name: 'View only', glyph: 'eye', role: 'watch', permissions: NONE },
  {
    value: 'gamepad', short: 'Gamepad', name: 'Gamepad', glyph: 'gamepad', role: 'controller',
    permissions: Object.freeze({ gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: true }),
  },
  {
    value: 'kbm', short: 'K&M', name: 'Keyboard & mouse', glyph: 'keyboard', role: 'keyboard_mouse',
    permissions: Object.freeze({ gamepad: true, keyboard: true, mouse: true, keyboard_as_controller: false }),
  },
]);

function levelEntry(level) {
  return LEVELS.find((entry) => entry.value === level) || null;
}

export function permissionsFor(level) {
  return { ...(levelEntry(level) || LEVELS[0]).permissions };
}

export function defaultsFor(level) {
  const { gamepad, keyboard, mouse } = permissionsFor(level);
  return { gamepad, keyboard, mouse };
}

// View's four flags with whatever the given permissions set.
export function fullPermissions(permissions) {
  const full = { ...NONE };
  if (permissions && typeof permissions === 'object') {
    for (const key of PERMISSION_KEYS) full[key] = permissions[key] === true;
  }
  return full;
}

export function samePermissions(a, b) {
  const left = fullPermissions(a);
  const right = fullPermissions(b);
  return PERMISSION_KEYS.every((key) => left[key] === right[key]);
}

export function levelOf(permissions) {
  const p = permissions || {};
  if (p.keyboard || p.mouse) return p.keyboard && p.mouse && p.gamepad ? 'kbm' : 'custom';
  return p.gamepad ? 'gamepad' : 'view';
}

export function hasControl(permissions) {
  const p = permissions || {};
  return Boolean(p.gamepad || p.keyboard || p.mouse || p.keyboard_as_controller);
}

export function levelName(level) {
  return levelEntry(level)?.name ?? 'Custom';
}

export function levelShort(level) {
  return levelEntry(level)?.short ?? 'Custom';
}

export function levelIcon(level) {
  return levelEntry(level)?.glyph ?? 'sliders';
}

export function levelRole(level) {
  return (levelEntry(level) || LEVELS[0]).role;
}

export function levelOfRole(role) {
  return LEVELS.find((entry) => entry.role === role)?.value ?? null;
}

export function inUse(level, activity) {
  if (level === 'kbm' && (activity === 'keyboard' || activity === 'mouse')) return 'kbm';
  if ((level === 'gamepad' || level === 'kbm') && (activity === 'controller' || activity === 'keyboard')) return 'gamepad';
  return '';
}

export function oneController(state) {
  return state?.prefs?.one_controller !== false;
}

// ---------------------------------------------------------------- rights

export const RIGHTS = Object.freeze([
  { key: 'gamepad', glyph: 'gamepad', name: 'Gamepad', line: 'Can play with a controller (their keys drive it)' },
  { key: 'kbm', glyph: 'keyboard', name: 'Mouse & keys', line: 'Can use your keyboard and mouse (and a gamepad)' },
  { key: 'draw', glyph: 'draw', name: 'Point & draw', line: 'Can point and draw on what you share' },
  { key: 'rewind', glyph: 'rewind', name: 'Rewind', line: 'Can re-watch the last minute. Nothing is saved.' },
  { key: 'clip', glyph: 'clip', name: 'Clip', line: 'Can save the last seconds as a video' },
]);

// One click on an input right always lands on a preset, so every level is one click away.
export function withInput(permissions, right, on) {
  const p = permissions || {};
  if (right === 'kbm') {
    if (on) return permissionsFor('kbm');
    return permissionsFor(p.gamepad ? 'gamepad' : 'view');
  }
  if (right === 'gamepad') {
    if (on) return permissionsFor(p.keyboard || p.mouse ? 'kbm' : 'gamepad');
    return permissionsFor('view');
  }
  return fullPermissions(p);
}

// ---------------------------------------------------------------- changes in flight

export const SETTLE_MS = 4000;

let clock = () => Date.now();
let counter = 0;

function access() {
  return store.ui.access;
}

export function resetRightsForTests(now = () => Date.now()) {
  clock = now;
  counter = 0;
  const { requests, guests, errors } = access();
  requests.clear();
  guests.clear();
  errors.clear();
  rewind.pending.clear();
  rewind.errors.clear();
}

function snapshotGuest(id, state = store.state) {
  return state.guests.find((guest) => guest.id === id) || null;
}

export function shownPermissions(guest) {
  const entry = guest ? access().guests.get(guest.id) : null;
  return entry ? { ...entry.permissions } : fullPermissions(guest?.permissions);
}

export function guestChange(id) {
  const entry = access().guests.get(id);
  if (!entry) return null;
  const request = access().requests.get(entry.req);
  const sent = Boolean(request?.sent);
  return { op: entry.op, busy: !sent, gone: sent && (entry.op === 'kick' || entry.op === 'deny') };
}

export function accessBusy(id) {
  return guestChange(id)?.busy === true;
}

export function accessError(id) {
  return access().errors.get(id) ?? null;
}

export function shownGuests(state = store.state) {
  return state.guests.filter((guest) => guest.state === 'connected' && !guestChange(guest.id)?.gone);
}

const ANSWERS = new Set(['join', 'deny', 'give', 'decline']);

export function requestAnswered(notification) {
  if (!notification) return false;
  for (const request of access().requests.values()) {
    if (!request.sent) continue;
    if (ANSWERS.has(request.op) && request.notification === notification.id) return true;
    if (request.op === 'kick' && request.guestId === notification.guest_id) return true;
  }
  return false;
}

function agrees(entry, guest) {
  switch (entry.op) {
    case 'decline': return !guest.request;
    case 'join': return guest.state === 'connected' && (!entry.given || samePermissions(guest.permissions, entry.permissions));
    case 'deny':
    case 'kick': return false;
    default: return samePermissions(guest.permissions, entry.permissions);
  }
}

function reflected(request, entry, guest, state) {
  if (typeof request.rev === 'number' && typeof state.guests_rev === 'number') return state.guests_rev >= request.rev;
  return clock() - request.at > SETTLE_MS || (request.later && agrees(entry, guest));
}

// Drops what the snapshot now shows by itself. `fresh` is a new snapshot (as opposed to a
// command that just answered against the one already held).
export function settleAccess(state = store.state, fresh = false) {
  const { requests, guests, errors } = access();
  if (fresh) for (const request of requests.values()) if (request.sent) request.later = true;
  for (const [id, entry] of [...guests]) {
    const request = requests.get(entry.req);
    if (!request) {
      guests.delete(id);
      continue;
    }
    if (!request.sent) continue;
    const guest = snapshotGuest(id, state);
    if (!guest || reflected(request, entry, guest, state)) guests.delete(id);
  }
  const owners = new Set([...guests.values()].map((entry) => entry.req));
  for (const [req, request] of [...requests]) if (request.sent && !owners.has(req)) requests.delete(req);
  for (const id of [...errors.keys()]) if (!snapshotGuest(id, state)) errors.delete(id);
}

function dropRequest(req) {
  const { requests, guests } = access();
  for (const [id, entry] of [...guests]) if (entry.req === req) guests.delete(id);
  requests.delete(req);
}

function demotedOf(answer, exceptId) {
  const list = Array.isArray(answer?.demoted) ? answer.demoted : [];
  return list.filter((d) => d && d.id && d.id !== exceptId);
}

// One change for a guest. `permissions` is what the guest ends with, or null to keep what
// the page shows (a kick, a rejection, a declined request).
async function change(guest, { op, permissions = null, command, args, notification = null }) {
  const { requests, guests, errors } = access();
  const id = guest.id;
  const req = ++counter;
  requests.set(req, { guestId: id, op, sent: false, rev: null, at: 0, later: false, notification });
  errors.delete(id);
  const shown = permissions ? fullPermissions(permissions) : shownPermissions(guest);
  guests.set(id, { req, op, permissions: shown, given: Boolean(permissions) });
  if (permissions && hasControl(shown) && oneController(store.state)) {
    for (const other of shownGuests()) {
      if (other.id !== id && hasControl(shownPermissions(other))) guests.set(other.id, { req, op: 'demote', permissions: { ...NONE } });
    }
  }
  render();
  let answer;
  try {
    answer = await invoke(command, args);
  } catch (error) {
    dropRequest(req);
    if (snapshotGuest(id)) errors.set(id, errorText(error));
    render();
    throw error;
  }
  const request = requests.get(req);
  if (request) Object.assign(request, { sent: true, at: clock(), rev: typeof answer?.rev === 'number' ? answer.rev : null });
  const demoted = demotedOf(answer, id);
  const names = new Set(demoted.map((d) => d.id));
  for (const [other, entry] of [...guests]) {
    if (entry.req === req && entry.op === 'demote' && !names.has(other)) guests.delete(other);
  }
  for (const d of demoted) {
    const entry = guests.get(d.id);
    if (!entry || entry.req <= req) guests.set(d.id, { req, op: 'demote', permissions: { ...NONE } });
  }
  settleAccess(store.state, false);
  render();
  return answer;
}

function nameOf(guest) {
  return guest?.device?.name || guest?.name || 'Guest';
}

// After a command gave a guest input: who the one-in-control rule moved, with Undo.
function announceMove(guest, before, answer) {
  const demoted = demotedOf(answer, guest.id);
  if (!demoted.length || guestChange(guest.id)?.op === 'kick') return;
  const names = demoted.map((d) => d.name || 'Guest').join(', ');
  notify(`${nameOf(guest)} has control · ${names} → View`, 'info', {
    label: 'Undo',
    run: async () => {
      await change(guest, { op: 'set', permissions: before, command: 'guest_set_permissions', args: { guestId: guest.id, permissions: fullPermissions(before) } });
      for (const d of demoted) {
        const back = fullPermissions(d.permissions);
        await change({ id: d.id, name: d.name }, { op: 'set', permissions: back, command: 'guest_set_permissions', args: { guestId: d.id, permissions: back } });
      }
      notify(`Control back to ${names}`, 'ok');
    },
  });
}

export async function setPermissions(guest, permissions) {
  const before = shownPermissions(guest);
  const full = fullPermissions(permissions);
  const answer = await change(guest, { op: 'set', permissions: full, command: 'guest_set_permissions', args: { guestId: guest.id, permissions: full } });
  announceMove(guest, before, answer);
  return answer;
}

export function setAccess(guest, level) {
  return setPermissions(guest, permissionsFor(level));
}

// A connection request: a notification (`guest_id`) or the guest itself.
export async function answerJoin(request, level, accept = true) {
  const guestId = request.guest_id ?? request.id;
  const guest = snapshotGuest(guestId) || { id: guestId, name: request.name };
  const permissions = accept && level ? permissionsFor(level) : null;
  const args = { guestId, accept: Boolean(accept) };
  if (permissions) args.permissions = permissions;
  const notification = request.guest_id ? request.id : `cr-${guestId}`;
  const answer = await change(guest, { op: accept ? 'join' : 'deny', permissions, command: 'guest_answer', args, notification });
  if (accept) announceMove(guest, { ...NONE }, answer);
  return answer;
}

// A control request: a notification (`guest_id`, `permissions`) or a guest with `request`.
export async function answerControl(request, grant) {
  const guestId = request.guest_id ?? request.id;
  const guest = snapshotGuest(guestId) || { id: guestId, name: request.name };
  const asked = request.guest_id ? request.permissions : request.request?.permissions;
  const since = request.guest_id ? request.since : request.request?.since;
  const notification = request.guest_id ? request.id : `cq-${guestId}-${since}`;
  const before = shownPermissions(guest);
  const answer = await change(guest, {
    op: grant ? 'give' : 'decline', permissions: grant ? fullPermissions(asked) : null,
    command: 'guest_answer_control', args: { guestId, accept: Boolean(grant) }, notification,
  });
  if (grant) announceMove(guest, before, answer);
  return answer;
}

export function kick(guest) {
  return change(guest, { op: 'kick', command: 'guest_kick', args: { guestId: guest.id } });
}

export function controller(state, exceptId) {
  return shownGuests(state).find((guest) => guest.id !== exceptId && hasControl(shownPermissions(guest))) || null;
}

export async function setOneController(on) {
  const prefs = { ...store.state.prefs, one_controller: Boolean(on) };
  if (!on) return invoke('prefs_set', { prefs });
  const { requests, guests } = access();
  const holders = shownGuests().filter((guest) => hasControl(shownPermissions(guest)));
  const req = ++counter;
  requests.set(req, { guestId: null, op: 'demote', sent: false, rev: null, at: 0, later: false, notification: null });
  for (const guest of holders.slice(1)) guests.set(guest.id, { req, op: 'demote', permissions: { ...NONE } });
  render();
  let answer;
  try {
    answer = await invoke('prefs_set', { prefs });
  } catch (error) {
    dropRequest(req);
    render();
    throw error;
  }
  const demoted = demotedOf(answer, null);
  const names = new Set(demoted.map((d) => d.id));
  for (const [id, entry] of [...guests]) if (entry.req === req && !names.has(id)) guests.delete(id);
  for (const d of demoted) {
    const entry = guests.get(d.id);
    if (!entry || entry.req <= req) guests.set(d.id, { req, op: 'demote', permissions: { ...NONE } });
  }
  const request = requests.get(req);
  if (request) Object.assign(request, { sent: true, at: clock(), rev: typeof answer?.rev === 'number' ? answer.rev : null });
  settleAccess(store.state, false);
  render();
  if (demoted.length) {
    const kept = answer?.kept?.name || holders[0]?.name || '';
    const moved = `${demoted.map((d) => d.name || 'Guest').join(', ')} → View`;
    notify(kept ? `${kept} in control · ${moved}` : moved, 'info');
  }
  return answer;
}

// ---------------------------------------------------------------- Rewind and Clip rights

const rewind = { pending: new Map(), errors: new Map() };

export function shownRewind(guest, key) {
  const entry = rewind.pending.get(guest.id);
  if (entry && key in entry.change) return entry.change[key];
  if (guest.rewind && typeof guest.rewind === 'object') return guest.rewind[key === 'rewind' ? 'look_back' : 'clip'] === true;
  return guest.permissions?.[key] === true;
}

export function rewindRightError(id) {
  return rewind.errors.get(id) ?? null;
}

export function rewindBusy(id) {
  const entry = rewind.pending.get(id);
  return Boolean(entry && !entry.done);
}

export async function setRewindRight(guest, key, on) {
  const previous = rewind.pending.get(guest.id);
  const entry = { change: { ...(previous?.change || {}), [key]: Boolean(on) }, done: false, at: 0 };
  rewind.pending.set(guest.id, entry);
  rewind.errors.delete(guest.id);
  render();
  try {
    await post(`/api/tallowfen/guests/${encodeURIComponent(guest.id)}`, { action: 'set_rewind', [key]: Boolean(on) });
  } catch (error) {
    if (rewind.pending.get(guest.id) === entry) rewind.pending.delete(guest.id);
    rewind.errors.set(guest.id, errorText(error));
    render();
    throw error;
  }
  if (rewind.pending.get(guest.id) === entry) Object.assign(entry, { done: true, at: clock() });
  render();
}

export function settleRewind(state = store.state) {
  for (const [id, entry] of [...rewind.pending]) {
    const guest = snapshotGuest(id, state);
    if (!guest) {
      rewind.pending.delete(id);
      continue;
    }
    if (!entry.done) continue;
    const shown = (key) => (guest.rewind && typeof guest.rewind === 'object'
      ? guest.rewind[key === 'rewind' ? 'look_back' : 'clip'] === true : guest.permissions?.[key] === true);
    const agreed = Object.entries(entry.change).every(([key, on]) => shown(key) === on);
    if (agreed || clock() - entry.at > SETTLE_MS) rewind.pending.delete(id);
  }
  for (const id of [...rewind.errors.keys()]) if (!snapshotGuest(id, state)) rewind.errors.delete(id);
}

onSnapshot((state) => {
  settleAccess(state, true);
  settleRewind(state);
});
