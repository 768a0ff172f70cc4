// Settings → Access: everyone who can control or watch this account's computers without being
// asked (other devices, trusted friends, Farrowick pairings, old links that gave input), each
// a row with its rights as one-click toggles where they can change here; and the Trust a
// friend sheet that raises a friend's without-asking rights.

import { store, notify, render } from './store.js';
import { invoke, isUnknownCommand } from './ipc.js';
import * as engine from './engine.js';
import { timeAgo, timeUntil, shortDate, deviceIcon } from './state.js';
import { unattendedRights } from './tiers.js';
import { avatar, busy, button, errorText, h, icon, toggle } from './dom.js';
import { actionRow, group, openSheet, segmented, settingRow, skeletonRow, whenSheetClosed, closeSheet } from './controls.js';
import { decide } from './dialogs.js';
import { invalidate, loadClients, registerPane, syncEngineLoads } from './settings.js';
import { defaultsFor, levelOf, levelName, levelShort } from './rights.js';
import { knownLinks, oldLinkAccess, refreshLinks, revokeLink, updateLink } from './invites.js';
import { invitesLoad } from './settings.js';
import { describePermissions, openDeviceSheet } from './settings.js';
import { hostHooks } from './computers.js';

// ---------------------------------------------------------------- pure parts

const PAD = 4 | 32;
const KEYS = 8 | 16;

export function pairingStreams(client) {
  return client?.enabled !== false && ((Number(client?.permissions) || 0) & 3) !== 0;
}

export function pairingPressed(mask, right) {
  const m = Number(mask) || 0;
  return right === 'gamepad' ? (m & 4) !== 0 : (m & KEYS) === KEYS;
}

// One click on a pairing's input: both bits of the input go together.
export function pairingMask(mask, right, on) {
  const m = Number(mask) || 0;
  const bits = right === 'gamepad' ? PAD : KEYS;
  return on ? m | bits : m & ~bits;
}

export function joinWords(friend) {
  const level = levelOf(friend?.defaults);
  return level === 'custom' ? 'Custom' : levelName(level);
}

// What Trust a friend starts at: the friend's level while they join without asking, else Off.
export function trustStart(friend) {
  const level = levelOf(friend?.defaults);
  return {
    join: friend?.auto_approve && level !== 'custom' ? level : 'off',
    watch: Boolean(friend?.watch_without_approval),
    clip: Boolean(friend?.clip_without_approval),
  };
}

export function trustPayload(friend, draft) {
  return {
    friendId: friend.id,
    defaults: draft.join === 'off' ? { ...defaultsFor('view'), ...(friend.defaults || {}) } : defaultsFor(draft.join),
    autoApprove: draft.join !== 'off',
    always: { watch: draft.watch, clip: draft.clip },
  };
}

export function askEveryTime(friend) {
  return invoke('friend_set_defaults', {
    friendId: friend.id, defaults: { ...defaultsFor('view'), ...(friend.defaults || {}) }, autoApprove: false, always: { watch: false, clip: false },
  });
}

// ---------------------------------------------------------------- the account's devices

const overview = { status: 'idle', data: null, error: null, at: 0, account: null, rev: null, generation: 0, loading: false };
const FRESH_MS = 15000;

export function accountOverview(state) {
  const account = state.identity.setup_done && state.identity.id ? state.identity.id : null;
  if (!account) return { status: 'idle', data: null };
  if (overview.account !== account) Object.assign(overview, { status: 'idle', data: null, error: null, at: 0, account, rev: null, loading: false });
  const stale = overview.status === 'idle' || overview.rev !== state.identity.account_rev
    || (overview.status === 'ready' && Date.now() - overview.at > FRESH_MS);
  // One read at a time; a read shows what it had until its answer lands.
  if (stale && !overview.loading && overview.status !== 'unsupported') readOverview(state);
  return overview;
}

export function reloadOverview() {
  overview.status = overview.data ? 'ready' : 'idle';
  overview.at = 0;
  return readOverview(store.state);
}

async function readOverview(state) {
  const generation = ++overview.generation;
  const account = overview.account;
  overview.rev = state.identity.account_rev;
  overview.status = overview.data ? 'ready' : 'loading';
  overview.loading = true;
  try {
    const data = await invoke('account_overview');
    if (generation !== overview.generation || account !== overview.account) return;
    if (data === null || data === undefined) Object.assign(overview, { status: 'unsupported' });
    else Object.assign(overview, { status: 'ready', data: { devices: data.devices ?? [], sessions: data.sessions ?? [], recovery: data.recovery ?? {} }, error: null, at: Date.now() });
  } catch (error) {
    if (generation !== overview.generation || account !== overview.account) return;
    if (isUnknownCommand(error)) Object.assign(overview, { status: 'unsupported' });
    else Object.assign(overview, { status: 'error', error: errorText(error), at: Date.now() });
  } finally {
    if (generation === overview.generation) overview.loading = false;
  }
  render();
}

// ---------------------------------------------------------------- rows

function removeGlyph(label, { title, text, action, run }) {
  const node = button('', { kind: 'quiet', size: 's', iconName: 'trash', attrs: { 'aria-label': label, title: label } });
  node.classList.add('btn--icon');
  node.addEventListener('click', () => decide({ title, text, action, run: () => run().catch((error) => { notify(errorText(error), 'danger'); throw error; }) }));
  return node;
}

// A toggle in the fixed grid; `null` keeps an empty, disabled slot.
function slot(toggle) {
  if (!toggle) return h('span', { class: 'rights__slot', 'aria-hidden': 'true' });
  const node = h('button', {
    type: 'button', class: 'rights__toggle', 'aria-pressed': String(toggle.pressed), 'aria-label': toggle.name, title: toggle.name,
    dataset: { key: toggle.key },
  }, icon(toggle.glyph, 'icon--s'));
  // The pane was held while the press ran; it catches up once the toggle is no longer busy.
  node.addEventListener('click', () => busy(node, toggle.run, (message) => notify(message, 'danger')).then(() => render()));
  return node;
}

function grid(slots) {
  if (slots.every((s) => s === null)) return null;
  return h('span', { class: 'rights' }, slots.map(slot));
}

function deviceRows(state, now) {
  const read = accountOverview(state);
  if (read.status === 'unsupported' || read.status === 'idle') return [];
  if (!read.data) {
    if (read.status === 'error') {
      return [settingRow({ title: 'Couldn’t read your devices', sub: read.error, danger: true, control: button('Retry', { size: 's', onClick: () => reloadOverview() }) })];
    }
    return [skeletonRow()];
  }
  // This device first: it controls the account's computers as much as any other.
  const devices = read.data.devices.filter((d) => !d.current).sort((a, b) => (b.last_seen_at ?? 0) - (a.last_seen_at ?? 0));
  const here = read.data.devices.filter((d) => d.current).map((d) => {
    const row = settingRow({
      title: d.name || 'This device', sub: 'This device',
      attrs: { title: 'Every computer, as you', dataset: { key: `device:${d.key}`, current: 'true' } },
    });
    row.prepend(h('span', { class: 'person__lead' }, h('span', { class: 'tile', 'aria-hidden': 'true' }, icon(deviceIcon(d))),
      h('span', { class: 'person__tier' }, icon('shield', 'icon--s'))));
    return { row, controls: true };
  });
  return [...here, ...devices.map((d) => {
    const waits = typeof d.control_after === 'number' && d.control_after > now;
    const cooling = typeof d.cooling_off_until === 'number' && d.cooling_off_until > now;
    const name = d.name || 'Device';
    const sub = waits ? `Controls ${timeUntil(d.control_after, now)}` : d.last_seen_at ? `Active ${timeAgo(d.last_seen_at, now)}` : 'Not used yet';
    const tip = waits ? 'Approve it on a trusted device to skip the wait'
      : ['Every computer, as you', cooling ? `account changes locked ${timeUntil(d.cooling_off_until, now)}` : null, d.added_at ? `added ${shortDate(d.added_at, now)}` : null].filter(Boolean).join(' · ');
    const lead = h('span', { class: 'person__lead' }, h('span', { class: 'tile', 'aria-hidden': 'true' }, icon(deviceIcon(d))),
      waits ? null : h('span', { class: 'person__tier' }, icon('shield', 'icon--s')));
    const row = settingRow({
      title: name, sub, attrs: { title: tip, dataset: { key: `device:${d.key}`, tone: waits ? 'warn' : null } },
      control: removeGlyph(`Remove ${name}`, {
        title: `Remove ${name}?`, text: 'Signs it out of your account.', action: 'Remove',
        run: async () => {
          await invoke('device_revoke', { key: d.key });
          notify(`${name} removed`, 'ok');
          reloadOverview();
        },
      }),
    });
    row.prepend(lead);
    return { row, controls: !waits };
  })];
}

function friendRows(state) {
  return state.friends.filter((f) => unattendedRights(f).length).map((friend) => {
    const name = friend.name || 'Friend';
    const level = levelOf(friend.defaults);
    const glyph = level === 'kbm' ? 'keyboard' : level === 'gamepad' ? 'gamepad' : 'play';
    const off = (change) => async () => {
      await invoke('friend_set_defaults', {
        friendId: friend.id, defaults: { ...defaultsFor('view'), ...(friend.defaults || {}) },
        autoApprove: change === 'join' ? false : Boolean(friend.auto_approve),
        always: { watch: change === 'watch' ? false : Boolean(friend.watch_without_approval), clip: change === 'clip' ? false : Boolean(friend.clip_without_approval) },
      });
    };
    const on = () => Promise.resolve(openTrustFriend(store.state, document.activeElement, friend.id));
    const toggleFor = (key, pressed, glyphName, label) => ({ key: `${key}:${friend.id}`, pressed, glyph: glyphName, name: label, run: pressed ? off(key) : on });
    const slots = [
      toggleFor('join', Boolean(friend.auto_approve), glyph, `Join without asking · ${joinWords(friend)}`),
      toggleFor('watch', Boolean(friend.watch_without_approval), 'eye', 'Squad watch without asking'),
      toggleFor('clip', Boolean(friend.clip_without_approval), 'clip', 'Clips without asking'),
    ];
    const since = friend.since ? ` · friends since ${shortDate(friend.since, Date.now() / 1000)}` : '';
    const row = settingRow({
      title: name, sub: friend.auto_approve ? `Joins · ${joinWords(friend)}` : 'Asked to join',
      attrs: { title: `Without asking, even while you’re away${since}`, dataset: { key: `friend:${friend.id}` } },
      control: [grid(slots), removeGlyph(`Ask ${name} every time`, {
        title: `Ask ${name} every time?`, text: 'They join, watch and clip only after you say yes.', action: 'Ask every time', run: () => askEveryTime(friend),
      })],
    });
    row.prepend(h('span', { class: 'person__lead' }, avatar(name), h('span', { class: 'person__tier' }, icon('shield', 'icon--s'))));
    return row;
  });
}

function pairingRows(state) {
  if (state.engine.state !== 'ready') return null;
  syncEngineLoads(state);
  const entry = loadClients();
  if (!entry || (entry.status === 'loading' && !entry.data)) return [skeletonRow()];
  if (entry.status === 'unsupported') return null;
  if (entry.status === 'error' && !entry.data) {
    return [settingRow({ title: 'Couldn’t read paired devices', sub: entry.error, danger: true, control: button('Retry', { size: 's', onClick: () => { invalidate('clients'); render(); } }) })];
  }
  const computer = state.hosting.computer_name || 'this PC';
  return (entry.data?.named_certs ?? []).map((client) => {
    const name = client.name || 'Farrowick device';
    const enabled = client.enabled !== false;
    const mask = Number(client.permissions) || 0;
    const write = (right, on) => async () => {
      await engine.post('/api/clients/update', { uuid: client.uuid, enabled: true, permissions: pairingMask(mask, right, on) });
      invalidate('clients');
      render();
    };
    const slots = enabled ? [
      { key: `pad:${client.uuid}`, pressed: pairingPressed(mask, 'gamepad'), glyph: 'gamepad', name: 'Gamepad', run: write('gamepad', !pairingPressed(mask, 'gamepad')) },
      { key: `keys:${client.uuid}`, pressed: pairingPressed(mask, 'kbm'), glyph: 'keyboard', name: 'Mouse & keys', run: write('kbm', !pairingPressed(mask, 'kbm')) },
    ] : [null, null];
    const open = actionRow({
      title: name, sub: enabled ? describePermissions(mask) : 'Off', chevron: null,
      attrs: { 'aria-label': `${name}: everything it may do`, title: `Farrowick, paired with ${computer}`, dataset: { key: `pairing-open:${client.uuid}` } },
      onClick: (event) => openDeviceSheet(client, event.currentTarget),
    });
    const lead = h('span', { class: 'person__lead' }, h('span', { class: 'tile', 'aria-hidden': 'true' }, icon('farrowick')),
      pairingStreams(client) ? h('span', { class: 'person__tier' }, icon('shield', 'icon--s')) : null);
    return h('div', { class: 'row access__pairing', dataset: { key: `pairing:${client.uuid}`, off: enabled ? null : 'true' } }, lead, open,
      h('span', { class: 'row__control' }, grid(slots) ?? h('span', { class: 'rights' }, slot(null), slot(null)), removeGlyph(`Unpair ${name}`, {
        title: `Unpair ${name}?`, text: 'Needs a new PIN to pair again.', action: 'Unpair',
        run: async () => {
          await engine.post('/api/clients/unpair', { uuid: client.uuid });
          invalidate('clients');
          render();
        },
      })));
  });
}

function oldLinkRows(state) {
  if (state.engine.state !== 'ready') return [];
  invitesLoad();
  const now = Date.now() / 1000;
  return knownLinks().filter((link) => oldLinkAccess(link)).map((link) => {
    const label = link.label || 'Link';
    const controls = [];
    if (oldLinkAccess(link) === 'input') {
      controls.push(button('Save view only', { size: 's', attrs: { dataset: { key: `view-only:${link.id}` } }, onClick: (e) => busy(e.currentTarget, async () => {
        await updateLink(link.id, { level: 'view' });
        await refreshLinks();
      }, (m) => notify(m, 'danger')) }));
    }
    controls.push(removeGlyph(`Revoke ${label}`, {
      title: `Revoke ${label}?`, text: 'People who joined with it leave.', action: 'Revoke',
      run: async () => {
        await revokeLink(link.id);
        await refreshLinks();
      },
    }));
    const tip = [typeof link.expires === 'number' ? `Ends ${timeUntil(link.expires, now)}` : null, link.max_viewers > 1 ? `up to ${link.max_viewers} people` : 'one person'].filter(Boolean).join(' · ');
    const row = settingRow({ icon: 'link', tone: 'warn', title: label, sub: 'Gave input · people join watching', control: controls, attrs: { title: tip, dataset: { key: `old-link:${link.id}` } } });
    return row;
  });
}

function accessPane(state) {
  const now = Date.now() / 1000;
  const devices = deviceRows(state, now);
  const friends = friendRows(state);
  const pairings = pairingRows(state) ?? [];
  const links = oldLinkRows(state);
  const entry = loadClients();
  const streaming = state.engine.state === 'ready' ? (entry?.data?.named_certs ?? []).filter(pairingStreams).length : 0;
  const count = devices.filter((d) => d.controls).length + friends.length + streaming;
  const chip = h('span', { class: 'chip', id: 'access-count', title: `${count} can control without asking`, 'aria-label': `${count} can control without asking` }, icon('shield', 'icon--s'), h('span', { text: String(count) }));
  const id = state.identity.id ? `#${state.identity.id}` : 'your account';
  const last = [actionRow({ icon: 'add-device', title: 'Add a device', id: 'access-add-device', onClick: (e) => hostHooks.addDevice?.(e.currentTarget) })];
  if (state.friends.length) last.push(actionRow({ icon: 'shield', title: 'Trust a friend', id: 'access-trust', onClick: (e) => openTrustFriend(store.state, e.currentTarget) }));
  return [
    h('p', { class: 'pane__lead access__head' }, chip),
    devices.length ? group('Devices', devices.map((d) => d.row), { help: `Your devices control every computer on ${id}, as you, without asking.`, id: 'access-devices' }) : null,
    friends.length ? group('Friends', friends, { help: 'They join or watch your computers without asking, even while you’re away.', id: 'access-friends' }) : null,
    pairings.length ? group('Farrowick', pairings, { help: 'Paired with this PC by PIN, like your own devices: full control unless you limit it. Pair new ones in Settings › Farrowick.', id: 'access-farrowick' }) : null,
    links.length ? group('Old links', links, { help: 'These gave input before. Links are view only now: people join watching.', id: 'access-old-links' }) : null,
    group(null, last),
  ];
}

// ---------------------------------------------------------------- Trust a friend

export function openTrustFriend(state, opener, friendId = null) {
  whenSheetClosed(() => {
    let chosen = friendId;
    let draft = null;
    const error = h('p', { class: 'field-error', id: 'trust-error', role: 'alert', hidden: true });
    const save = button('Save', { kind: 'primary', id: 'trust-save' });
    const friendOf = () => store.state.friends.find((f) => f.id === chosen) || null;
    const differs = () => {
      const friend = friendOf();
      if (!friend || !draft) return false;
      const start = trustStart(friend);
      return start.join !== draft.join || start.watch !== draft.watch || start.clip !== draft.clip;
    };
    const sheet = openSheet({ title: 'Trust a friend', size: 'm', opener, body: [], foot: [save], onClose: () => setTimeout(render, 0) });
    const draw = () => {
      const friend = friendOf();
      save.hidden = !friend;
      if (!friend) {
        sheet.body.replaceChildren(group(null, store.state.friends.map((f) => {
          const trusted = unattendedRights(f).length > 0;
          return actionRow({ title: f.name || 'Friend', sub: trusted ? 'Trusted' : 'Asked every time', attrs: { dataset: { key: `trust-pick:${f.id}` } }, onClick: () => { chosen = f.id; draft = trustStart(f); draw(); } });
        })));
        return;
      }
      draft ??= trustStart(friend);
      save.disabled = !differs();
      const join = segmented([['off', 'Off'], ['view', 'View'], ['gamepad', 'Gamepad'], ['kbm', levelShort('kbm')]], draft.join, (value) => { draft.join = value; save.disabled = !differs(); }, { label: 'Join', size: 's', id: 'trust-join' });
      const sw = (key, label) => settingRow({ title: label, id: `trust-${key}`, control: toggle(draft[key], { label, onChange: (on) => { draft[key] = on; save.disabled = !differs(); } }) });
      sheet.body.replaceChildren(group('Without asking', [
        settingRow({ title: friend.name || 'Friend', sub: `#${friend.id}` }),
        settingRow({ title: 'Join', control: join }), sw('watch', 'Squad watch'), sw('clip', 'Clips'),
      ], { help: 'What they may do on your computers without asking, even while you’re away.' }), error);
    };
    save.addEventListener('click', () => busy(save, async () => {
      const friend = friendOf();
      error.hidden = true;
      await invoke('friend_set_defaults', trustPayload(friend, draft));
      const any = draft.join !== 'off' || draft.watch || draft.clip;
      notify(any ? `${friend.name} is trusted` : `${friend.name} asks again`, 'ok');
      closeSheet();
    }, (message) => {
      error.hidden = false;
      error.textContent = message;
      save.disabled = !differs();
    }));
    draw();
  });
}

registerPane('access', accessPane);
