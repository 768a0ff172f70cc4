// The Computers tab: the host card for this computer, my other computers, friends' hosting
// computers and the empty card. Drawn from the snapshot on every render; it starts a play
// session only through commands and the app reports the session back.

import { store, subscribe, notify, setUi } from './store.js';
import { invoke, isWindows, TOOLS_KEYS } from './ipc.js';
import {
  appBlock, connectedGuests, describeEngine, engineStatus, hostComputer, isLive, isWeb, myComputers,
  friendsComputers, restartError, timeUntil, WEB_APP_URL,
} from './state.js';
import { avatar, busy, button, errorText, h, holdDuringActivation, icon, setText, fill, toggle } from './dom.js';
import { actionRow, disclosure, segmented, settingRow } from './controls.js';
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

// The sign-in that runs on one of my computers: shown on that computer's card.
export function signInOn(computer, state) {
  if (computer.owner || !state.identity.setup_done) return null;
  const device = state.account_devices.find((d) => d && d.computer_id === computer.id);
  return device ? { key: device.key, tip: `Signed in here · ${device.name || 'this device'}` } : null;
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
  for (const device of state.account_devices) {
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

// ---------------------------------------------------------------- session card (pure parts)

const PHASE_STEP = { asking: 1, connecting: 2, playing: 3 };
const TERMINAL = new Set(['denied', 'timeout', 'failed']);

// Everything the session card shows, worked out from the snapshot; null without a session.
export function sessionModel(state, toolsKeys = ['Ctrl', 'Alt', 'Shift', 'T']) {
  const connect = state.connect;
  if (!connect) return null;
  const computer = state.computers.find((c) => c.id === connect.computer_id) || null;
  const name = computer?.name || connect.name || 'their computer';
  const who = computer?.owner?.name || computer?.name || connect.name || 'the host';
  const quality = Boolean(connect.quality_pending || connect.quality_error);
  const phase = quality ? 'connecting' : connect.phase;
  const playing = phase === 'playing';
  const inPlayer = connect.mode !== 'browser';
  const message = connect.message || '';
  let title;
  let line = '';
  switch (phase) {
    case 'asking':
      title = `Waiting for ${who}`;
      line = message && !message.startsWith('Waiting') ? message : 'Up to 30 s';
      break;
    case 'connecting':
      title = connect.quality_error ? 'Quality change failed' : connect.quality_pending ? 'Applying quality…' : `Connecting to ${name}`;
      line = message;
      break;
    case 'playing':
      title = name;
      if (inPlayer) {
        const via = /\bvia\s+(\S+)/.exec(message);
        line = [via ? via[1] : message, compactNow(connect)].filter(Boolean).join(' · ');
      } else {
        line = connect.retrying ? 'Trying Kestrove Player…' : '';
      }
      break;
    case 'denied': title = `${who} said no`; break;
    case 'timeout': title = `No answer from ${who}`; line = message; break;
    case 'failed': title = 'Couldn’t connect'; line = message; break;
    default: title = 'Connecting'; line = message;
  }
  if (line === title) line = '';

  const handshake = connect.quality_error ? 'failed' : connect.quality_pending ? 'connecting'
    : connect.phase === 'connecting' || connect.phase === 'playing' ? 'connected' : connect.phase === 'asking' ? 'connecting' : 'failed';
  const chips = [];
  if (playing && connect.player === 'classic' && inPlayer) chips.push({ glyph: 'gamepad', name: 'Classic player' });
  if (playing && !inPlayer) {
    chips.push({ glyph: 'globe', name: connect.reason ? `Browser · ${connect.reason}` : 'Browser', title: connect.detail || connect.reason || 'Playing in the browser view' });
  }
  if (connect.view_only) chips.push({ glyph: 'eye', name: 'View only', title: 'View only · the host gives you no input' });
  const joiner = toolsKeys[0] === '⌃' ? '' : '+';

  const actions = [];
  if (connect.viewer) actions.push({ key: 'viewer', label: 'Show viewer', primary: true });
  if (!playing && !quality && connect.again && TERMINAL.has(connect.phase)) {
    actions.push({ key: 'again', label: connect.phase === 'failed' ? 'Try again' : 'Ask again', command: 'connect_again' });
  }
  if (playing && !inPlayer && connect.retry) {
    actions.push({ key: 'retry-player', label: connect.retrying ? 'Trying…' : 'Retry in Player', disabled: Boolean(connect.retrying), title: 'Play the same session in Kestrove Player', command: 'connect_retry_player' });
  }
  if (playing || quality) actions.push({ key: 'end', label: 'Disconnect', confirm: 'Disconnect?', command: 'connect_cancel' });
  else if (TERMINAL.has(connect.phase)) actions.push({ key: 'end', label: 'Dismiss', command: 'connect_dismiss' });
  else actions.push({ key: 'end', label: 'Cancel', command: 'connect_cancel' });

  const playerRows = playing && inPlayer;
  return {
    name, who, phase, playing, quality, inPlayer, title, line, handshake, step: PHASE_STEP[phase] || 3, chips, actions,
    connected: playing,
    titleTip: playing && inPlayer ? `Tools · ${toolsKeys.join(joiner)}` : '',
    switched: connect.switched ? `Switched to the classic player · ${connect.switched}` : '',
    rows: {
      stats: playing,
      picture: (playerRows || quality) && Boolean(connect.picture),
      view: playerRows && Boolean(connect.view),
      marks: playerRows && Boolean(connect.marks),
      inputs: playerRows && Boolean(connect.inputs),
    },
  };
}

// The Stats row's readouts.
export function statsRows(stats, target) {
  if (!stats) return [{ title: 'Reading stats…' }];
  const rows = [{ title: 'Now', value: statsLine({ ...stats, rtt_ms: undefined }), tip: `${stats.width}×${stats.height}` }];
  if (typeof stats.rtt_ms === 'number') rows.push({ title: 'Delay', value: `${Math.round(stats.rtt_ms)} ms` });
  const text = String(target || stats.target || '');
  if (text.startsWith('Target ')) {
    const pieces = text.split(' · ');
    rows.push({ title: 'Target', value: pieces.slice(0, 2).join(' · ') });
    if (pieces.length > 2) rows.push({ title: 'Held by', value: pieces.slice(2).join(' · ') });
  } else if (text) {
    rows.push({ title: 'Target', value: text });
  }
  return rows;
}

// The View row's three choices and their tooltips.
export function viewOptions(connect) {
  const choice = connect.view_choice || 'auto';
  const auto = choice === 'auto' && connect.view === 'fill' ? 'Auto · Fill now: their screen is much wider than yours'
    : choice === 'auto' && connect.view === 'fit' ? 'Auto · Fit now: shows their whole screen'
      : 'Auto: Fill when their screen is much wider than yours, else Fit';
  return [
    { value: 'auto', label: 'Auto', title: auto },
    { value: 'fit', label: 'Fit', title: 'Fit: shows their whole screen' },
    { value: 'fill', label: 'Fill', title: 'Fill: fills your screen, crops the sides' },
  ];
}

// The Point & draw switch, its permission button and who sees marks.
export function marksModel(marks) {
  const release = marks.needs_absolute_pointer ? ' · Release the mouse first (Ctrl+Alt+Shift+Z)' : '';
  const options = [
    { value: 'off', label: 'Off' },
    { value: 'point', label: 'Point', disabled: !marks.can_point, title: (marks.can_point ? 'Point at the picture' : 'The host hasn’t let you point') + release },
    { value: 'draw', label: 'Draw', disabled: !marks.can_draw, title: (!marks.session_draws ? 'Drawing is off for everyone' : 'Draw on the picture') + release },
  ];
  const tool = marks.tool || 'off';
  const permission = {
    label: marks.asks_draw ? 'Pending' : !marks.can_point ? 'Request access' : 'Allowed',
    enabled: !marks.can_point && !marks.asks_draw,
  };
  const viewers = Array.isArray(marks.people) ? marks.people : [];
  const faces = viewers.slice(0, 4).map((v) => ({
    letter: (String(v.name || '').trim()[0] || '?').toUpperCase(), colour: v.colour || null, you: Boolean(v.you),
  }));
  return {
    options, tool, permission,
    showPermission: tool !== 'off' || !marks.can_point,
    showTools: tool !== 'off',
    faces, more: Math.max(0, viewers.length - 4), seeing: `${viewers.length} seeing marks`,
    facesTip: viewers.map((v) => (v.you ? `${v.name || '?'} (you)` : v.name || '?')).join(', '),
  };
}

// My controls: one switch per input the host granted.
export function inputRows(inputs, name) {
  const rows = [];
  const granted = inputs.granted || {};
  const off = inputs.off || {};
  const words = { gamepad: ['Controller', 'controller'], keyboard_mouse: ['Mouse & keys', 'mouse & keys'] };
  for (const input of ['gamepad', 'keyboard_mouse']) {
    if (!granted[input]) continue;
    const on = !off[input];
    const where = inputs.host ? `${name} ignores it` : 'It stays on this computer';
    rows.push({
      input, title: words[input][0], on, line: on ? '' : 'Off for this session',
      tip: on ? `Your ${words[input][1]} goes to ${name} · switch off to keep it here` : `Off · ${where} until you switch it back on`,
    });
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

// The Hosting switch spins while the engine is still changing it.
export function hostingSwitch(node, hosting) {
  if (hosting?.busy) node.setAttribute('aria-busy', 'true');
  return node;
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
    hostingSwitch(toggle(hosting.enabled && model.kind !== 'paused', {
      label: 'Hosting', id: 'hosting-toggle',
      disabled: state.engine.state !== 'ready' || hosting.busy || model.kind === 'paused',
      onChange: (on) => run('hosting_set', { enabled: on }),
    }), hosting));
  card.append(header);

  const fixes = state.engine.state !== 'ready' ? model.actions : [];
  const onlyRetries = fixes.length > 0 && fixes.every((f) => f.action === 'retry');
  if (model.kind === 'offline' && model.engineCard.detail && !onlyRetries) {
    card.append(h('p', { class: 'row row--block host__hint', text: model.engineCard.detail }));
  }
  if (!web && state.identity.cloud === 'offline') {
    const retry = button('Try again', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('computers_reload')) });
    // The cloud's own reason, when the app has one, under the line.
    const why = state.identity.cloud_reason || null;
    card.append(h('div', { class: 'row host__line', id: 'cloud-line' },
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'Kestrove Cloud offline' }),
        why ? h('span', { class: 'row__sub', text: why }) : null), retry));
  }
  if (!web && hosting.update_required) {
    const update = button('Update', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('open_url', { url: `${webOrigin(state)}/download` })) });
    card.append(h('div', { class: 'row host__line', id: 'update-line' }, h('span', { class: 'row__title', text: 'Update Kestrove to share through Kestrove Cloud' }), update));
  }

  const failure = restartError(ui);
  if (failure) {
    card.append(h('div', { class: 'row host__line', id: 'restart-failure' },
      h('span', { class: 'row__title host__failure', text: failure }), hostHooks.restartButton?.() ?? null));
  }
  if (state.engine.state !== 'ready') {
    card.append(h('p', { class: 'row row--block host__hint host__source', text: 'Source unavailable' }));
  } else {
    const source = hostHooks.source?.(state);
    if (source) card.append(h('p', { class: 'row row--block host__hint host__source', dataset: { tone: source.tone }, text: source.text }));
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
    const linkOk = model.canShare && hosting.enabled && !(ui.hostBlock?.action === 'link' && !ui.hostBlock?.error) && !ui.hostBlock?.busy;
    const link = button('Link', { size: 's', iconName: 'link', id: 'copy-link-button' });
    link.disabled = !linkOk;
    link.title = !model.canShare ? model.why : !hosting.enabled ? 'Turn on Hosting first' : 'View link · view only · ends in 1 hour';
    const invite = button('Invite', { size: 's', iconName: 'send', id: 'invite-button' });
    invite.disabled = !(model.canShare && hosting.enabled);
    invite.title = !model.canShare ? model.why : !hosting.enabled ? 'Turn on Hosting to invite people' : 'Invite friends';
    actions.append(share, link, invite);
    const record = model.canShare ? hostHooks.recordAction?.(state) : null;
    if (record) actions.append(record);
    const draw = model.canShare ? hostHooks.draw?.(state) : null;
    if (draw) actions.append(...draw);
    if (web && hostComputer(state)?.managed) {
      const computer = hostComputer(state);
      actions.append(button('Connect', { size: 's', onClick: (e) => busy(e.currentTarget, () => run('computer_connect', { computerId: computer.id })) }));
    }
  }
  card.append(actions);
  const blocker = fixes.length ? null : hostHooks.shareBlock?.(state, ui);
  if (blocker?.node) card.append(blocker.node);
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
  const recording = hostHooks.recording?.(state);
  if (recording) card.append(recording);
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
  const signIn = signInOn(computer, state);
  const line = h('span', { class: 'row__sub computer__line', title: signIn?.tip ?? null, dataset: { online: String(Boolean(lit)) } },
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
  if (signIn) controls.push(twoTap('Sign out', 'Sign out?', () => run('device_revoke', { key: signIn.key }), `sign-out:${signIn.key}`));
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

// ---------------------------------------------------------------- session card

// The Picture row's value: the choice in short.
export function pictureValue(picture) {
  const resolution = String(picture?.resolution ?? 'auto');
  const rate = String(picture?.rate ?? 'auto');
  const kbps = Number(picture?.bitrate_kbps) || 0;
  if (resolution === 'auto' && rate === 'auto' && kbps === 0) return 'Automatic';
  const labels = { auto: 'Auto', 720: '720p', 1080: '1080p', 1440: '1440p', 2160: '4K', native: 'Source' };
  const label = labels[resolution] || resolution;
  const numeric = /^[1-9]\d*$/.test(rate);
  const picked = label.endsWith('p') && numeric ? `${label}${rate}`
    : `${label} · ${rate === 'auto' ? 'Auto' : rate === 'native' ? 'Source' : `${rate} fps`}`;
  const bandwidth = kbps ? `${Number((kbps / 1000).toFixed(1))} Mbps` : 'Auto';
  return `${picked} · ${bandwidth}`;
}

// A button that asks once more before it acts: the first tap arms it for a few seconds. The
// armed key outlives redraws, so the card rebuilt after the first tap still asks.
const ARMED_MS = 4000;
let armed = { key: null, until: 0 };

function twoTap(label, confirm, action, key) {
  const isArmed = () => armed.key === key && Date.now() < armed.until;
  const node = button(isArmed() ? confirm : label, { size: 's', attrs: { dataset: { key, armed: isArmed() ? 'true' : null } } });
  let timer = 0;
  const disarm = () => {
    clearTimeout(timer);
    if (armed.key === key) armed = { key: null, until: 0 };
    delete node.dataset.armed;
    setText(node.querySelector('.btn__label'), label);
  };
  if (isArmed()) timer = setTimeout(disarm, armed.until - Date.now());
  node.addEventListener('click', () => {
    if (!isArmed()) {
      armed = { key, until: Date.now() + ARMED_MS };
      node.dataset.armed = 'true';
      setText(node.querySelector('.btn__label'), confirm);
      clearTimeout(timer);
      timer = setTimeout(disarm, ARMED_MS);
      return;
    }
    disarm();
    busy(node, action);
  });
  return node;
}

// The viewer module registers how to bring a viewer sent to the back forward again.
export const sessionHooks = { showViewer: null };

// Later modules register here: the restart control its "Try again", Add a device its sheet,
// Mac hosting the row under the host card that asks for missing permissions.
// Sharing puts the blocker of the host card's Link under its buttons; marks add the host's
// own Draw / Clear.
export const hostHooks = { source: null, restartButton: null, addDevice: null, allowPrompt: null, shareBlock: null, recordAction: null, recording: null, draw: null };

const session = { picture: false, target: null, quality: null, view: null, marks: null };

function sessionTarget(state) {
  const c = state.connect;
  return c && (c.phase === 'playing' || c.phase === 'connecting') ? `${state.identity.id}:${c.entry}:${c.computer_id}` : null;
}

// A three-way switch that sends one change at a time and goes back when it is refused.
function oneAtATime(options, current, slotKey, send, label) {
  const items = options.map((o) => [o.value, o.label, { title: o.title, disabled: o.disabled }]);
  const control = segmented(items, current, (value) => {
    if (session[slotKey] !== null || value === current) {
      control.setValue(current);
      return;
    }
    session[slotKey] = value;
    run(...send(value)).catch(() => control.setValue(current)).finally(() => { session[slotKey] = null; });
  }, { label, size: 's' });
  return control;
}

function statsSection(connect) {
  const panel = h('div', { class: 'session__stats' },
    statsRows(connect.stats).map((r) => settingRow({ title: r.title, value: r.value, attrs: r.tip ? { title: r.tip } : null })));
  const row = actionRow({ title: 'Stats', chevron: 'down', attrs: { dataset: { key: 'session-stats' } } });
  return disclosure({ row, panel, open: Boolean(connect.stats_on), onToggle: (on) => run('connect_stats', { on }).catch(() => {}) });
}

function viewRow(connect) {
  const current = connect.view_choice || connect.view;
  return settingRow({ title: 'View', control: oneAtATime(viewOptions(connect), current, 'view', (view) => ['connect_set_view', { view }], 'View') });
}

function pictureSection(connect, model) {
  const panel = h('div', { class: 'session__picture' }, model.rows.view ? viewRow(connect) : null);
  const row = actionRow({
    title: 'Picture', value: pictureValue(connect.picture), chevron: 'down',
    sub: connect.picture.limited || null, attrs: { dataset: { key: 'session-picture' } },
  });
  const keepOpen = Boolean(connect.quality_pending || connect.quality_error);
  const node = disclosure({ row, panel, open: session.picture || keepOpen, onToggle: (open) => { session.picture = open; } });
  return h('div', { class: 'group', role: 'group', 'aria-label': 'Stream quality' }, node);
}

function marksRows(connect) {
  const m = marksModel(connect.marks);
  const rows = [settingRow({
    title: 'Point & draw',
    control: oneAtATime(m.options, m.tool, 'marks', (action) => ['connect_marks', { action }], 'Point & draw'),
  })];
  const second = [];
  if (m.showPermission) {
    const ask = button(m.permission.label, { size: 's', attrs: { dataset: { key: 'marks-ask' } } });
    ask.disabled = !m.permission.enabled;
    ask.addEventListener('click', () => busy(ask, () => run('connect_marks', { action: 'ask' })));
    second.push(ask);
  }
  if (m.showTools) {
    second.push(button('Clear', { size: 's', iconName: 'eraser', attrs: { title: 'Clear my marks', dataset: { key: 'marks-clear' } },
      onClick: (e) => busy(e.currentTarget, () => run('connect_marks', { action: 'clear' })) }));
    second.push(h('span', { class: 'session__faces', title: m.facesTip },
      m.faces.map((f) => h('span', { class: 'avatar avatar--s', dataset: { you: String(f.you), colour: f.colour || '' }, text: f.letter })),
      m.more ? h('span', { class: 'session__more', text: `+${m.more}` }) : null,
      h('span', { class: 'row__sub', text: m.seeing })));
  }
  if (second.length) rows.push(h('div', { class: 'row session__marks' }, second));
  return rows;
}

function inputSwitches(connect, model) {
  return inputRows(connect.inputs, model.name).map((r) => settingRow({
    title: r.title, sub: r.line || null, attrs: { title: r.tip, dataset: { key: `input:${r.input}` } },
    control: toggle(r.on, { label: r.title, onChange: (on) => run('connect_inputs', { input: r.input, on }) }),
  }));
}

function sessionActions(model) {
  return h('div', { class: 'row session__actions' }, model.actions.map((a) => {
    if (a.confirm) return twoTap(a.label, a.confirm, () => run(a.command), `session-${a.key}`);
    const node = button(a.label, { kind: a.primary ? 'primary' : null, size: 's', attrs: { dataset: { key: `session-${a.key}` } } });
    if (a.title) node.title = a.title;
    node.disabled = Boolean(a.disabled);
    node.addEventListener('click', () => {
      if (a.key === 'viewer') sessionHooks.showViewer?.();
      else busy(node, () => run(a.command));
    });
    return node;
  }));
}

function handshake(model) {
  if (model.playing) return h('span', { class: 'tile tile--accent', 'aria-hidden': 'true' }, icon('connect'));
  return h('span', { class: 'tf-handshake', 'aria-hidden': 'true', dataset: { state: model.handshake, step: String(model.step) } },
    h('span', { class: 'tf-handshake__orb tf-handshake__orb--you' }),
    h('span', { class: 'tf-handshake__orb tf-handshake__orb--host' }));
}

function sessionCard(state) {
  const connect = state.connect;
  const model = sessionModel(state, TOOLS_KEYS);
  const title = h('span', { class: 'row__title session__title', title: model.titleTip || null }, model.title,
    model.chips.map((c) => h('span', { class: 'chip', title: c.title || null, dataset: { chip: c.glyph } }, icon(c.glyph, 'icon--s'), h('span', { text: c.name }))));
  const card = h('div', { class: 'card session', dataset: { phase: model.phase } },
    h('div', { class: 'row session__head' }, handshake(model),
      h('span', { class: 'row__text' }, title, model.line ? h('span', { class: 'row__sub session__line', text: model.line }) : null)));
  if (model.switched) card.append(h('p', { class: 'row row--block session__switched', text: model.switched }));
  if (model.rows.stats) card.append(statsSection(connect));
  if (model.rows.picture) card.append(pictureSection(connect, model));
  else if (model.rows.view) card.append(viewRow(connect));
  if (model.rows.marks) card.append(...marksRows(connect));
  if (model.rows.inputs) card.append(...inputSwitches(connect, model));
  card.append(sessionActions(model));
  return card;
}

let sessionHold = null;

export function renderSession(state) {
  const slot = document.getElementById('connect-progress');
  if (!slot) return;
  if (!sessionHold) sessionHold = holdDuringActivation(slot, () => renderSession(store.state));
  const target = sessionTarget(state);
  const quality = state.connect ? `${state.connect.quality_pending}:${state.connect.quality_error}` : null;
  const forced = target !== session.target || quality !== session.quality;
  if (target !== session.target) session.picture = false;
  session.target = target;
  session.quality = quality;
  if (sessionHold.held && !forced) return;
  fill(slot, state.connect ? sessionCard(state) : null);
}

// ---------------------------------------------------------------- render

// The browser-share card, its module loaded on first need: null until it answers, then the
// card (or nothing where this browser cannot share its screen, or the load failed).
const browserShare = { loading: null, card: undefined };

function browserShareSlot() {
  if (browserShare.card !== undefined) return browserShare.card;
  if (!browserShare.loading) {
    browserShare.loading = import('../webhost/host.js')
      .then((m) => m.browserShareCard(), () => null)
      .then((card) => {
        browserShare.card = card ?? null;
        renderComputers(store.state, store.ui);
      });
  }
  return h('div', { class: 'card' }, h('p', { class: 'row row--block row__sub', id: 'browser-share-loading', text: 'Loading screen sharing…' }));
}

// The web app's card while none of my computers hosts, the browser-share card under it.
function hostThisPc() {
  return [h('div', { class: 'card host' }, h('div', { class: 'row' },
    h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'Host this PC' }),
      h('span', { class: 'row__sub', text: 'None of your computers hosts yet' })),
    h('a', { class: 'btn btn--primary btn--s', href: '/download', target: '_blank', rel: 'noopener' }, 'Get Kestrove'))),
  browserShareSlot()];
}

function count(node, n) {
  roll(node, n ? String(n) : '');
}

let hostHold = null;
const linked = { account: null, open: false };

// Linked sign-ins (a closed disclosure, its open state kept per account) and Add a device.
function otherDevices(state, signIns) {
  if (linked.account !== state.identity.id) Object.assign(linked, { account: state.identity.id, open: false });
  const rows = [];
  if (signIns.length) {
    const row = actionRow({ title: 'Linked sign-ins', value: String(signIns.length), chevron: 'down', attrs: { dataset: { key: 'linked-sign-ins' } } });
    const panel = h('div', { class: 'linked' }, signIns.map((d) => settingRow({ title: d.name, sub: d.line, attrs: { dataset: { key: d.key } } })));
    rows.push(disclosure({ row, panel, open: linked.open, onToggle: (open) => { linked.open = open; } }));
  }
  rows.push(actionRow({ icon: 'add-device', title: 'Add a device', id: 'add-device-button', onClick: (e) => hostHooks.addDevice?.(e.currentTarget) }));
  return h('div', { class: 'card' }, rows);
}

export function renderComputers(state, ui) {
  const slot = document.getElementById('self-card');
  if (!slot) return;
  const host = hostComputer(state);
  const web = isWeb(state);
  if (!hostHold) hostHold = holdDuringActivation(slot, () => renderComputers(store.state, store.ui));
  if (!hostHold.held) fill(slot, web && !host ? hostThisPc() : [hostCard(state, ui), hostHooks.allowPrompt?.(state) ?? null]);

  const others = myComputers(state).filter((c) => c !== host);
  count(document.getElementById('mine-count'), others.length);
  fill(document.getElementById('mine-grid'), others.map((c) => computerCard(c, state)));

  const listed = new Set(myComputers(state).map((c) => c.id));
  const signIns = linkedSignIns(state, listed, Date.now() / 1000);
  fill(document.getElementById('other-device'), otherDevices(state, signIns));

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
  subscribe(renderSession);
  subscribe(renderComputers);
}
