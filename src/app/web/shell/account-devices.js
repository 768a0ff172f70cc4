// Settings → Account, the account itself: its devices and their sessions (rename, sign out a
// session, remove a device), "Sign out everywhere else", recovery codes, export and deletion,
// with the locks of a device linked under a day ago.

import { store, subscribe, notify } from './store.js';
import { invoke } from './ipc.js';
import { cleanId, deviceIcon, recoveryTone, shortDate, timeAgo, timeUntil } from './state.js';
import { busy, button, h, icon, setText } from './dom.js';
import { actionRow, group, openSheet, settingRow, skeletonRow, closeSheet, whenSheetClosed } from './controls.js';
import { decide } from './dialogs.js';
import { accountOverview, reloadOverview } from './access.js';
import { twoTapButton } from './people.js';
import { accountExtras } from './account.js';
import { hostHooks } from './computers.js';

const COPIED_MS = 1800;
const now = () => Date.now() / 1000;

function me(data) {
  return data?.devices.find((d) => d.current) ?? null;
}

// This device's locks: account changes, and control-scoped ones (codes, deletion, friends).
export function deviceLocks(data, at = now()) {
  const mine = me(data);
  const future = (t) => (typeof t === 'number' && t > at ? t : null);
  const account = future(mine?.cooling_off_until);
  const control = [account, future(mine?.control_after)].filter(Boolean);
  return { account, control: control.length ? Math.max(...control) : null };
}

export function deviceLine(device, at = now()) {
  const fresh = typeof device.cooling_off_until === 'number' && device.cooling_off_until > at;
  let line;
  if (device.current) return fresh ? 'This device · new' : 'This device';
  if (!device.sessions) line = device.last_seen_at ? `Signed out · active ${timeAgo(device.last_seen_at, at)}` : 'Signed out';
  else line = device.last_seen_at ? `Active ${timeAgo(device.last_seen_at, at)}` : `Added ${shortDate(device.added_at, at)}`;
  return fresh ? `New · ${line}` : line;
}

export function sortedDevices(devices) {
  return [...devices].sort((a, b) => Number(Boolean(b.current)) - Number(Boolean(a.current)) || (b.last_seen_at ?? 0) - (a.last_seen_at ?? 0));
}

// ---------------------------------------------------------------- the device sheet

let openKey = null;

function deviceSheet(device, opener) {
  openKey = device.key;
  const error = h('p', { class: 'field-error', id: 'device-name-error', role: 'alert', hidden: true });
  const field = h('input', { class: 'field', id: 'device-name', maxlength: '32', value: device.name || '', 'aria-label': 'Name' });
  const saveName = button('Save', { size: 's', id: 'device-name-save' });
  const sheet = openSheet({ title: device.name || 'Device', size: 'm', opener, body: [], foot: [], onClose: () => { openKey = null; } });
  saveName.addEventListener('click', () => busy(saveName, async () => {
    error.hidden = true;
    const name = field.value.trim();
    if (!name) throw new Error('Give it a name you’ll recognise.');
    if (name === device.name) return;
    await invoke('device_rename', { key: device.key, name });
    setText(document.getElementById('sheet-title'), name);
    notify(`Renamed to ${name}`, 'ok');
    reloadOverview();
  }, (message) => {
    error.hidden = false;
    setText(error, message);
  }));
  const draw = () => {
    const data = accountOverview(store.state).data;
    const current = data?.devices.find((d) => d.key === device.key);
    if (!current) {
      if (openKey === device.key) closeSheet();
      return;
    }
    const at = now();
    const locks = deviceLocks(data, at);
    const fresh = typeof current.cooling_off_until === 'number' && current.cooling_off_until > at;
    const sessions = data.sessions.filter((s) => s.device_key === current.key);
    const sessionRows = sessions.length ? sessions.map((s) => settingRow({
      title: s.current ? 'This session' : `Signed in ${shortDate(s.created_at, at)}`,
      sub: s.current ? 'You’re using it' : s.last_used_at ? `Active ${timeAgo(s.last_used_at, at)}` : `Ends ${shortDate(s.expires_at, at)}`,
      attrs: { dataset: { key: `session:${s.id}` } },
      control: s.current ? null : twoTapButton({ label: 'Sign out', confirm: 'Sign out?', key: `sign-out:${s.id}`, run: async () => { await invoke('session_revoke', { id: s.id }); await reloadOverview(); } }),
    })) : [settingRow({ title: 'No session now', attrs: { title: 'It stays on your account and can sign in again with its key; remove it to lock it out.' } })];
    const name = current.name || 'Device';
    let foot;
    if (current.current) foot = h('p', { class: 'row__sub', text: 'You’re using this one. Remove it from another device.' });
    else if (locks.account) foot = h('p', { class: 'row__sub', text: `This device is new: remove it from an older device, or ${timeUntil(locks.account, at)}.` });
    else {
      foot = twoTapButton({
        label: 'Remove device', confirm: `Remove ${name}?`, iconName: 'trash', key: `remove:${current.key}`,
        run: async () => {
          await invoke('device_revoke', { key: current.key });
          closeSheet();
          notify(`${name} was removed and signed out`, 'ok');
          reloadOverview();
        },
      });
      foot.title = 'Removing it also takes back the friend access it gave and cancels your open invites.';
    }
    const keep = document.activeElement === field;
    sheet.body.replaceChildren(
      group('Device', [settingRow({ title: 'Name', control: [field, saveName] }), error,
        settingRow({ title: current.kind === 'web' ? 'Browser' : 'App', sub: fresh ? `New · linked ${timeAgo(current.added_at, at)}` : `Added ${shortDate(current.added_at, at)}` })]),
      group('Sessions', sessionRows), h('div', { class: 'row device__foot' }, foot, button('Done', { size: 's', onClick: () => closeSheet() })));
    if (keep) field.focus();
  };
  sheet.redraw = draw;
  shownSheet = sheet;
  draw();
}

let shownSheet = null;

// ---------------------------------------------------------------- groups

function addDeviceRow() {
  return actionRow({ icon: 'add-device', title: 'Add a device', id: 'account-add-device', onClick: (e) => hostHooks.addDevice?.(e.currentTarget) });
}

// Above the groups: this device's own lock, then every other device still in its first day.
export function accountNotices(state) {
  const read = accountOverview(state);
  const data = read.data;
  if (!data) return null;
  const at = now();
  const locks = deviceLocks(data, at);
  const rows = [];
  if (locks.account || locks.control) {
    const sub = locks.account
      ? `Security changes unlock ${timeUntil(locks.account, at)}: removing devices, new codes, more access for friends, adding computers. Use an older device, or a recovery code if you lost it.`
      : `Control, new codes and more access for friends unlock ${timeUntil(locks.control, at)}. Until then it can watch.`;
    rows.push(settingRow({ icon: 'warn', tone: 'warn', title: 'This device is new', sub, attrs: { dataset: { key: 'notice:this-device', tone: 'warn' } } }));
  }
  for (const device of sortedDevices(data.devices)) {
    if (device.current || !(typeof device.cooling_off_until === 'number' && device.cooling_off_until > at)) continue;
    const review = button('Review', { size: 's', attrs: { dataset: { key: `review:${device.key}` } } });
    review.addEventListener('click', () => deviceSheet(device, review));
    rows.push(settingRow({
      icon: 'warn', tone: 'warn', title: `New device: ${device.name || 'Device'}`, sub: `Linked ${timeAgo(device.added_at, at)}`,
      attrs: { title: 'Not you? Review it, then remove it.', dataset: { key: `notice:${device.key}`, tone: 'warn' } }, control: review,
    }));
  }
  return rows.length ? h('div', { class: 'account__notices', id: 'account-notices', role: 'status' }, group(null, rows)) : null;
}

function devicesGroup(state) {
  const read = accountOverview(state);
  if (read.status === 'idle') return null;
  if (read.status === 'unsupported') return group('Your devices', [addDeviceRow()]);
  if (!read.data) {
    const rows = read.status === 'error'
      ? [settingRow({ title: 'Couldn’t read your devices', sub: read.error, danger: true, control: button('Try again', { size: 's', onClick: () => reloadOverview() }) })]
      : [skeletonRow(), skeletonRow()];
    return group('Your devices', [...rows, addDeviceRow()]);
  }
  const at = now();
  const data = read.data;
  const locks = deviceLocks(data, at);
  const rows = sortedDevices(data.devices).map((d) => actionRow({
    icon: deviceIcon(d), tone: d.current ? 'accent' : (typeof d.cooling_off_until === 'number' && d.cooling_off_until > at ? 'warn' : null),
    title: d.name || 'Device', sub: deviceLine(d, at), attrs: { dataset: { key: `device:${d.key}` } },
    onClick: (e) => deviceSheet(d, e.currentTarget),
  }));
  const others = data.sessions.filter((s) => !s.current).length;
  const signOut = actionRow({
    icon: 'signout', title: 'Sign out everywhere else', id: 'sign-out-others', chevron: null,
    sub: locks.account ? `Unlocks ${timeUntil(locks.account, at)} on this new device` : others ? `${others} other session${others === 1 ? '' : 's'}` : 'Only this device is signed in',
    onClick: () => decide({
      title: 'Sign out everywhere else?',
      text: 'Every other session ends now. A device that still has its key can sign in again; to lock one out, remove it.',
      action: 'Sign out others',
      run: async () => {
        const answer = await invoke('sessions_revoke_others');
        const n = typeof answer?.revoked === 'number' ? answer.revoked : others;
        await reloadOverview();
        notify(n === 1 ? '1 session signed out' : `${n} sessions signed out`, 'ok');
      },
    }),
  });
  signOut.disabled = !others || Boolean(locks.account);
  return group('Your devices', [...rows, addDeviceRow(), signOut], { hint: read.status === 'error' ? read.error : null, id: 'account-devices' });
}

function recoveryGroup(state) {
  const read = accountOverview(state);
  if (read.status === 'unsupported' || read.status === 'idle' || (read.status === 'error' && !read.data)) return null;
  const recovery = read.data?.recovery ?? null;
  const at = now();
  const locks = read.data ? deviceLocks(read.data, at) : { control: null };
  const tone = recovery ? recoveryTone(recovery) : null;
  const remaining = recovery?.remaining ?? 0;
  const words = !recovery ? 'Checking…' : remaining <= 0 ? 'None left. Make new ones.' : `${remaining} of ${recovery.total || remaining} left`;
  const make = button('New codes', { kind: tone === 'low' || tone === 'none' ? 'primary' : null, size: 's', id: 'recovery-new' });
  make.disabled = !recovery || Boolean(locks.control);
  make.addEventListener('click', () => decide({
    title: 'Make new recovery codes?',
    text: remaining === 1 ? 'Your 1 remaining code stops working.' : remaining > 1 ? `Your ${remaining} remaining codes stop working.` : 'You get a new set to save somewhere safe.',
    action: 'Make new codes', danger: false,
    run: async () => {
      const answer = await invoke('recovery_codes_new');
      reloadOverview();
      showRecoveryCodes(answer?.codes ?? [], { opener: make, created: false });
    },
  }));
  return group('Recovery', [settingRow({ icon: 'recovery', title: 'Recovery codes', sub: words, id: 'recovery-codes', attrs: { dataset: { tone: tone === 'ok' ? 'ok' : recovery ? 'warn' : null } }, control: make })], {
    help: 'For when you lose every device: your Kestrove ID and one code sign you in.',
    hint: locks.control ? `New codes unlock ${timeUntil(locks.control, at)}` : null,
  });
}

export function showRecoveryCodes(codes, { opener, created = false } = {}) {
  const copy = button('Copy', { size: 's', iconName: 'copy', id: 'codes-copy' });
  const status = h('p', { class: 'row__sub', role: 'status', id: 'codes-status' });
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(codes.join('\n'));
      setText(copy.querySelector('.btn__label'), 'Copied');
      setTimeout(() => setText(copy.querySelector('.btn__label'), 'Copy'), COPIED_MS);
    } catch {
      setText(status, 'Couldn’t copy. Select the text and copy it yourself.');
    }
  });
  const saveFile = button('Save as file', { size: 's', iconName: 'download', id: 'codes-save' });
  saveFile.addEventListener('click', () => busy(saveFile, async () => {
    const answer = await invoke('recovery_codes_save', { codes });
    setText(status, answer?.path ? `Saved to ${answer.path}` : `Saved ${answer?.file ?? ''}`);
  }, (message) => setText(status, message)));
  const list = h('ol', { class: 'codes', id: 'codes-list' }, codes.map((code) => h('li', { text: code })));
  const done = button('I saved them', { kind: 'primary', id: 'codes-done', onClick: () => closeSheet() });
  openSheet({
    title: created ? 'Save your recovery codes' : 'New recovery codes', size: 'm', opener,
    body: [group('Codes', [h('div', { class: 'row row--block' }, list), h('div', { class: 'row' }, copy, saveFile), status], {
      hint: created ? 'Your ID + one code gets you back in' : 'The old codes stopped working',
      help: 'If you lose every device, one code and your Kestrove ID sign you in. Each code works once.',
    })],
    foot: [h('span', { class: 'row__sub', text: 'Shown only now' }), done], focus: done,
  });
}

function lowCodesLine(left) {
  if (typeof left !== 'number' || left > 3) return null;
  return left === 1 ? '1 recovery code left: make new ones.' : `${left} recovery codes left: make new ones.`;
}

const list = (value) => (Array.isArray(value) ? value : []);

// What a recovery sign-in changed, so the person can check it. An older cloud lists nothing.
export function recoveryReview(answer, at = now()) {
  const removed = list(answer?.removed_devices).map((d) => d?.name || 'Device');
  const friends = list(answer?.recent_friends).map((f) => {
    const name = f?.name || 'Friend';
    if (f?.permissions_changed_at) return `${name}: access changed ${timeAgo(f.permissions_changed_at, at)}`;
    if (f?.since) return `${name}: became friends ${timeAgo(f.since, at)}`;
    return name;
  });
  const computers = list(answer?.recent_computers).map((c) => (c?.enrolled_at ? `${c?.name || 'Computer'}: added ${timeAgo(c.enrolled_at, at)}` : c?.name || 'Computer'));
  const asks = list(answer?.approval_reset).map((f) => `${f?.name || 'Friend'} asks before joining again`);
  const invites = list(answer?.cancelled_invites).map((i) => {
    const friend = i?.to?.name || 'Friend';
    return i?.place ? `${friend} · ${i.place}` : friend;
  });
  const check = [...friends, ...computers, ...asks];
  return { removed, check, invites, low: lowCodesLine(answer?.recovery_codes_left), empty: !removed.length && !check.length && !invites.length };
}

export function showRecoveryReview(answer, { opener } = {}) {
  const review = recoveryReview(answer);
  if (review.empty) {
    notify(review.low ? `You’re back in. ${review.low}` : 'You’re back in.', review.low ? 'warn' : 'ok');
    return;
  }
  const rows = (items, extra = {}) => items.map((text) => settingRow({ title: text, ...extra }));
  const done = button('Done', { kind: 'primary', id: 'back-in-done', onClick: () => closeSheet() });
  whenSheetClosed(() => openSheet({
    title: 'You’re back in', size: 'm', opener,
    body: [
      review.removed.length ? group('Removed and signed out', rows(review.removed, { attrs: { dataset: { gone: 'true' } } }), { hint: 'Still have one? Link it again with a code.', id: 'back-in-removed' }) : null,
      review.check.length ? group('Check these', rows(review.check), { hint: 'Changed in the last day', id: 'back-in-check' }) : null,
      review.invites.length ? group('Invites cancelled', rows(review.invites), { hint: 'Meant one of them? Invite them again.', id: 'back-in-invites' }) : null,
      review.low ? h('p', { class: 'row row--block', id: 'back-in-low', dataset: { tone: 'warn' } }, icon('warn', 'icon--s'), h('span', { text: review.low })) : null,
    ],
    foot: [done], focus: done,
  }));
}

function deleteSheet(state, opener) {
  const id = state.identity.id;
  const data = accountOverview(state).data;
  const friends = state.friends.length;
  const computers = state.computers.filter((c) => !c.owner).length;
  const devices = data?.devices.length ?? 0;
  const field = h('input', { class: 'field', id: 'delete-confirm', inputmode: 'numeric', placeholder: `#${id}`, 'aria-label': `Type #${id} to confirm` });
  const error = h('p', { class: 'field-error', id: 'delete-error', role: 'alert', hidden: true });
  const go = button('Delete account', { kind: 'danger filled', id: 'delete-go' });
  const submit = () => busy(go, async () => {
    error.hidden = true;
    if (cleanId(field.value) !== id) throw new Error(`That isn’t #${id}.`);
    await invoke('account_delete', { confirm: id });
    closeSheet();
    notify('Your account is deleted', 'ok');
  }, (message) => {
    error.hidden = false;
    setText(error, message);
  });
  go.addEventListener('click', submit);
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') submit();
  });
  const plural = (n, one, many) => (n === 1 ? one : many);
  openSheet({
    title: 'Delete account?', size: 'm', opener,
    body: [h('p', { class: 'pane__lead', text: 'This can’t be undone.' }), group('Cloud forgets', [
      settingRow({ title: `Your name and #${id}` }),
      settingRow({ title: friends ? `${friends} ${plural(friends, 'friend', 'friends')}, invites and requests` : 'Invites and requests' }),
      settingRow({ title: computers ? `${computers} ${plural(computers, 'computer: it stops', 'computers: they stop')} hosting through Kestrove` : 'Links to your computers' }),
      settingRow({ title: `${devices} ${plural(devices, 'device', 'devices')} and every session` }),
      settingRow({ title: 'Your data', sub: 'Export first' }),
    ]), group(`Type #${id} to confirm`, [h('div', { class: 'row' }, field), error])],
    foot: [button('Cancel', { onClick: () => closeSheet() }), go], focus: field,
  });
}

function dataGroup(state) {
  const read = accountOverview(state);
  if (read.status === 'unsupported' || read.status === 'idle') return null;
  const locks = read.data ? deviceLocks(read.data) : { control: null };
  const exportRow = actionRow({
    icon: 'export', title: 'Export my data', sub: 'As JSON', id: 'account-export', chevron: null, attrs: { title: 'Everything Kestrove Cloud keeps about you' },
    onClick: (e) => busy(e.currentTarget, async () => {
      const answer = await invoke('account_export');
      notify(answer?.path ? `Saved to ${answer.path}` : `Downloaded ${answer?.file ?? ''}`, 'ok');
    }, (m) => notify(m, 'danger')),
  });
  const del = actionRow({
    icon: 'trash', title: 'Delete account', danger: true, id: 'account-delete', chevron: null,
    sub: locks.control ? `Unlocks ${timeUntil(locks.control, now())} on this new device` : null,
    onClick: (e) => deleteSheet(store.state, e.currentTarget),
  });
  del.disabled = Boolean(locks.control);
  return group('Your data', [exportRow, del]);
}

accountExtras.push(accountNotices, devicesGroup, recoveryGroup, dataGroup);

if (typeof document !== 'undefined') {
  subscribe(() => shownSheet?.redraw && openKey ? shownSheet.redraw() : null);
}
