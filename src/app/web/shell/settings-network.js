// Settings → Network (who may join, the cloud link, direct connections) and Settings →
// Farrowick (pairing a player with a PIN). Paired devices themselves are managed in Access.

import { notify, render, setUi } from './store.js';
import * as engine from './engine.js';
import { timeUntil } from './state.js';
import { busy, button, errorText, fill, h, toggle } from './dom.js';
import { actionRow, closeSheet, disclosure, group, openSheet, segmented, settingRow, skeletonRow } from './controls.js';
import { invalidate, loadClients, loadConfig, loadInvites, loadLink, settingsHooks } from './reads.js';
import { decide } from './dialogs.js';
import { registerPane } from './panes.js';
import { copyButton, errorRow, saveConfig, textSheet, unsupportedRow } from './settings-rows.js';
import { effectiveGuestReach } from './share-gates.js';

export const LINK_WORDS = {
  disabled: [null, 'Not set up'], missing_client: ['warn', 'Link client missing'], not_enrolled: [null, 'Not linked'],
  connecting: ['busy', 'Connecting…'], online: ['ok', 'Online'], offline: ['warn', 'Offline · retrying'],
  rejected: ['danger', 'Code rejected'], stopped: ['danger', 'Stopped · config error'],
};

export const VERDICT_WORDS = {
  direct_likely: ['ok', 'Direct likely'], direct_possible: ['ok', 'Direct possible'], relay_likely: ['warn', 'Relay likely'],
  may_need_relay: ['warn', 'May need a relay'], unknown: [null, 'Unknown'],
};

// A server the check could not even find: its name resolves to no address of that family.
const NOT_FOUND = new Set(['Could not resolve this server', 'No IPv6 address for this server']);
const NONE_FOUND = 'None of the STUN servers could be found (their names don’t resolve), so UDP wasn’t tested.';

// The engine's own first sentence for a verdict, which the verdict's words already say.
const RESTATED = { may_need_relay: /^May need (a )?relay\.\s*/i, direct_likely: /^Direct connections likely\.\s*/i };

// The verdict a check comes to: the engine's, except that a check that found none of its
// servers knows nothing of UDP.
function verdictOf(data) {
  const servers = Array.isArray(data?.servers) ? data.servers : [];
  if (servers.length && servers.every((server) => NOT_FOUND.has(server?.error))) return 'unknown';
  return data?.verdict;
}

// The verdict's tone and words; one this page does not know reads as the engine's own text.
export function verdictWords(data) {
  const known = VERDICT_WORDS[verdictOf(data)];
  if (known) return known;
  return [null, String(data?.message || data?.verdict || 'No verdict').trim()];
}

// What explains the verdict, without saying the verdict again; null when nothing does.
export function verdictWhy(data) {
  const verdict = verdictOf(data);
  if (verdict !== data?.verdict) return NONE_FOUND;
  if (!VERDICT_WORDS[verdict]) return null;
  const message = String(data?.message ?? '').trim();
  const restated = RESTATED[verdict];
  return (restated ? message.replace(restated, '') : message) || null;
}

// One STUN server's line: its round trip, or what went wrong.
export function stunLine(server) {
  const name = String(server?.server ?? '').replace(/^stun:/, '');
  if (server?.error) return `${name}: ${server.error}`;
  return typeof server?.rtt_ms === 'number' ? `${name} ${Math.round(server.rtt_ms)} ms` : `${name} answered`;
}

export const REACH = [
  ['wan', 'Internet', 'Link or invite, anywhere'],
  ['lan', 'Local', 'Local & private network only'],
  ['pc', 'This PC', 'Links refused'],
];

// The file's reach, else the running engine's (one rule with the sharing gates).

export const ENROLL_ERRORS = {
  invalid_code: 'That code didn’t match.',
  unreachable: 'Couldn’t reach the link server.',
  timeout: 'The link server didn’t answer in time.',
};

export function enrollError(answer) {
  if (answer?.status !== false) return null;
  return answer.message || ENROLL_ERRORS[answer.error] || 'Linking failed.';
}

export const PERM = { launch: 1, join: 2, gamepad: 4, keyboard: 8, mouse: 16, keyboard_as_controller: 32, point_draw: 768 };
export const PAIR_FULL = 63;

export function describePermissions(mask) {
  const m = Number(mask) || 0;
  if ((m & PAIR_FULL) === PAIR_FULL) return 'Full control';
  if (!(m & (PERM.launch | PERM.join))) return 'No access';
  const inputs = ['gamepad', 'keyboard', 'mouse'].filter((name) => m & PERM[name]);
  const words = `${m & PERM.launch ? 'starts apps' : 'joins'} · ${inputs.length ? inputs.join(', ') : 'watch only'}`;
  return words[0].toUpperCase() + words.slice(1);
}

// Only the digits of a typed PIN, at most four.
export function pinDigits(text) {
  return String(text ?? '').replace(/\D/g, '').slice(0, 4);
}

const read = (entry) => entry?.status === 'ready' || Boolean(entry?.data);

function problemRows(entry, key, title) {
  if (entry?.status === 'unsupported') return [unsupportedRow(title, 'Engine update needed')];
  if (entry?.status === 'error' && !entry.data) {
    return [errorRow(entry.error, () => {
      invalidate(key);
      render();
    })];
  }
  return entry?.data ? null : [skeletonRow()];
}

// ---------------------------------------------------------------- Network

const check = { status: 'idle', data: null, error: null };
let addressOpen = false;
let checkDetailsOpen = false;

settingsHooks.engineChanged.push(() => Object.assign(check, { status: 'idle', data: null, error: null }));

function guestsGroup(config, invitesEntry) {
  const rows = [];
  if (!read(config)) rows.push(skeletonRow());
  else {
    const current = effectiveGuestReach(config.data.config, invitesEntry?.data);
    const offered = REACH.filter(([value]) => value !== 'pc' || current === 'pc');
    const control = segmented(offered.map(([value, label, title]) => [value, label, { title }]), current, (value) => {
      saveConfig({ webrtc_allowed: value }).then(() => invalidate('invites'), () => render());
    }, { labelledBy: 'network-reach-title', id: 'network-reach-control' });
    rows.push(settingRow({
      icon: 'globe', tone: current === 'pc' ? 'warn' : null, title: 'Who can join', id: 'network-reach',
      sub: REACH.find(([value]) => value === current)[2], control,
    }));
  }
  const problem = problemRows(invitesEntry, 'invites', 'Private network');
  if (problem) rows.push(...problem);
  else {
    const invites = invitesEntry.data;
    const host = invites.suggested_host;
    const relay = invites.funnel;
    rows.push(settingRow({
      icon: 'mesh', tone: host ? 'ok' : null, title: 'Private network', id: 'network-private',
      sub: host ? (relay ? `Public relay · ${relay.host}:${relay.port}` : 'Private route') : 'Optional',
      value: host || 'Off', control: host ? copyButton(host, 'Copy IP') : null,
    }));
  }
  return group('Guests', rows, { help: 'You still accept · Farrowick needs a PIN' });
}

function enrollSheet(opener) {
  textSheet({
    title: 'Link this PC', label: 'Enrollment code', placeholder: 'ABCDE-FGHJK', hint: 'From your Kestrove account', opener,
    validate: (value) => ((value.match(/[A-Za-z0-9]/g) ?? []).length >= 6 ? null : 'Looks like ABCDE-FGHJK'),
    onSave: async (value) => {
      const answer = await engine.post('/api/tallowfen/link/enroll', { code: value.toUpperCase() });
      const problem = enrollError(answer);
      if (problem) throw new Error(problem);
      invalidate('link');
      notify(`Linked as ${answer?.label || answer?.host || 'this PC'}`, 'ok');
    },
  });
}

function cloudGroup(state, linkEntry) {
  const help = 'Guests need a link or invite';
  const problem = problemRows(linkEntry, 'link', 'Kestrove Cloud');
  if (problem) return group('Kestrove Cloud', problem, { help });
  const link = linkEntry.data;
  const [tone, words] = LINK_WORDS[link.state] ?? [null, linkEntry.error || 'Checking…'];
  const now = Math.floor(Date.now() / 1000);
  const waitUntil = state.hosting?.enroll_wait_until;
  const mayEnroll = link.state === 'not_enrolled' || link.state === 'rejected';
  const waiting = mayEnroll && Boolean(state.identity?.id) && waitUntil > now;
  const line = link.state === 'online' ? (link.label ? `Online · ${link.label}` : 'Online')
    : link.reason ? `${words} · ${link.reason}`
      : waiting ? `${words} · joins ${timeUntil(waitUntil, now)}` : words;
  const enter = mayEnroll ? button('Enter code', { kind: 'primary', size: 's', attrs: { dataset: { key: 'enroll' } } }) : null;
  enter?.addEventListener('click', (event) => enrollSheet(event.currentTarget));
  const rows = [settingRow({ icon: 'relay', tone, title: 'Kestrove Cloud', sub: line, id: 'network-link', control: enter })];
  if (waiting) {
    rows.push(settingRow({
      icon: 'warn', tone: 'warn', title: 'This device is new',
      sub: `This PC joins your account ${timeUntil(waitUntil, now)}. Lost your other devices? A recovery code ends the wait.`,
    }));
  }
  if (link.state === 'online' && link.public_url) {
    const row = actionRow({ icon: 'link', title: 'Host address', sub: 'Not a share link', value: 'Details', chevron: 'down', id: 'network-address' });
    const panel = h('div', { class: 'row row--block' }, h('code', { text: link.public_url }), copyButton(link.public_url, 'Copy host URL'));
    rows.push(disclosure({ row, panel, open: addressOpen, onToggle: (open) => { addressOpen = open; } }));
  }
  return group('Kestrove Cloud', rows, { help });
}

function checkDetails(data) {
  const addresses = [...(data.public_ipv4 ?? []), ...(data.public_ipv6 ?? [])].join(', ') || 'none';
  const mapping = data.mapping === 'endpoint_independent' ? 'Same port for all (good)' : data.mapping || 'unknown';
  const row = actionRow({ title: 'Details', chevron: 'down', id: 'network-check-details' });
  const panel = h('div', {},
    settingRow({ title: 'Public address', sub: addresses }),
    settingRow({ title: 'NAT mapping', sub: mapping }),
    ...data.servers.map((server) => settingRow({
      title: 'STUN', sub: stunLine(server), attrs: { dataset: { stun: server.error ? 'error' : 'answered' } },
    })));
  // The page is drawn again on every engine poll: the panel keeps the state the user gave it.
  return disclosure({ row, panel, open: checkDetailsOpen, onToggle: (open) => { checkDetailsOpen = open; } });
}

function directGroup(config) {
  const [verdictTone, verdict] = verdictWords(check.data);
  const why = verdictWhy(check.data);
  const line = check.status === 'error' ? check.error : check.status === 'loading' ? 'Checking…'
    : check.status === 'ready' ? (why ? `${verdict} · ${why}` : verdict) : 'UDP straight to this PC';
  const run = button(check.status === 'ready' ? 'Check again' : 'Check now', { size: 's', attrs: { dataset: { key: 'network-check' } } });
  // Drawn again once the button is no longer busy: a render while it was (or while it was still
  // held down) kept the old button and its old label.
  run.addEventListener('click', () => busy(run, async () => {
    Object.assign(check, { status: 'loading', error: null });
    render();
    try {
      Object.assign(check, { status: 'ready', data: await engine.get('/api/tallowfen/network-check') });
    } catch (error) {
      Object.assign(check, { status: 'error', error: errorText(error) });
    }
  }).then(render));
  const tone = check.status === 'ready' ? verdictTone : null;
  const rows = [settingRow({
    icon: 'punch', tone, title: 'Direct check', sub: line, wrap: true, id: 'network-direct', control: run,
    attrs: check.data?.message ? { title: check.data.message } : null,
  })];
  if (check.status === 'ready' && check.data?.servers?.length) rows.push(checkDetails(check.data));
  if (!read(config)) rows.push(skeletonRow());
  else {
    const on = engine.asBool(config.data.config.upnp, false);
    rows.push(settingRow({
      icon: 'router', title: 'UPnP', sub: 'Router opens ports', id: 'network-upnp',
      control: toggle(on, { labelledBy: 'network-upnp-title', onChange: (next) => saveConfig({ upnp: next ? 'enabled' : null }) }),
    }));
  }
  return group('Direct connections', rows, { help: 'Some networks block UDP' });
}

function networkPane(state) {
  const config = loadConfig() ?? { status: 'loading', data: null };
  return [
    config.status === 'error' ? errorRow(config.error, () => { invalidate('config'); render(); }) : null,
    guestsGroup(config, loadInvites()), cloudGroup(state, loadLink()), directGroup(config),
  ];
}

registerPane('network', networkPane);

// ---------------------------------------------------------------- Farrowick

const PIN_POLL_MS = 2000;
let pinTimer = 0;

function stopPolling() {
  clearTimeout(pinTimer);
  pinTimer = 0;
}

export function openPairSheet(state, opener) {
  stopPolling();
  const config = loadConfig()?.data?.config;
  const pcName = config?.brindlow_name || state.hosting?.computer_name || 'this PC';
  let pairings = [];
  let picked = null;
  let open = true;
  const list = h('div', { role: 'radiogroup', 'aria-label': 'Asking to pair' });
  const pollError = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const pin = h('input', { class: 'field', type: 'text', inputmode: 'numeric', placeholder: '0000', maxlength: 4, 'aria-label': 'PIN', id: 'pair-pin', autocomplete: 'off' });
  const name = h('input', { class: 'field', type: 'text', placeholder: 'Living room TV', maxlength: 64, 'aria-label': 'Name', id: 'pair-name', autocomplete: 'off' });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const pair = button('Pair', { kind: 'primary', attrs: { dataset: { key: 'pair' } } });
  const ready = () => {
    pair.disabled = !(picked && pin.value.length === 4 && name.value.trim());
  };
  const choose = (pairing, focus) => {
    picked = pairing.id;
    if (!name.value.trim()) name.value = pairing.name || '';
    drawList();
    ready();
    if (focus) pin.focus();
  };
  const drawList = () => {
    if (!pairings.length) {
      fill(list, h('p', { class: 'row', role: 'status', 'aria-busy': 'true', text: 'Waiting for a device' }));
      return;
    }
    fill(list, pairings.map((p) => h('label', { class: 'row row--radio', dataset: { key: `pairing:${p.id}` } },
      h('input', { type: 'radio', name: 'pairing', value: p.id, checked: p.id === picked, on: { change: () => choose(p, true) } }),
      h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: p.name || 'A Farrowick device' }), h('span', { class: 'row__sub', text: p.address || '' })))));
  };
  const poll = async () => {
    try {
      const answer = await engine.get('/api/pin');
      pairings = Array.isArray(answer?.pairings) ? answer.pairings : [];
      pollError.hidden = true;
      if (!pairings.some((p) => p.id === picked)) {
        picked = null;
        if (pairings.length) choose(pairings[0], false);
      }
      drawList();
      ready();
    } catch (failure) {
      pollError.textContent = errorText(failure);
      pollError.hidden = false;
    }
    if (open) pinTimer = setTimeout(poll, PIN_POLL_MS);
  };
  pin.addEventListener('input', () => {
    pin.value = pinDigits(pin.value);
    ready();
  });
  name.addEventListener('input', ready);
  pair.addEventListener('click', () => busy(pair, async () => {
    const label = name.value.trim();
    const answer = await engine.post('/api/pin', { pairing_id: picked, pin: pin.value, name: label, permissions: PAIR_FULL });
    if (answer?.status !== true) {
      pin.select();
      throw new Error('PIN didn’t match · try again');
    }
    notify(`Paired ${label}`, 'ok');
    invalidate('clients');
    closeSheet();
  }, (message) => {
    error.textContent = message;
    error.hidden = false;
  }));
  drawList();
  ready();
  openSheet({
    title: 'Pair a Farrowick device', opener, focus: pin,
    onClose: () => {
      open = false;
      stopPolling();
      setTimeout(render, 0);
    },
    body: [
      group('Asking to pair', [list, pollError], { help: `On the device: Farrowick → add ${pcName}, then type its PIN here` }),
      group('This device', [settingRow({ title: 'PIN', control: pin }), settingRow({ title: 'Name', control: name }), error]),
    ],
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), pair],
  });
  poll();
}

export const PERM_ROWS = [
  ['launch', 'Start apps', 'Starts streams', 'play'],
  ['join', 'Join a running session', 'Watches one that’s on', 'friends'],
  ['gamepad', 'Gamepad', null, 'gamepad'],
  ['keyboard', 'Keyboard', null, 'keyboard'],
  ['mouse', 'Mouse', null, 'mouse'],
  ['keyboard_as_controller', 'Keyboard as controller', 'Keys drive a gamepad', 'gamepad'],
  ['point_draw', 'Point & draw', 'Pointers, taps and ink; never input', 'draw'],
];

// One paired device: whether it may connect and what it may use, each change posted whole.
export function openDeviceSheet(client, opener) {
  const device = { uuid: client.uuid, enabled: Boolean(client.enabled), permissions: Number(client.permissions) || 0 };
  const label = client.name || 'Unnamed device';
  const body = h('div');
  // Each change starts from the one asked for before it, and the posts go one after another:
  // a second switch flipped while the first change was on its way no longer sends the old bits
  // back. A failed change falls back to what the engine last took.
  let wanted = { ...device };
  let sending = Promise.resolve();
  const post = (change) => {
    const next = { ...wanted, ...change(wanted) };
    wanted = next;
    const sent = sending.then(() => engine.post('/api/clients/update', { uuid: device.uuid, enabled: next.enabled, permissions: next.permissions }));
    sending = sent.catch(() => {});
    return sent.then(() => {
      Object.assign(device, next);
      invalidate('clients');
      // The switches already show what was asked; only the list of uses comes or goes, so a
      // press on a switch is not lost to a redraw under the pointer.
      if (drawn.enabled !== wanted.enabled) draw();
    }, (error) => {
      wanted = { ...device };
      notify(`Couldn’t update ${label}: ${errorText(error)}`, 'danger');
      draw();
      throw error;
    });
  };
  let drawn = wanted;
  const draw = () => {
    drawn = wanted;
    const connect = settingRow({
      title: 'Can connect', id: 'device-enabled',
      control: toggle(wanted.enabled, { labelledBy: 'device-enabled-title', onChange: (enabled) => post(() => ({ enabled })) }),
    });
    const uses = wanted.enabled ? group('Can use', PERM_ROWS.map(([key, title, sub, glyph]) => {
      const bits = PERM[key];
      return settingRow({
        icon: glyph, title, sub, id: `device-perm-${key}`,
        control: toggle((wanted.permissions & bits) === bits, {
          labelledBy: `device-perm-${key}-title`,
          onChange: (on) => post((last) => ({ permissions: on ? last.permissions | bits : last.permissions & ~bits })),
        }),
      });
    })) : null;
    fill(body, group(null, [connect]), uses);
  };
  draw();
  const unpair = button('Unpair', { kind: 'danger', attrs: { dataset: { key: 'device-unpair' } } });
  unpair.addEventListener('click', () => decide({
    title: `Unpair ${label}?`, text: 'It stops streaming right away and has to pair again with a new PIN.', action: 'Unpair',
    run: async () => {
      try {
        await engine.post('/api/clients/unpair', { uuid: device.uuid });
      } catch (error) {
        notify(`Couldn’t update ${label}: ${errorText(error)}`, 'danger');
        return;
      }
      closeSheet();
      invalidate('clients');
      notify(`Unpaired ${label}`, 'ok');
    },
  }));
  openSheet({
    title: label, opener, body, onClose: () => setTimeout(render, 0),
    foot: [unpair, button('Done', { kind: 'primary', onClick: () => closeSheet() })],
  });
}

function devicesPane(state) {
  const clients = loadClients();
  const count = clients?.data?.named_certs?.length;
  return group(null, [
    actionRow({ icon: 'farrowick', tone: 'accent', title: 'Pair a Farrowick device', id: 'devices-pair', onClick: (event) => openPairSheet(state, event.currentTarget) }),
    actionRow({
      icon: 'access', title: 'Paired devices are in Access', id: 'devices-access', value: count === undefined ? null : String(count),
      onClick: () => setUi({ settingsPane: 'access' }),
    }),
  ], { help: 'Farrowick keeps its own quality settings.' });
}

registerPane('devices', devicesPane);
