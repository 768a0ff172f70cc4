// The Computers tab: the host card for this computer, my other computers, friends' hosting
// computers and the empty card. Drawn from the snapshot on every render; it starts a play
// session only through commands and the app reports the session back.

import { store, subscribe, notify, setUi } from './store.js';
import { invoke, isWindows } from './ipc.js';
import {
  appBlock, connectedGuests, describeEngine, engineStatus, hostComputer, isLive, isWeb, myComputers,
  friendsComputers, timeUntil, WEB_APP_URL,
} from './state.js';
import { avatar, busy, button, errorText, h, icon, setText, fill, toggle } from './dom.js';
import { roll } from './motion.js';

const ACTION_GLYPHS = { retry: 'reload', start_engine: 'play', grant_access: 'shield', mac_start: 'play', mac_restart: 'reload' };
const STATUS_WORDS = { ready: 'Ready', sharing: 'Sharing', paused: 'Paused', restarting: 'Restarting…', restart_failed: 'Offline', offline: 'Offline' };

// ---------------------------------------------------------------- pure parts

export function statsLine(stats) {
  if (!stats) return 'Reading stats…';
  const parts = [];
  const fps = typeof stats.fps === 'number' ? Math.round(stats.fps) : null;
  if (stats.height) parts.push(fps !== null ? `${stats.height}p${fps}` : `${stats.height}p`);
  else if (fps !== null) parts.push(`${fps} fps`);
  if (typeof stats.mbps === 'number') parts.push(`${stats.mbps.toFixed(1)} Mbps`);
  if (typeof stats.rtt_ms === 'number') parts.push(`${Math.round(stats.rtt_ms)} ms`);
  return parts.length ? parts.join(' · ') : 'No stats from the host yet';
}

const PICTURE_NOW = /^(\d+)\s*[×x]\s*(\d+)\s*·\s*([\d.]+)\s*fps(?:\s*·\s*([\d.]+)\s*Mbps)?/;

export function compactNow(connect) {
  const stats = connect?.stats;
  if (stats && stats.height) {
    const parts = [typeof stats.fps === 'number' ? `${stats.height}p${Math.round(stats.fps)}` : `${stats.height}p`];
    if (typeof stats.mbps === 'number') parts.push(`${Math.round(stats.mbps)} Mbps`);
    return parts.join(' · ');
  }
  const found = PICTURE_NOW.exec(String(connect?.picture?.now ?? ''));
  if (!found) return '';
  const parts = [`${found[2]}p${Math.round(Number(found[3]))}`];
  if (found[4]) parts.push(`${Math.round(Number(found[4]))} Mbps`);
  return parts.join(' · ');
}

// The host card's kind, status word, reason and tone.
export function hostCardModel(state, ui) {
  const status = engineStatus(state, ui);
  const kind = status === 'restart_failed' ? 'offline' : status;
  const engineCard = describeEngine(state.engine, isWindows, isWeb(state), kind === 'restarting', state.mac_host);
  const block = appBlock(state);
  let reason = '';
  let tone = 'ok';
  if (kind === 'offline') {
    reason = engineCard.title;
    tone = engineCard.tone === 'danger' ? 'danger' : 'idle';
  } else if (kind === 'paused') {
    reason = block.reason;
    tone = block.busy ? 'busy' : 'warn';
  } else if (kind === 'restarting') {
    tone = 'busy';
  } else if (kind === 'ready' && !state.hosting.enabled) {
    reason = 'Hosting off';
  }
  const computer = hostComputer(state);
  const name = isWeb(state) ? (computer?.name || 'This computer')
    : (state.hosting.computer_name || computer?.name || 'This computer');
  const live = state.hosting.enabled && state.hosting.streaming > 0 && kind !== 'paused';
  const glyph = live ? 'live' : state.engine.state === 'ready' && state.hosting.enabled ? 'hosting' : 'computers';
  const canShare = kind === 'ready' || kind === 'sharing';
  const why = kind === 'restarting' ? 'Restarting…' : kind === 'offline' ? 'Engine offline' : kind === 'paused' ? `Paused · ${block.reason}` : '';
  return { kind, word: STATUS_WORDS[status], reason, tone, name, glyph, live, canShare, why, actions: engineCard.actions, engineCard };
}

// A computer card's connect button.
export function connectModel(computer, state) {
  const mine = !computer.owner;
  const reachable = computer.online === true && computer.app_present !== false && (mine || Boolean(computer.hosting));
  const session = state.connect && state.connect.computer_id === computer.id ? state.connect.phase : null;
  const labels = { asking: 'Asking…', connecting: 'Connecting…', playing: 'Playing' };
  const label = labels[session] || (computer.backend === 'browser' ? 'Watch' : 'Connect');
  let tooltip;
  if (computer.app_present === false) tooltip = 'Open Kestrove there first';
  else if (!computer.online) tooltip = `${computer.name} is offline`;
  else if (!mine && !computer.hosting) tooltip = `${computer.owner?.name || 'They'} isn’t hosting now`;
  else tooltip = mine ? 'Full control, no prompt' : `${computer.owner.name} accepts first`;
  return {
    shown: !(mine && !reachable),
    label,
    disabled: !reachable || Boolean(labels[session]),
    busy: session === 'asking' || session === 'connecting',
    tooltip,
  };
}

export function computerLine(computer) {
  if (!computer.owner) {
    if (computer.app_present === false) return 'Kestrove not open';
    return computer.online ? 'Online' : 'Offline';
  }
  if (computer.backend === 'browser') {
    return `Browser share · ${computer.owner.name} · ${computer.viewers ?? 0}/${computer.max_viewers ?? 4} watching`;
  }
  return computer.title ? `${computer.owner.name} · ${computer.title}` : `${computer.owner.name}’s computer`;
}

// The account's other sign-ins: each key once, not the current one, not those running on one
// of my listed computers.
export function linkedSignIns(state, listedIds, now) {
  if (!state.identity.setup_done) return [];
  const seen = new Set();
  const rows = [];
  for (const device of state.account_devices || []) {
    if (!device || device.current || seen.has(device.key)) continue;
    seen.add(device.key);
    if (device.computer_id && listedIds.has(device.computer_id)) continue;
    let line = 'Linked';
    if (device.kind === 'web') line = 'Browser · can’t host';
    else if (typeof device.cooling_off_until === 'number' && device.cooling_off_until > now) {
      line = `Linked · can host ${timeUntil(device.cooling_off_until, now)}`;
    }
    rows.push({ key: device.key, name: device.name || 'Device', line });
  }
  return rows;
}

// ---------------------------------------------------------------- commands

function run(command, args) {
  return invoke(command, args).catch((error) => {
    notify(errorText(error), 'danger');
    throw error;
  });
}

async function fixAction(action) {
  if (action === 'retry') return run('host_retry');
  if (action === 'mac_start') return run('mac_host_set', { enabled: true });
  if (action === 'mac_restart') {
    await run('mac_host_set', { enabled: false });
    return run('mac_host_set', { enabled: true });
  }
  return run('host_fix', { action });
}

// One engine fix-it button; the settings panes use it too.
export function engineAction(item) {
  if (item.action === 'download') {
    return h('a', { class: 'btn btn--primary btn--s', href: '/download', target: '_blank', rel: 'noopener', dataset: { key: 'engine-action:download' } }, 'Get Kestrove');
  }
  const node = button(item.label, {
    kind: item.primary ? 'primary' : null, size: 's', iconName: ACTION_GLYPHS[item.action] || null,
    attrs: { dataset: { key: `engine-action:${item.action}` } },
  });
  node.addEventListener('click', () => busy(node, () => fixAction(item.action)));
  return node;
}

function webOrigin(state) {
  try {
    return new URL(state.identity.web_url || WEB_APP_URL).origin;
  } catch {
    return new URL(WEB_APP_URL).origin;
  }
}

// ---------------------------------------------------------------- host card

function statusLine(model) {
  return h('p', { class: 'host__status', id: 'host-status', dataset: { tone: model.tone } },
    h('span', { class: 'status-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'host__word', text: model.word }),
    model.reason ? h('span', { class: 'host__reason', text: ` · ${model.reason}` }) : null);
}

function hostCard(state, ui) {
  const model = hostCardModel(state, ui);
  const web = isWeb(state);
  const hosting = state.hosting;
  const guests = connectedGuests(state).length;
  const waiting = state.guests.filter((g) => g.state === 'pending').length;
  const card = h('div', { class: 'card host', dataset: { kind: model.kind } });
  const header = h('div', { class: 'row host__head' },
    h('span', { class: `tile${model.live ? ' tile--ember' : model.glyph === 'hosting' ? ' tile--accent' : ''}`, 'aria-hidden': 'true' }, icon(model.glyph)),
    h('span', { class: 'row__text' },
      h('span', { class: 'row__title host__name' }, model.name, model.live ? h('span', { class: 'live-chip', text: 'Live' }) : null),
      statusLine(model)),
    toggle(hosting.enabled && model.kind !== 'paused', {
      label: 'Hosting', id: 'hosting-toggle',
      disabled: state.engine.state !== 'ready' || hosting.busy || model.kind === 'paused',
      onChange: (on) => run('hosting_set', { enabled: on }),
    }));
  card.append(header);

  const fixes = state.engine.state !== 'ready' ? model.actions : [];
  const onlyRetries = fixes.length > 0 && fixes.every((f) => f.action === 'retry');
  if (model.kind === 'offline' && model.engineCard.detail && !onlyRetries) {
    card.append(h('p', { class: 'row row--block host__hint', text: model.engineCard.detail }));
  }
  if (!web && state.identity.cloud === 'offline') {
    const retry = button('Try again', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('computers_reload')) });
    card.append(h('div', { class: 'row host__line', id: 'cloud-line' }, h('span', { class: 'row__title', text: 'Kestrove Cloud offline' }), retry));
  }
  if (!web && hosting.update_required) {
    const update = button('Update', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('open_url', { url: `${webOrigin(state)}/download` })) });
    card.append(h('div', { class: 'row host__line', id: 'update-line' }, h('span', { class: 'row__title', text: 'Update Kestrove to share through Kestrove Cloud' }), update));
  }

  const actions = h('div', { class: 'row host__actions' });
  if (fixes.length) {
    for (const item of fixes) {
      const node = engineAction(item);
      if (onlyRetries && item.action === 'retry' && model.engineCard.detail) node.title = model.engineCard.detail;
      actions.append(node);
    }
  } else {
    const live = isLive(state);
    const share = button(live ? 'Change sharing' : 'Share…', { kind: 'primary', size: 's', id: 'share-button' });
    share.title = model.canShare ? 'What people see & hear' : model.why;
    share.disabled = !model.canShare;
    const linkOk = model.canShare && hosting.enabled && ui.hostBlock?.action !== 'link';
    const link = button('Link', { size: 's', iconName: 'link', id: 'copy-link-button' });
    link.disabled = !linkOk;
    link.title = !model.canShare ? model.why : !hosting.enabled ? 'Turn on Hosting first' : 'View link · view only · ends in 1 hour';
    const invite = button('Invite', { size: 's', iconName: 'send', id: 'invite-button' });
    invite.disabled = !(model.canShare && hosting.enabled);
    invite.title = !model.canShare ? model.why : !hosting.enabled ? 'Turn on Hosting to invite people' : 'Invite friends';
    actions.append(share, link, invite);
    if (web && hostComputer(state)?.managed) {
      const computer = hostComputer(state);
      actions.append(button('Connect', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('computer_connect', { computerId: computer.id })) }));
    }
  }
  card.append(actions);
  if (!fixes.length && !hosting.enabled && model.canShare) {
    card.append(h('p', { class: 'row row--block host__hint', title: 'Invitations and share links are paused until hosting is on.', text: 'Hosting off · links paused' }));
  }
  const people = h('button', {
    type: 'button', class: 'row row--action', id: 'people-button', disabled: state.engine.state !== 'ready',
    title: 'Who can watch, play, point or draw', 'aria-label': `People & permissions · ${guests}`,
  }, h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'People' }),
    waiting ? h('span', { class: 'row__sub', text: `${waiting} waiting` }) : null),
  h('span', { class: 'row__value', text: String(guests) }));
  card.append(people);
  return card;
}

// ---------------------------------------------------------------- computer cards

function computerCard(computer, state) {
  const mine = !computer.owner;
  const model = connectModel(computer, state);
  const lit = computer.online && computer.app_present !== false;
  const lead = mine
    ? h('span', { class: `tile${lit ? ' tile--accent' : ''}`, 'aria-hidden': 'true' }, icon('computers'))
    : avatar(computer.owner.name, { online: true });
  const line = h('span', { class: 'row__sub computer__line', dataset: { online: String(Boolean(lit)) } },
    h('span', { class: 'status-dot', 'aria-hidden': 'true' }), computerLine(computer));
  const controls = [];
  if (model.shown) {
    const connect = button(model.label, { kind: mine ? 'primary' : null, size: 's', attrs: { dataset: { key: `connect:${computer.id}` } } });
    connect.disabled = model.disabled;
    connect.title = model.tooltip;
    if (model.busy) connect.setAttribute('aria-busy', 'true');
    connect.addEventListener('click', () => busy(connect, () => run('computer_connect', { computerId: computer.id })));
    controls.push(connect);
  }
  if (mine && isWeb(state)) {
    controls.push(button('Manage', { size: 's', attrs: { title: `Control hosting, guests and settings of ${computer.name} from here` },
      onClick: (e) => busy(e.currentTarget, () => run('web_manage', { computerId: computer.id })) }));
  }
  return h('div', { class: 'card computer', dataset: { id: computer.id } },
    h('div', { class: 'row' }, lead, h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: computer.name }), line),
      controls.length ? h('span', { class: 'row__control' }, controls) : null));
}

// ---------------------------------------------------------------- the empty card

let emptyCard = null;
let emptyKey = null;

function addFriendForm() {
  const field = h('input', { class: 'field', placeholder: 'Name or #ID', 'aria-label': 'Name or #ID', id: 'empty-add-input' });
  const status = h('p', { class: 'empty__status', id: 'empty-add-status', role: 'status' });
  const add = h('button', { type: 'submit', class: 'btn btn--primary btn--s', text: 'Add' });
  const say = (text, tone) => {
    setText(status, text);
    status.dataset.tone = tone || '';
  };
  field.addEventListener('input', () => say(''));
  const form = h('form', { class: 'empty__form', autocomplete: 'off' }, field, add, status);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const query = field.value.trim();
    if (!query) {
      say('Name or #ID', 'danger');
      field.focus();
      return;
    }
    if (query.replace(/^#/, '') === store.state.identity.id) {
      say('That’s your ID', 'danger');
      return;
    }
    busy(add, async () => {
      const answer = await invoke('friend_request_send', { query });
      field.value = '';
      say(`Request sent · ${answer?.to?.name || query}`, 'ok');
    }, (message) => say(message, 'danger'));
  });
  return form;
}

function friendsEmpty(state) {
  const none = state.friends.length === 0;
  const key = none ? 'none' : 'quiet';
  if (emptyCard && emptyKey === key) return emptyCard;
  emptyKey = key;
  emptyCard = h('div', { class: 'card empty', dataset: { empty: key } },
    h('div', { class: 'row row--block empty__body' },
      h('span', { class: 'tile', 'aria-hidden': 'true' }, icon('friends')),
      h('p', { class: 'row__title', text: none ? 'No friends yet' : 'No friend hosting' }),
      none ? addFriendForm() : button('Friends', { size: 's', onClick: () => setUi({ tab: 'friends' }) })));
  return emptyCard;
}

// ---------------------------------------------------------------- render

// The web app's card while none of my computers hosts.
function hostThisPc() {
  return h('div', { class: 'card host' }, h('div', { class: 'row' },
    h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'Host this PC' }),
      h('span', { class: 'row__sub', text: 'None of your computers hosts yet' })),
    h('a', { class: 'btn btn--primary btn--s', href: '/download', target: '_blank', rel: 'noopener' }, 'Get Kestrove')));
}

function count(node, n) {
  roll(node, n ? String(n) : '');
}

export function renderComputers(state, ui) {
  const slot = document.getElementById('self-card');
  if (!slot) return;
  const host = hostComputer(state);
  const web = isWeb(state);
  fill(slot, web && !host ? hostThisPc() : hostCard(state, ui));

  const others = myComputers(state).filter((c) => c !== host);
  count(document.getElementById('mine-count'), others.length);
  fill(document.getElementById('mine-grid'), others.map((c) => computerCard(c, state)));

  const listed = new Set(myComputers(state).map((c) => c.id));
  const signIns = linkedSignIns(state, listed, Date.now() / 1000);
  const otherDevice = document.getElementById('other-device');
  fill(otherDevice, signIns.length ? h('div', { class: 'card' },
    h('details', { class: 'disclosure linked' }, h('summary', { class: 'row row--action' }, h('span', { class: 'row__title', text: 'Linked sign-ins' }), h('span', { class: 'row__value', text: String(signIns.length) })),
      signIns.map((d) => h('div', { class: 'row', dataset: { key: d.key } }, h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: d.name }), h('span', { class: 'row__sub', text: d.line })))))) : null);

  const friends = friendsComputers(state);
  count(document.getElementById('friends-hosting-count'), friends.length);
  fill(document.getElementById('friends-grid'), friends.length ? friends.map((c) => computerCard(c, state)) : friendsEmpty(state));
}

function wireKeys() {
  document.addEventListener('keydown', (event) => {
    if (store.ui.tab !== 'computers') return;
    const reload = event.key === 'F5' || ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'r');
    if (!reload) return;
    event.preventDefault();
    run('computers_reload').catch(() => {});
  });
}

if (typeof document !== 'undefined') {
  wireKeys();
  subscribe(renderComputers);
}
