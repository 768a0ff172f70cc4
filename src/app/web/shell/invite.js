// The Invite sheet: friends one tap each (an invited friend joins without being asked for 10
// minutes), the host's personal link, and under "Link options" the links made for someone or
// a group, a new link and a fresh personal link. Whatever stops invites or links is one line
// with its fix.

import { store, subscribe, notify } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { hostComputer, sortedFriends } from './state.js';
import { announce, avatar, busy, button, errorText, h, icon, setText, toggle, withClipboard } from './dom.js';
import { disclosure, actionRow, group, openSheet, segmented, settingRow, skeletonRow, whenSheetClosed } from './controls.js';
import { levelName, levelOf } from './rights.js';
import { createLink, knownLinks, linkPermissions, linkUrl, oldLinkAccess, refreshLinks, revokeLink, severalViewers, updateLink } from './invites.js';
import { describeLink, gateText, linkLine } from './settings.js';
import { gateLine, inviteCheck, invitesLoad, linkCheck, policyGate } from './settings.js';
import { twoTapButton } from './people.js';
import { panelHooks } from './panel-hooks.js';

const COPIED_MS = 2000;
const LASTS = [['60', '1 hour'], ['1440', '1 day'], ['10080', '1 week']];

const sheet = { open: false, computerId: 'this', invited: new Set(), failed: new Set(), friendsKey: null, linksKey: null, form: null, parts: null };

function flash(node, label) {
  const words = node.querySelector('.btn__label');
  setText(words, 'Copied');
  setTimeout(() => { if (words.isConnected) setText(words, label); }, COPIED_MS);
}

// A press in the sheet; the sheet catches up once its button is no longer busy.
function act(node, run, onError) {
  return busy(node, run, onError).then(() => drawSheet());
}

function lineError(node, message) {
  node.hidden = !message;
  setText(node, message || '');
}

// ---------------------------------------------------------------- friends

function friendStatus(friend) {
  if (friend.hosting) return 'Hosting';
  return friend.online ? 'Online' : 'Offline';
}

function friendRow(friend, blocked, errorNode) {
  const name = friend.name || 'Friend';
  const level = levelOf(friend.defaults);
  const status = friendStatus(friend);
  const tip = [friend.hosting ? `Hosting ${friend.hosting.computer_name || 'a computer'}` : null, `Joins with ${levelName(level)}`].filter(Boolean).join(' · ');
  let action = null;
  if (sheet.invited.has(friend.id)) {
    action = button('Invited', { kind: 'quiet', size: 's', iconName: 'check', attrs: { 'aria-label': `Invited ${name}`, 'aria-disabled': 'true', dataset: { key: `invite:${friend.id}` } } });
  } else if (friend.online) {
    const failed = sheet.failed.has(friend.id);
    action = button(failed ? 'Retry' : 'Invite', {
      size: 's', iconName: failed ? 'reload' : 'send',
      attrs: { title: `Joins with ${levelName(level)} · no asking · 10 min`, 'aria-label': `Invite ${name}`, dataset: { key: `invite:${friend.id}` } },
    });
    action.disabled = blocked;
    action.addEventListener('click', () => busy(action, async () => {
      lineError(errorNode, '');
      sheet.failure = null;
      await inviteCheck();
      await invoke('invite_send', { computerId: sheet.computerId, friendIds: [friend.id] });
      sheet.invited.add(friend.id);
      sheet.failed.delete(friend.id);
    }, (message) => {
      sheet.failed.add(friend.id);
      sheet.failure = message;
    }).then((done) => {
      // Redrawn once the button is no longer busy.
      sheet.friendsKey = null;
      drawSheet();
      if (done) {
        document.querySelector(`#sheet [data-key="invite:${friend.id}"]`)?.focus();
        announce(`Invited ${name}`);
      } else {
        lineError(document.getElementById('invite-friends-error'), sheet.failure);
      }
    }));
  }
  return withLead(settingRow({ title: name, sub: status, control: action, attrs: { dataset: { key: `friend:${friend.id}` }, title: tip } }),
    avatar(name, { online: Boolean(friend.online) }));
}

function withLead(row, lead) {
  row.prepend(lead);
  return row;
}

function friendsGroup(state) {
  const gate = policyGate('invite');
  const blocked = Boolean(gate);
  const friends = [...sortedFriends(state)].sort((a, b) => Number(Boolean(b.online)) - Number(Boolean(a.online)) || String(a.name ?? '').localeCompare(String(b.name ?? '')));
  const key = JSON.stringify([gate?.kind, gate?.message, friends.map((f) => [f.id, f.name, f.online, Boolean(f.hosting), f.hosting?.computer_name, f.defaults]), [...sheet.invited], [...sheet.failed]]);
  const error = document.getElementById('invite-friends-error') || h('p', { class: 'row row--block field-error', id: 'invite-friends-error', role: 'alert', hidden: true });
  const rows = friends.length ? friends.map((f) => friendRow(f, blocked, error)) : [settingRow({ title: 'No friends yet' })];
  const line = gate && gate.kind !== 'loading' ? gateLine(gate, 'invite', (message) => lineError(error, message)) : null;
  return { key, node: h('div', { id: 'invite-friends' }, line, group('Friends', rows, { help: 'Invited friends join without asking for 10 minutes.' }), error) };
}

// ---------------------------------------------------------------- links

function yourLinkGroup() {
  const gate = policyGate('link');
  const inviteGate = policyGate('invite');
  const error = h('p', { class: 'row row--block field-error', id: 'invite-links-error', role: 'alert', hidden: true });
  const copy = button('Copy link', { kind: 'primary', size: 's', iconName: 'copy', id: 'invite-copy-link' });
  copy.disabled = Boolean(gate);
  copy.addEventListener('click', () => act(copy, async () => {
    lineError(error, '');
    const block = await linkCheck();
    if (block) {
      sheet.friendsKey = null;
      drawSheet();
      return;
    }
    // The app puts the link on the clipboard itself and reads it back: the page's own write,
    // this long after the press, is refused.
    const answer = await invoke('share_copy_link');
    if (!answer?.link) throw new Error('Couldn’t copy');
    flash(copy, 'Copy link');
  }, (message) => lineError(error, message)));
  const same = gate && inviteGate && gateText(gate) === gateText(inviteGate);
  const line = gate && !same && gate.kind !== 'loading' ? gateLine(gate, 'links', (message) => lineError(error, message)) : null;
  const row = withLead(settingRow({ title: 'Your link', sub: 'View only', control: copy, attrs: { title: 'View only · asks you first', dataset: { key: 'your-link' } } }),
    h('span', { class: 'tile', 'aria-hidden': 'true' }, icon('link')));
  return { line, row, error };
}

function madeLinkRow(link, now, error) {
  const old = oldLinkAccess(link);
  const level = levelOf(linkPermissions(link));
  const url = linkUrl(link.id);
  const label = link.label || 'Link';
  const sub = old === 'input' || old === 'downgraded' ? 'Gave input · now view only' : linkLine(link, level, now).replace(/ · (Asks first|No asking)/, '');
  const controls = [];
  const reload = () => refreshLinks().catch(() => {});
  if (old === 'input') {
    controls.push(button('Save view only', { size: 's', attrs: { dataset: { key: `view-only:${link.id}` } }, onClick: (e) => act(e.currentTarget, async () => {
      await updateLink(link.id, { level: 'view' });
      await reload();
    }, (m) => lineError(error, m)) }));
  }
  const ask = toggle(link.require_approval !== false, {
    label: 'Ask first', disabled: old === 'input' && link.require_approval !== false,
    onChange: async (on) => {
      try {
        await updateLink(link.id, { requireApproval: on });
        await reload();
      } catch (e) {
        lineError(error, errorText(e));
        throw e;
      }
    },
  });
  controls.push(ask);
  const copy = button('Copy', { size: 's', iconName: 'copy', attrs: { 'aria-label': `Copy ${label}`, title: url ? 'Copy' : 'Made on another device', dataset: { key: `copy:${link.id}` } } });
  copy.disabled = !url;
  copy.addEventListener('click', () => act(copy, () => withClipboard(async (clipboard) => {
    if (await linkCheck()) throw new Error(gateText(policyGate('link')));
    await clipboard.fill(linkUrl(link.id));
    flash(copy, 'Copy');
  }), (m) => lineError(error, m)));
  controls.push(copy);
  controls.push(twoTapButton({ label: 'Revoke', confirm: 'Revoke?', key: `revoke:${link.id}`, run: async () => { await revokeLink(link.id); await reload(); }, onDone: () => drawSheet(), onError: (m) => lineError(error, m) }));
  const row = settingRow({
    title: label, sub, control: h('span', { class: 'row__control' }, controls),
    attrs: { title: describeLink(link, level, now) + (url ? '' : ' · Made elsewhere'), dataset: { key: `link:${link.id}`, old: old ? 'true' : null } },
  });
  return withLead(row, h('span', { class: 'tile', 'aria-hidden': 'true' }, icon('link')));
}

function newLinkForm() {
  const draft = { name: '', several: false, lasts: '60', ask: true };
  const name = h('input', { class: 'field', id: 'new-link-name', maxlength: '40', placeholder: 'Optional', 'aria-label': 'Name' });
  name.addEventListener('input', () => { draft.name = name.value; });
  const formError = h('p', { class: 'field-error', id: 'new-link-error', role: 'alert', hidden: true });
  const create = button('Create & copy', { kind: 'primary', size: 's', id: 'new-link-create' });
  const cancel = button('Cancel', { size: 's', id: 'new-link-cancel' });
  cancel.addEventListener('click', () => {
    sheet.form = null;
    sheet.linksKey = null;
    drawSheet();
  });
  create.addEventListener('click', () => act(create, () => withClipboard(async (clipboard) => {
    lineError(formError, '');
    const gate = await linkCheck();
    if (gate) throw new Error(gateText(gate));
    const made = await createLink({
      label: draft.name, level: 'view', maxViewers: draft.several ? severalViewers() : 1,
      requireApproval: draft.ask, ttlMinutes: Number(draft.lasts),
    });
    if (!made.url) notify('Link made · no address', 'danger');
    else {
      try {
        await clipboard.fill(made.url);
        notify('Link copied · View only', 'ok');
      } catch {
        notify('Link made · not copied', 'danger');
      }
    }
    sheet.form = null;
    sheet.linksKey = null;
    await refreshLinks().catch(() => {});
    drawSheet();
  }), (m) => lineError(formError, m)));
  return h('div', { class: 'new-link', id: 'new-link-form' },
    settingRow({ title: 'Name', control: name }),
    settingRow({ title: 'For', control: segmented([['one', 'One person'], ['several', 'Several']], 'one', (v) => { draft.several = v === 'several'; }, { label: 'For', size: 's', id: 'new-link-for' }) }),
    settingRow({ title: 'Lasts', control: segmented(LASTS, '60', (v) => { draft.lasts = v; }, { label: 'Lasts', size: 's', id: 'new-link-lasts' }) }),
    settingRow({ title: 'Ask me first', control: toggle(true, { label: 'Ask me first', onChange: (on) => { draft.ask = on; } }) }),
    formError, h('div', { class: 'row new-link__foot' }, cancel, create));
}

function optionsPanel(entry, error) {
  const now = Math.floor(Date.now() / 1000);
  const rows = [];
  const made = knownLinks().filter((l) => !l.personal);
  if (!entry || (entry.status === 'loading' && !entry.data)) rows.push(skeletonRow());
  else if (entry.status === 'error' && !entry.data) {
    rows.push(settingRow({ title: 'Couldn’t read links', sub: entry.error, danger: true, control: button('Try again', { size: 's', onClick: () => { invitesLoad({ reload: true }); } }) }));
  } else if (!made.length) rows.push(settingRow({ title: 'Only your link', attrs: { dataset: { key: 'only-your-link' } } }));
  else rows.push(...made.map((link) => madeLinkRow(link, now, error)));
  const newLink = button('New link', { size: 's', iconName: 'plus', id: 'new-link-toggle', attrs: { 'aria-expanded': String(Boolean(sheet.form)) } });
  newLink.addEventListener('click', () => {
    sheet.form = sheet.form ? null : {};
    sheet.linksKey = null;
    drawSheet();
    if (!sheet.form) return;
    document.getElementById('new-link-name')?.focus({ preventScroll: true });
    // The form opens at the sheet's end: its buttons come up from under the fold with it.
    document.getElementById('new-link-form')?.scrollIntoView({ block: 'nearest' });
  });
  const rotate = twoTapButton({
    label: 'New personal link', confirm: 'Old link stops', key: 'rotate-personal', iconName: 'reset-link',
    run: () => withClipboard(async (clipboard) => {
      const gate = await linkCheck();
      if (gate) throw new Error(gateText(gate));
      const answer = await engine.post('/api/tallowfen/invite-link/rotate', {});
      try {
        await clipboard.fill(answer?.url);
        notify('New link copied · old one off', 'ok');
      } catch {
        notify('New link · not copied', 'danger');
      }
      await refreshLinks().catch(() => {});
    }),
    onDone: () => drawSheet(),
    onError: (m) => lineError(error, m),
  });
  rows.push(h('div', { class: 'row new-link__actions' }, newLink, rotate));
  if (sheet.form) rows.push(newLinkForm());
  return { rows, count: made.length };
}

function linksGroup() {
  const entry = invitesLoad();
  const { line, row, error } = yourLinkGroup();
  const { rows, count } = optionsPanel(entry, error);
  const options = disclosure({
    row: actionRow({ title: 'Link options', value: String(count), chevron: 'down', attrs: { dataset: { key: 'link-options' } } }),
    panel: h('div', { class: 'link-options' }, rows), open: sheet.optionsOpen, onToggle: (open) => { sheet.optionsOpen = open; },
  });
  return h('div', { id: 'invite-links' }, line, group('Links', [row, options]), error);
}

function linksKey() {
  const entry = invitesLoad();
  const made = knownLinks().filter((l) => !l.personal);
  return JSON.stringify([entry?.status, policyGate('link')?.kind, Boolean(sheet.form), made.map((l) => [l.id, l.label, l.role, l.permissions, l.require_approval, l.max_viewers, l.active_viewers, Math.floor((l.expires ?? 0) / 60), Boolean(linkUrl(l.id))])]);
}

// ---------------------------------------------------------------- the sheet

function drawSheet() {
  if (!sheet.open || !sheet.parts) return;
  const state = store.state;
  const { body } = sheet.parts;
  const friendsNow = body.querySelector('#invite-friends');
  const friendsBusy = friendsNow?.querySelector('[aria-busy="true"]');
  const friends = friendsBusy ? null : friendsGroup(state);
  if (friends && friends.key !== sheet.friendsKey) {
    sheet.friendsKey = friends.key;
    if (friendsNow) friendsNow.replaceWith(friends.node);
    else body.prepend(friends.node);
  }
  const linksNow = body.querySelector('#invite-links');
  const key = linksKey();
  // Someone typing in the list is never disturbed; a focused button gets its focus back.
  const active = linksNow && linksNow.contains(document.activeElement) ? document.activeElement : null;
  const typing = active && active.tagName === 'INPUT' && active.type !== 'checkbox';
  if (!linksNow || (key !== sheet.linksKey && !typing && !linksNow.querySelector('[aria-busy="true"]'))) {
    sheet.linksKey = key;
    const node = linksGroup();
    if (linksNow) linksNow.replaceWith(node);
    else body.append(node);
    const again = active && (active.id ? node.querySelector(`#${CSS.escape(active.id)}`) : active.dataset.key ? node.querySelector(`[data-key="${CSS.escape(active.dataset.key)}"]`) : null);
    again?.focus({ preventScroll: true });
  }
}

export function openInviteSheet(state, opener, { then } = {}) {
  whenSheetClosed(() => {
    Object.assign(sheet, { open: true, invited: new Set(), failed: new Set(), friendsKey: null, linksKey: null, form: null, optionsOpen: false });
    sheet.computerId = hostComputer(store.state)?.id ?? 'this';
    sheet.parts = openSheet({
      title: 'Invite', size: 'm', opener, body: [], foot: [],
      onClose: () => {
        sheet.open = false;
        sheet.parts = null;
        if (then) setTimeout(then, 0);
      },
    });
    drawSheet();
    const first = sheet.parts.body.querySelector('[data-key^="invite:"]:not([disabled]):not([aria-disabled])');
    (first || document.getElementById('invite-copy-link'))?.focus();
  });
}

if (typeof document !== 'undefined') {
  subscribe(() => drawSheet());
  panelHooks.openInvite = openInviteSheet;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#invite-button') : null;
    if (target && !target.disabled) openInviteSheet(store.state, target);
  });
}
