// The browser transport on the cloud's /app pages: no app behind the page, so it implements the
// commands itself against the cloud's API and, through the cloud's owner path, the engine of one
// of the person's own computers. The browser proves itself with its own device key; it never
// holds a password or an owner ticket. Its command table and what both sides share come first.

import {
  composeSnapshot, guestsSection, hasControl, INFO_SECONDS, migratePrefs, pickManaged, REQUEST_SECONDS,
  VIEW_ONLY, viewerParams, accountOverview, defaultWebPrefs, recoveryAnswer,
} from './web-compose.js';
import {
  authorityOf, browserDeviceName, confirmTranscript, generateDeviceKey, indexedDbKeyStore, memoryKeyStore,
  sessionTranscript, signWith, canonicalKey, linkWords,
} from './web-keys.js';
import { validRate } from '../quality-rate.js';

// The web transport's command table: every command the page invokes, over the transport's
// session, owner path, guest decisions and joining (further down), which hands them in as `ctx`.
export function commandTable(ctx) {
  const {
    raw, env, keys, plans, bootDone, emit, api, owner, ownerMessage, ok, hasFeature, cloudInfo, signIn, afterSignIn, refreshCloud, pollEngines, clearCache, forget, openSocket, closeSocket, connectTo, joinInvite, joinById, prepareLink, confirmLink, answerGuest, guestAction, applyOneInControl, postGuest, managedId, computerOf,
  } = ctx;

  async function signedIn() {
    await bootDone;
    if (raw.signedIn !== true) throw new CloudError(NOT_SIGNED_IN);
  }

  async function managed() {
    await signedIn();
    const id = managedId();
    const computer = computerOf(id);
    if (!computer) throw new CloudError('None of your computers runs Kestrove yet.');
    if (!computer.online) throw new CloudError(`${computer.name} is offline.`);
    return id;
  }

  async function afterLinked() {
    raw.signedOut = null;
    afterSignIn();
  }

  function validName(value) {
    const name = String(value ?? '').trim();
    if (name.length < 1 || name.length > 32) throw new CloudError('Names are 1–32 characters.');
    return name;
  }

  async function waitAnswer(answer, code) {
    const key = await keys.get();
    const request = answer.link_request;
    const words = await linkWords(env.subtle, code, canonicalKey(key.type, key.publicKey), request.id);
    return { link_request: { id: request.id, expires_at: request.expires_at ?? null, words } };
  }

  async function linkDevice({ account, code, replaceAccount = null } = {}) {
    const id = sixDigits(account);
    if (!id) throw new CloudError('Your Kestrove ID has 6 digits.');
    if (!/^\d{6}$/.test(String(code ?? '').replace(/\s/g, ''))) throw new CloudError('The link code is 6 digits.');
    const digits = String(code).replace(/\s/g, '');
    await cloudInfo().catch(() => {});
    if (!hasFeature('link_by_id')) throw new CloudError('This Kestrove Cloud can’t link devices with a Kestrove ID yet.');
    const confirm = hasFeature('device_link_confirm');
    if (raw.signedIn === true && raw.account && String(raw.account.id) !== id) {
      const current = String(raw.account.id);
      if (sixDigits(replaceAccount) !== current) throw new CloudError('Review and confirm switching this device’s account first.');
      if (!hasFeature('device_switch')) throw new CloudError('This cloud does not support safe account switching yet.');
      closeSocket();
      let answer;
      try {
        const body = { previous_account: `#${current}`, account: `#${id}`, code: digits, cookie: true };
        if (confirm) body.confirm = true;
        answer = await api('POST', '/devices/switch', body, { retry: false, confirm: `switch-device:${current}:${id}` });
      } catch (error) {
        openSocket();
        throw error;
      }
      if (answer?.link_request) {
        openSocket();
        return waitAnswer(answer, digits);
      }
      clearCache(null);
      const again = await signIn();
      if (!again?.account) throw new CloudError('Added, but this browser couldn’t sign in. Reload the page.');
      await afterLinked();
      return null;
    }
    if (replaceAccount != null) throw new CloudError('The signed-in account changed. Review the device link again.');
    const link = { account: `#${id}`, code: digits };
    if (confirm) link.confirm = true;
    const answer = await signIn({ link });
    if (answer?.link_request) return waitAnswer(answer, digits);
    if (!answer?.account) throw new CloudError('That code didn’t work. Make a new one on your other device.');
    await afterLinked();
    return null;
  }

  function download(file, text, type) {
    env.download(file, text, type);
    return { file, path: null };
  }

  function grantsOf(friend) {
    const p = friend.permissions || {};
    return {
      gamepad: p.gamepad === true, keyboard: p.keyboard === true, mouse: p.mouse === true,
      keyboard_as_controller: p.keyboard_as_controller === true, skip_approval: p.skip_approval === true,
      watch_without_approval: p.watch_without_approval === true,
    };
  }

  function friendOf(friendId) {
    return (raw.friends?.friends || []).find((f) => String(f.id) === String(friendId)) || null;
  }

  async function setFriendGrants(friendId, next) {
    const friend = friendOf(friendId);
    const before = friend ? { ...grantsOf(friend), clip_without_approval: friend.permissions?.clip_without_approval === true } : {};
    const turnsOn = ['gamepad', 'keyboard', 'mouse', 'keyboard_as_controller', 'skip_approval', 'watch_without_approval', 'clip_without_approval']
      .some((flag) => next[flag] === true && before[flag] !== true);
    await api('PUT', `/friends/${encodeURIComponent(friendId)}/permissions`, next, turnsOn ? { confirm: 'friend-permissions' } : {});
    await refreshCloud('friends').catch(() => {});
    return null;
  }

  const COMMANDS = {
    shell_state: async () => composeSnapshot(raw, env.now()),
    take_pending_link: async () => ctx.takePendingLink(),
    host_status: async () => composeSnapshot(raw, env.now()).engine,
    host_retry: async () => {
      await refreshCloud().catch(() => {});
      await pollEngines();
      return null;
    },
    host_fix: () => fail('Fix this on the computer itself: open the Kestrove app there.'),
    host_open: () => fail('The engine’s own pages open in the Kestrove app on that computer.'),
    identity_set_name: async ({ name: given } = {}) => {
      const value = validName(given);
      await bootDone;
      if (raw.signedIn !== true) {
        const answer = await signIn({ create: { name: value } });
        if (!answer?.account) throw new CloudError('Kestrove Cloud didn’t create the account. Try again.');
        afterSignIn();
        return Array.isArray(answer.recovery_codes) ? { recovery_codes: answer.recovery_codes } : null;
      }
      const account = await api('PATCH', '/me', { name: value });
      raw.account = isObject(account) && account.id ? account : { ...raw.account, name: value };
      emit();
      return null;
    },
    identity_copy_id: async () => {
      await signedIn();
      await env.clipboard(`#${raw.account.id}`);
      return null;
    },
    link_device_code: async () => {
      await signedIn();
      const body = hasFeature('device_link_confirm') ? { require_confirm: true } : {};
      const answer = await api('POST', '/devices/link-code', body, { confirm: 'link-device' });
      const digits = String(answer.code ?? '');
      const code = digits.length === 6 ? `${digits.slice(0, 3)} ${digits.slice(3)}` : digits;
      return { code, expires_at: env.now() + (Number(answer.expires_in) > 0 ? Number(answer.expires_in) : 300) };
    },
    devices_list: async () => {
      await signedIn();
      const answer = await api('GET', '/devices');
      return {
        devices: (answer?.devices || []).map((d) => ({
          key: d.public_key ?? d.key, name: d.name || 'Device', added_at: d.added_at ?? null, control_after: d.control_after ?? null,
        })),
      };
    },
    device_link_requests: async () => {
      await signedIn();
      if (!hasFeature('device_link_confirm')) return { requests: [], refused: [] };
      const answer = await api('GET', '/devices/link-requests');
      return {
        requests: Array.isArray(answer?.requests) ? answer.requests : [],
        refused: Array.isArray(answer?.refused) ? answer.refused : [],
      };
    },
    device_link_answer: async ({ id, approve, words } = {}) => {
      await signedIn();
      if (!DEVICE_REQUEST_ID.test(String(id ?? ''))) throw new CloudError('That device stopped waiting.');
      if (approve) {
        return api('POST', `/devices/link-requests/${id}/approve`, words ? { words } : {}, { confirm: `approve-device:${id}` });
      }
      return api('POST', `/devices/link-requests/${id}/deny`, {});
    },
    identity_link_device: (args) => linkDevice(args),
    identity_link_wait: async ({ id } = {}) => {
      if (!LINK_REQUEST_ID.test(String(id ?? ''))) throw new CloudError('That request is gone. Ask for a new code.');
      const answer = await api('GET', `/link-requests/${id}`, undefined, { auth: false });
      const state = answer?.state || 'expired';
      if (state === 'approved') {
        clearCache(null);
        const signed = await signIn().catch(() => null);
        if (!signed?.account) throw new CloudError('Added, but this browser couldn’t sign in. Reload the page.');
        await afterLinked();
      }
      return { state };
    },
    identity_link_cancel: async ({ id } = {}) => {
      if (!LINK_REQUEST_ID.test(String(id ?? ''))) return null;
      try {
        await api('DELETE', `/link-requests/${id}`, undefined, { auth: false });
      } catch (error) {
        if (error.status !== 404) throw error;
      }
      return null;
    },
    account_overview: async () => {
      await signedIn();
      const [devices, sessions, recovery] = await Promise.all([
        api('GET', '/devices'), api('GET', '/sessions'), api('GET', '/me/recovery-codes'),
      ]);
      return accountOverview(devices, sessions, recovery);
    },
    device_rename: async ({ key, name: given } = {}) => {
      await signedIn();
      const value = validName(given);
      await api('PATCH', `/devices/${encodeURIComponent(key)}`, { name: value });
      refreshCloud('devices').catch(() => {});
      return null;
    },
    device_revoke: async ({ key } = {}) => {
      await signedIn();
      await api('DELETE', `/devices/${encodeURIComponent(key)}`, {}, { confirm: 'remove-device' });
      raw.linked = raw.linked.filter((d) => d.key !== key);
      refreshCloud('devices').catch(() => {});
      return null;
    },
    session_revoke: async ({ id } = {}) => {
      await signedIn();
      await api('DELETE', `/sessions/${encodeURIComponent(id)}`);
      return null;
    },
    sessions_revoke_others: async () => {
      await signedIn();
      const answer = await api('POST', '/sessions/revoke-others', {}, { confirm: 'revoke-sessions' });
      return { revoked: answer?.revoked ?? 0 };
    },
    recovery_codes_new: async () => {
      await signedIn();
      const answer = await api('POST', '/me/recovery-codes', {}, { confirm: 'recovery-codes' });
      return { codes: answer?.codes ?? [], generated_at: answer?.generated_at ?? null };
    },
    recovery_codes_save: async ({ codes } = {}) => {
      await signedIn();
      const id = raw.account.id;
      const lines = [`Kestrove recovery codes for #${id}`, 'Each code works once. Keep them somewhere safe.', '',
        ...(Array.isArray(codes) ? codes.map(String) : [])];
      return download(`kestrove-recovery-codes-${id}.txt`, `${lines.join('\n')}\n`, 'text/plain');
    },
    recovery_sign_in: async ({ account, code } = {}) => {
      const id = sixDigits(account);
      if (!id) throw new CloudError('Your Kestrove ID has 6 digits.');
      await cloudInfo().catch(() => {});
      if (!hasFeature('recovery_codes')) throw new CloudError('This Kestrove Cloud doesn’t take recovery codes yet.');
      const answer = await signIn({ recover: { account: `#${id}`, code: String(code ?? '').trim() } });
      if (!answer?.account) throw new CloudError('That ID and code don’t match.');
      await afterLinked();
      return recoveryAnswer(answer);
    },
    account_export: async () => {
      await signedIn();
      const data = await api('GET', '/me/export');
      return download(`kestrove-account-${raw.account.id}.json`, JSON.stringify(data, null, 2), 'application/json');
    },
    account_delete: async ({ confirm } = {}) => {
      await signedIn();
      await api('POST', '/me/delete', { confirm }, { confirm: 'delete-account' });
      await forget(null);
      return null;
    },
    hosting_set: async ({ enabled } = {}) => {
      const id = await managed();
      raw.hostingBusy = true;
      emit();
      try {
        const result = await owner(id, 'POST', '/api/tallowfen/hosting', { enabled: enabled === true });
        if (!ok(result.status)) throw new CloudError(ownerMessage(result), { status: result.status, code: result.code });
        const game = raw.engines[id]?.guests?.now_playing?.title ?? null;
        await api('PUT', `/computers/${encodeURIComponent(id)}/presence`, { hosting: enabled === true, game }).catch(() => {});
      } finally {
        raw.hostingBusy = false;
        emit();
      }
      await pollEngines();
      await refreshCloud('computers').catch(() => {});
      return null;
    },
    share_copy_link: async () => {
      const id = await managed();
      const result = await owner(id, 'GET', '/api/tallowfen/invite-link');
      if (!ok(result.status)) throw new CloudError(ownerMessage(result), { status: result.status });
      const link = result.body?.url;
      if (!link) throw new CloudError('The engine didn’t return a link.');
      await env.clipboard(link);
      return { link };
    },
    computers_reload: async () => {
      await signedIn();
      await refreshCloud('computers', 'rooms', 'devices');
      await pollEngines();
      return null;
    },
    computer_connect: async ({ computerId } = {}) => {
      await signedIn();
      return connectTo(computerId);
    },
    connect_cancel: async () => {
      raw.connect = null;
      emit();
      return null;
    },
    connect_set_view: () => fail('Fit and Fill are in the viewer’s own menu.'),
    connect_marks: () => fail('Marks are in the viewer’s own toolbar.'),
    connect_set_picture: () => fail('Resolution, frame rate and goal are in the viewer’s own Quality menu.'),
    invite_send: async ({ computerId, friendIds } = {}) => {
      await signedIn();
      const id = computerId === 'this' ? managedId() : computerId;
      for (const friend of Array.isArray(friendIds) ? friendIds : []) {
        await api('POST', `/computers/${encodeURIComponent(id)}/invites`, { friend });
      }
      return null;
    },
    invite_join: async ({ inviteId } = {}) => {
      await signedIn();
      return joinInvite(inviteId);
    },
    invite_dismiss: async ({ inviteId } = {}) => {
      raw.dismissed.add(`inv-${inviteId}`);
      emit();
      return null;
    },
    join_id: async ({ id } = {}) => {
      await signedIn();
      return joinById(id);
    },
    join_prepare: async ({ link } = {}) => prepareLink(link),
    join_confirm: async ({ id } = {}) => confirmLink(id),
    join_cancel: async ({ id } = {}) => {
      plans.delete(id);
      return null;
    },
    friend_request_send: async ({ query } = {}) => {
      await signedIn();
      const textQuery = String(query ?? '').trim();
      const byId = /^#?(\d{6})$/.exec(textQuery);
      const to = byId ? byId[1] : textQuery;
      const answer = await api('POST', '/friends/requests', { to });
      await refreshCloud('friends').catch(() => {});
      return { to: answer?.request?.to ?? answer?.to ?? answer?.friend ?? (byId ? { id: to, name: null } : { id: null, name: to }) };
    },
    friend_request_accept: async ({ requestId } = {}) => {
      await api('POST', `/friends/requests/${encodeURIComponent(requestId)}/accept`, {});
      await refreshCloud('friends', 'computers', 'rooms').catch(() => {});
      return null;
    },
    friend_request_decline: async ({ requestId } = {}) => {
      await api('POST', `/friends/requests/${encodeURIComponent(requestId)}/decline`, {});
      await refreshCloud('friends').catch(() => {});
      return null;
    },
    friend_request_cancel: async ({ requestId } = {}) => {
      await api('DELETE', `/friends/requests/${encodeURIComponent(requestId)}`);
      await refreshCloud('friends').catch(() => {});
      return null;
    },
    friend_set_defaults: async ({ friendId, defaults = {}, autoApprove, coach, always } = {}) => {
      const friend = friendOf(friendId);
      const current = friend ? grantsOf(friend) : {};
      const next = {
        gamepad: defaults.gamepad === true, keyboard: defaults.keyboard === true, mouse: defaults.mouse === true,
        keyboard_as_controller: current.keyboard_as_controller === true, skip_approval: autoApprove === true,
        watch_without_approval: typeof always?.watch === 'boolean' ? always.watch : current.watch_without_approval === true,
      };
      if (typeof always?.clip === 'boolean') next.clip_without_approval = always.clip;
      if (isObject(coach) && typeof coach.point_draw === 'boolean') next.point_draw = coach.point_draw;
      return setFriendGrants(friendId, next);
    },
    friend_remove: async ({ friendId } = {}) => {
      await api('DELETE', `/friends/${encodeURIComponent(friendId)}`);
      const id = managedId();
      const entry = id ? raw.engines[id] : null;
      if (entry?.ok) {
        for (const guest of guestsSection(entry.guests).filter((g) => String(g.friend_id) === String(friendId))) {
          await postGuest(id, guest.id, { action: 'kick' }).catch(() => {});
        }
        await owner(id, 'POST', '/api/tallowfen/players/unpair', { cloud_id: friendId }).catch(() => {});
      }
      await refreshCloud('friends', 'computers', 'rooms').catch(() => {});
      return null;
    },
    watch_always: async ({ friendId } = {}) => {
      const friend = friendOf(friendId);
      if (!friend) throw new CloudError('This person is not a friend');
      await api('PUT', `/friends/${encodeURIComponent(friendId)}/permissions`, { ...grantsOf(friend), watch_without_approval: true }, { confirm: 'friend-permissions' });
      await refreshCloud('friends').catch(() => {});
      return null;
    },
    clip_always: async ({ friendId, on } = {}) => {
      const friend = friendOf(friendId);
      if (!friend) throw new CloudError('This person is not a friend');
      await api('PUT', `/friends/${encodeURIComponent(friendId)}/permissions`, { ...grantsOf(friend), clip_without_approval: on === true }, on === true ? { confirm: 'friend-permissions' } : {});
      await refreshCloud('friends').catch(() => {});
      return null;
    },
    guest_answer: async ({ guestId, accept, permissions } = {}) => answerGuest(guestId, accept === true, permissions),
    guest_set_permissions: async ({ guestId, permissions } = {}) => {
      const given = { ...VIEW_ONLY };
      for (const key of Object.keys(VIEW_ONLY)) given[key] = permissions?.[key] === true;
      return guestAction(guestId, { action: 'set_permissions', permissions: given }, { control: true, keep: hasControl(given) });
    },
    guest_answer_control: async ({ guestId, accept } = {}) => (accept === true
      ? guestAction(guestId, { action: 'grant_request' }, { control: true, keep: true })
      : guestAction(guestId, { action: 'deny_request' })),
    guest_kick: async ({ guestId } = {}) => guestAction(guestId, { action: 'kick' }),
    guest_set_coach: async ({ guestId, pointDraw } = {}) => {
      if (typeof pointDraw !== 'boolean') throw new CloudError('Nothing to change.');
      return guestAction(guestId, { action: 'set_permissions', permissions: { point_draw: pointDraw } });
    },
    guest_dismiss_draw: async ({ guestId } = {}) => guestAction(guestId, { action: 'dismiss_draw' }),
    notification_dismiss: async ({ id } = {}) => {
      raw.info = raw.info.filter((n) => n.id !== id);
      raw.dismissed.add(id);
      emit();
      return null;
    },
    prefs_set: async ({ prefs } = {}) => {
      const given = isObject(prefs) ? prefs : {};
      const theme = given.theme ?? raw.prefs.theme;
      if (!['system', 'light', 'dark'].includes(theme)) throw new CloudError('Unknown theme.');
      const player = { ...defaultWebPrefs().player, ...raw.prefs.player, ...(isObject(given.player) ? given.player : {}) };
      const rates = [player.rate, ...Object.values(isObject(player.pictures) ? player.pictures : {}).map((p) => p?.rate)]
        .filter((rate) => rate !== undefined);
      if (!rates.every(validRate)) throw new CloudError('Frame rate must be Auto, Source or a whole number from 1 to 65534.');
      const wasOn = raw.prefs.one_controller !== false;
      const next = {
        ...raw.prefs, theme, sounds: given.sounds ?? raw.prefs.sounds,
        fullscreen_join: given.fullscreen_join ?? raw.prefs.fullscreen_join,
        guest_defaults: isObject(given.guest_defaults) ? given.guest_defaults : raw.prefs.guest_defaults,
        one_controller: typeof given.one_controller === 'boolean' ? given.one_controller : raw.prefs.one_controller,
        guest_defaults_migrated: true, player,
      };
      raw.prefs = next;
      writeStored(env.storage, PREFS_KEY, JSON.stringify(next));
      emit();
      if (!wasOn && next.one_controller !== false) return applyOneInControl();
      return { demoted: [] };
    },
    open_url: async ({ url } = {}) => {
      if (!/^https:\/\//i.test(String(url ?? ''))) throw new CloudError('Only https links open from here.');
      env.open(String(url));
      return null;
    },
    engine_call: async ({ method, path, body } = {}) => {
      const verb = String(method ?? '').toUpperCase();
      const target = String(path ?? '');
      if (!['GET', 'POST', 'DELETE'].includes(verb) || !target.startsWith('/api/') || target.includes('..')) {
        throw new CloudError('Kestrove isn’t running.');
      }
      const id = await managed();
      // An encoded dot segment ("%2e%2e") is a ".." to the URL parser too: the call
      // would leave the engine's API for the cloud's own routes, carrying the session cookie.
      const base = `${computerOf(id).url}_owner`;
      if (!new URL(base + target).href.startsWith(`${base}/api/`)) {
        throw new CloudError('Kestrove isn’t running.');
      }
      const result = await owner(id, verb, target, body);
      if (managedId() !== id) throw new CloudError('The managed computer changed. Try again.', { status: 409, code: 'target_changed' });
      if (verb !== 'GET') pollEngines().catch(() => {});
      return { status: result.status, body: result.body };
    },
    squad_call: async ({ operation, id, body } = {}) => {
      await signedIn();
      const sid = encodeURIComponent(String(id ?? ''));
      switch (operation) {
        case 'bootstrap': return composeSnapshot(raw, env.now());
        case 'list': return api('GET', '/squads');
        case 'create': return api('POST', '/squads', body ?? {});
        case 'get': return api('GET', `/squads/${sid}`);
        case 'join': return api('POST', `/squads/${sid}/join`, body ?? {});
        case 'focus': return api('PUT', `/squads/${sid}/me`, body ?? {});
        case 'leave': return api('DELETE', `/squads/${sid}/me`, undefined, { keepalive: true });
        case 'invite': return api('POST', `/squads/${sid}/invites`, body ?? {});
        case 'ticket': return api('POST', `/computers/${sid}/connect`, { intent: 'watch', squad: body?.squad ?? null });
        default: throw new CloudError('Unknown squad operation');
      }
    },
    squad_open: async ({ id } = {}) => {
      env.navigate(`/app/squad/${encodeURIComponent(String(id ?? ''))}`);
      return null;
    },
    clips_call: async ({ operation, id, part, role, body } = {}) => {
      await signedIn();
      const needsId = ['get', 'patch', 'delete', 'remove_part'].includes(operation);
      if (needsId && !CLIP_ID.test(String(id ?? ''))) throw new CloudError('Invalid clip identifier');
      switch (operation) {
        case 'list': {
          const which = role ?? 'created';
          if (!['created', 'in'].includes(which)) throw new CloudError('Unknown clip list');
          return api('GET', `/clips?role=${which}`);
        }
        case 'get': return api('GET', `/clips/${id}`);
        case 'create': return api('POST', '/clips', body ?? {});
        case 'patch': return api('PATCH', `/clips/${id}`, body ?? {});
        case 'delete': return api('DELETE', `/clips/${id}`);
        case 'remove_part':
          if (!Number.isInteger(part) || part < 0 || part > 4) throw new CloudError('Which view?');
          return api('DELETE', `/clips/${id}/parts/${part}`);
        default: throw new CloudError('Unknown clips operation');
      }
    },
    web_manage: async ({ computerId } = {}) => {
      await signedIn();
      if (!computerOf(computerId)) throw new CloudError(NOT_MINE);
      raw.managedPick = computerId;
      writeStored(env.storage, MANAGED_KEY, computerId);
      emit();
      pollEngines().catch(() => {});
      return null;
    },
    web_notifications: async () => {
      if (!env.Notification) throw new CloudError('This browser can’t show notifications.');
      const permission = await env.Notification.requestPermission();
      raw.notificationPermission = permission;
      emit();
      return permission;
    },
    web_sign_out: async () => {
      await api('POST', '/session/logout', {}).catch(() => {});
      await forget(null);
      return null;
    },
  };
  COMMANDS.connect_dismiss = COMMANDS.connect_cancel;
  return COMMANDS;
}

// What the web transport's session side and its command table share: the refusal type,
// storage keys, identifier rules and small readers.
export const PREFS_KEY = 'tallowfen.prefs';
export const MANAGED_KEY = 'tallowfen.managed';
export const NOT_SIGNED_IN = 'You’re not signed in yet.';
export const NOT_MINE = 'That computer isn’t on your account.';
export const LINK_REQUEST_ID = /^[0-9a-f]{16}$/;
export const DEVICE_REQUEST_ID = /^[A-Za-z0-9_-]{1,64}$/;
export const CLIP_ID = /^[a-z2-7]{12}$/;

// A refusal the page shows unchanged, with the cloud's status, code and answer when it had one.
export class CloudError extends Error {
  constructor(message, { status = 0, code = null, body = null } = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export const fail = (message, extra) => Promise.reject(new CloudError(message, extra));
export const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function readStored(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(storage, key, value) {
  try {
    if (storage) storage.setItem(key, value);
  } catch {
    // A storage that refuses (private mode): the value lasts for the page.
  }
}

export function sixDigits(value) {
  const digits = String(value ?? '').replace(/[#\s]/g, '');
  return /^\d{6}$/.test(digits) ? digits : null;
}

export const name = 'web';

export const CLOUD_REFRESH_MS = 60000;
export const BOOT_RETRY_MS = 5000;
export const SOCKET_RETRY_MIN_MS = 1000;
export const SOCKET_RETRY_MAX_MS = 30000;
export const POLL_VISIBLE_MS = 2000;
export const POLL_HIDDEN_MS = 8000;
export const TERMINAL_SIGN_OUTS = ['device_removed', 'recovered', 'account_deleted'];
const WATCH_SECONDS = REQUEST_SECONDS + 15;
const UNREACHABLE = 'Kestrove Cloud is unreachable. Check your connection.';
const LIST_NAMES = ['devices', 'computers', 'friends', 'invites', 'rooms'];

function appPath(pathname) {
  return pathname === '/app' || pathname.startsWith('/app/');
}

export function available() {
  if (typeof window === 'undefined') return false;
  return !window.__TALLOWFEN_IPC__ && appPath(window.location.pathname);
}

const GUEST_ID = /^[0-9a-f]{32}$/i;

function browserEnv() {
  const w = typeof window === 'undefined' ? {} : window;
  const doc = typeof document === 'undefined' ? null : document;
  let storage = null;
  try {
    storage = w.localStorage ?? null;
  } catch {
    storage = null;
  }
  const location = w.location || { origin: 'http://localhost', search: '', href: 'http://localhost/app' };
  return {
    fetch: w.fetch ? w.fetch.bind(w) : null,
    WebSocket: w.WebSocket,
    subtle: w.crypto?.subtle,
    keyStore: null,
    indexedDB: w.indexedDB ?? null,
    origin: location.origin,
    search: location.search,
    href: location.href,
    userAgent: w.navigator?.userAgent ?? '',
    storage,
    Notification: w.Notification,
    clipboard: (text) => w.navigator.clipboard.writeText(text),
    download: (file, text, type) => {
      const url = URL.createObjectURL(new Blob([text], { type }));
      const a = doc.createElement('a');
      a.href = url;
      a.download = file;
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    },
    open: (url) => w.open(url, '_blank', 'noopener'),
    openPending: () => {
      const tab = w.open('', '_blank');
      if (tab) tab.opener = null;
      return tab;
    },
    navigate: (path) => w.location.assign(path),
    replaceUrl: (url) => w.history.replaceState(w.history.state, '', url),
    hidden: () => Boolean(doc?.hidden),
    onVisibility: (handler) => doc?.addEventListener('visibilitychange', handler),
    dispatch: (type, detail) => w.dispatchEvent?.(new CustomEvent(type, { detail })),
    now: () => Math.floor(Date.now() / 1000),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    preferP256: false,
    timers: true,
  };
}

function loadPrefs(storage) {
  let stored = null;
  try {
    stored = JSON.parse(readStored(storage, PREFS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const { prefs, write } = migratePrefs(stored);
  if (write) writeStored(storage, PREFS_KEY, JSON.stringify(prefs));
  return prefs;
}

export function createWebTransport(overrides = {}) {
  const env = { ...browserEnv(), ...overrides };
  const keys = env.keyStore || (env.indexedDB ? indexedDbKeyStore(env.indexedDB) : memoryKeyStore());
  const handlers = [];
  const raw = {
    signedIn: null, account: null, cloud: 'connecting', version: 'web', webUrl: `${env.origin}/app`,
    features: null, computers: null, devices: [], rooms: null, friends: null, invites: [], engines: {},
    managedPick: readStored(env.storage, MANAGED_KEY), roomRequests: [], info: [], dismissed: new Set(),
    connect: null, prefs: loadPrefs(env.storage), hostingBusy: false,
    notificationPermission: env.Notification ? env.Notification.permission : 'unsupported',
    accountRev: 0, signedOut: null, linked: [],
  };
  let started = false;
  let emitQueued = false;
  let pendingLink = null;
  let infoCount = 0;
  let removed = null;
  let signedInAt = 0;
  let infoRead = null;
  let renewing = null;
  let bootDone = null;
  let bootResolve = null;
  let refreshTimer = null;
  let pollTimer = null;
  let socket = null;
  let socketDelay = SOCKET_RETRY_MIN_MS;
  let socketTimer = null;
  let pollsStarted = 0;
  let guestActions = 0;
  const rejected = new Set();
  const watch = new Map();
  const plans = new Map();
  let planCount = 0;

  bootDone = new Promise((resolve) => {
    bootResolve = resolve;
  });

  function emit() {
    if (emitQueued) return;
    emitQueued = true;
    queueMicrotask(() => {
      emitQueued = false;
      const now = env.now();
      raw.info = raw.info.filter((note) => now - note.at < INFO_SECONDS).slice(-8);
      const snapshot = composeSnapshot(raw, now);
      for (const handler of handlers) handler(snapshot);
    });
  }

  function note(text, tone = 'info') {
    infoCount += 1;
    raw.info = [...raw.info, { id: `i-${infoCount}`, text, tone, at: env.now() }].slice(-8);
    emit();
  }

  function setCloud(state) {
    if (raw.cloud === state) return;
    raw.cloud = state;
    emit();
  }

  // ---- cloud calls ----

  async function request(method, url, body, keepalive) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers['content-type'] = 'application/json';
    }
    if (keepalive) init.keepalive = true;
    let response;
    try {
      response = await env.fetch(url, init);
    } catch {
      setCloud('offline');
      throw new CloudError(UNREACHABLE, { status: 0, code: 'network' });
    }
    const text = await response.text();
    let json = null;
    if (text) {
      try {
        json = JSON.parse(text);
      } catch {
        json = null;
      }
    }
    return { status: response.status, text, json };
  }

  async function api(method, path, body, { auth = true, retry = true, confirm = null, keepalive = false } = {}) {
    let payload = body;
    if (confirm) payload = { ...(body || {}), proof: await proof(confirm) };
    const answer = await request(method, `${env.origin}/api/v1${path}`, payload, keepalive);
    const code = isObject(answer.json) ? answer.json.error ?? null : null;
    if (answer.status === 401 && auth && retry && raw.signedIn === true && (code === null || code === 'unauthorized')) {
      if (await renew()) return api(method, path, body, { auth, retry: false, confirm, keepalive });
    }
    if (answer.status < 200 || answer.status > 299) {
      const message = (isObject(answer.json) && answer.json.message) || answer.text || `Kestrove Cloud answered ${answer.status}.`;
      throw new CloudError(message, { status: answer.status, code, body: answer.json });
    }
    return answer.text ? answer.json : null;
  }

  function cloudInfo() {
    if (!infoRead) {
      infoRead = api('GET', '/info', undefined, { auth: false }).then((info) => {
        raw.features = Array.isArray(info?.features) ? info.features.map(String) : [];
        emit();
        return info || {};
      });
      infoRead.catch(() => {
        infoRead = null;
      });
    }
    return infoRead;
  }

  const hasFeature = (feature) => Array.isArray(raw.features) && raw.features.includes(feature);

  async function authority() {
    let url = env.origin;
    try {
      const info = await cloudInfo();
      if (typeof info.public_url === 'string' && info.public_url) url = info.public_url;
    } catch {
      // Unread info: the page's own origin is the cloud it talks to.
    }
    return authorityOf(url);
  }

  async function challenge() {
    const answer = await api('POST', '/session/challenge', {}, { auth: false });
    return answer.nonce;
  }

  async function proof(action) {
    const key = await keys.get();
    if (!key) throw new CloudError('This browser has no Kestrove key. Link it again with a code.');
    const nonce = await challenge();
    const signature = await signWith(env.subtle, key, confirmTranscript(action, nonce, await authority()));
    return { nonce, signature };
  }

  async function signIn({ create, link, recover } = {}) {
    let key = await keys.get();
    if (!key) {
      if (!create && !link && !recover) return null;
      key = await generateDeviceKey(env.subtle, { preferP256: env.preferP256 });
      // Stored before the cloud hears of it: an account is never made for a key this browser loses.
      await keys.put(key);
    }
    const nonce = await challenge();
    const signature = await signWith(env.subtle, key, sessionTranscript(nonce, await authority()));
    const body = {
      public_key: key.publicKey, nonce, signature, device_name: browserDeviceName(env.userAgent), cookie: true,
    };
    if (key.type === 'p256') body.key_type = 'p256';
    if (create) body.create = create;
    if (link) body.link = link;
    if (recover) body.recover = recover;
    let answer;
    try {
      answer = await api('POST', '/session', body, { auth: false });
    } catch (error) {
      if (error.status === 404 && error.code === 'unknown_device' && !create && !link && !recover) {
        removed = isObject(error.body?.removed) ? error.body.removed : { reason: null, at: null };
        return null;
      }
      throw error;
    }
    if (answer?.account) {
      removed = null;
      raw.signedOut = null;
      signedInAt = env.now();
      raw.account = answer.account;
      raw.signedIn = true;
      emit();
    }
    return answer;
  }

  function renew() {
    if (!renewing) {
      renewing = (async () => {
        const wasAccount = raw.account;
        const answer = await signIn().catch(() => undefined);
        if (answer === null && raw.signedIn === true) {
          await forget({ reason: removed?.reason || 'unknown', at: removed?.at ?? env.now(), account: wasAccount });
          return false;
        }
        return Boolean(answer?.account);
      })().finally(() => {
        renewing = null;
      });
    }
    return renewing;
  }

  function clearCache(notice) {
    closeSocket();
    raw.signedIn = false;
    raw.account = null;
    raw.computers = null;
    raw.friends = null;
    raw.rooms = null;
    raw.connect = null;
    raw.devices = [];
    raw.invites = [];
    raw.linked = [];
    raw.engines = {};
    raw.signedOut = notice ?? null;
    raw.accountRev += 1;
    emit();
  }

  async function forget(notice) {
    await keys.delete().catch(() => {});
    clearCache(notice);
  }

  // ---- boot, lists, events ----

  async function boot() {
    try {
      await cloudInfo();
      let account = null;
      try {
        account = await api('GET', '/me', undefined, { retry: false });
      } catch (error) {
        if (error.status !== 401) throw error;
        const answer = await signIn();
        account = answer?.account ?? null;
        if (!account && removed) raw.signedOut = { reason: removed.reason || 'unknown', at: removed.at ?? env.now(), account: null };
      }
      raw.account = account;
      raw.signedIn = Boolean(account);
      if (account) signedInAt = signedInAt || env.now();
      emit();
      bootResolve();
      if (account) afterSignIn();
      else setCloud('online');
    } catch {
      setCloud('offline');
      // Commands waiting for the boot answer now (not signed in) instead of hanging while it retries.
      bootResolve();
      if (env.timers) env.setTimeout(boot, BOOT_RETRY_MS);
    }
  }

  function afterSignIn() {
    openSocket();
    refreshCloud().catch(() => {}).then(() => pollEngines());
    schedulePoll();
    if (!refreshTimer && env.timers) {
      const tick = () => {
        if (raw.signedIn === true) refreshCloud().catch(() => {});
        refreshTimer = env.setTimeout(tick, CLOUD_REFRESH_MS);
      };
      refreshTimer = env.setTimeout(tick, CLOUD_REFRESH_MS);
    }
  }

  async function readList(listName) {
    if (listName === 'rooms') {
      try {
        return await api('GET', '/rooms');
      } catch (error) {
        if (error.status === 404) return null;
        throw error;
      }
    }
    const answer = await api('GET', `/${listName}`);
    if (listName === 'devices') return answer?.devices ?? [];
    if (listName === 'invites') return answer?.invites ?? [];
    return answer;
  }

  async function refreshCloud(...names) {
    const chosen = names.length ? names : LIST_NAMES;
    const account = raw.account?.id;
    const results = await Promise.allSettled(chosen.map(async (listName) => {
      const value = await readList(listName);
      if (raw.account?.id === account && raw.signedIn === true) raw[listName] = value;
    }));
    emit();
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) throw failed.reason;
  }

  function closeSocket() {
    if (socketTimer) env.clearTimeout(socketTimer);
    socketTimer = null;
    const old = socket;
    socket = null;
    if (old) {
      try {
        old.close();
      } catch {
        // Already closed.
      }
    }
  }

  function openSocket() {
    closeSocket();
    if (!env.WebSocket) return;
    setCloud('connecting');
    const ws = new env.WebSocket(`${env.origin.replace(/^http/, 'ws')}/api/v1/events`);
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      socketDelay = SOCKET_RETRY_MIN_MS;
      setCloud('online');
      refreshCloud().catch(() => {});
    };
    ws.onmessage = (message) => {
      if (socket !== ws) return;
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (isObject(event)) onEvent(event);
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      setCloud('connecting');
      if (raw.signedIn !== true) return;
      const delay = socketDelay;
      socketDelay = Math.min(socketDelay * 2, SOCKET_RETRY_MAX_MS);
      socketTimer = env.setTimeout(async () => {
        socketTimer = null;
        if (raw.signedIn !== true || socket) return;
        try {
          await api('GET', '/me');
          if (raw.signedIn === true && !socket) openSocket();
        } catch {
          if (raw.signedIn !== true) return;
          setCloud('offline');
          socketTimer = env.setTimeout(() => {
            socketTimer = null;
            if (raw.signedIn === true && !socket) openSocket();
          }, delay);
        }
      }, delay);
    };
  }

  function onEvent(event) {
    const refresh = (...names) => refreshCloud(...names).catch(() => {});
    switch (event.type) {
      case 'hello':
        if (isObject(event.account)) raw.account = event.account;
        raw.cloud = 'online';
        refresh('devices', 'computers');
        emit();
        break;
      case 'squad_changed':
      case 'squad_focus':
        env.dispatch('squad-event', event);
        break;
      case 'clip_changed':
      case 'clip_request':
        env.dispatch('clips-event', event);
        break;
      case 'friend_request':
      case 'friends_changed':
        refresh('friends', 'computers', 'rooms');
        break;
      case 'computers_changed':
        refresh('computers');
        env.dispatch('squad-event', event);
        break;
      case 'invite':
        refresh('invites');
        break;
      case 'rooms_changed':
        refresh('rooms');
        break;
      case 'connection_request': {
        const id = event.computer_id ?? event.computer?.id;
        if ((raw.computers?.mine || []).some((c) => c.id === id)) {
          watch.set(id, env.now() + WATCH_SECONDS);
          pollEngines();
        }
        break;
      }
      case 'room_request':
        if (isObject(event.room) && isObject(event.guest)) {
          raw.roomRequests = [...raw.roomRequests.filter((r) => r.guest.id !== event.guest.id),
            { room: event.room, guest: event.guest, at: env.now() }];
          emit();
        }
        break;
      case 'devices_changed':
        raw.accountRev += 1;
        refresh('devices');
        emit();
        break;
      case 'device_linked': {
        const device = event.device;
        const key = device?.key ?? device?.public_key;
        if (key) {
          raw.linked = [...raw.linked.filter((d) => d.key !== key), { key, name: device.name || 'Device', at: env.now() }];
          raw.accountRev += 1;
          refresh('devices');
          emit();
        }
        break;
      }
      case 'signed_out':
        if (TERMINAL_SIGN_OUTS.includes(event.reason) && raw.signedIn === true) {
          forget({ reason: event.reason, at: env.now(), account: raw.account });
        } else {
          renew();
        }
        break;
      default:
        break;
    }
  }

  // ---- managed computer and polling ----

  const mine = () => raw.computers?.mine || [];
  const managedId = () => pickManaged(mine(), raw.managedPick);
  const computerOf = (id) => mine().find((c) => c.id === id) || null;

  async function owner(computerId, method, path, body, retry = true) {
    const computer = computerOf(computerId);
    if (!computer || !computer.url) throw new CloudError(NOT_MINE, { status: 404, code: 'not_found' });
    const answer = await request(method, `${computer.url}_owner${path}`, body, false);
    const code = isObject(answer.json) ? answer.json.error ?? null : null;
    if (answer.status === 401 && code === 'unauthorized' && retry && env.now() - signedInAt > 60) {
      if (await renew()) return owner(computerId, method, path, body, false);
    }
    return { status: answer.status, body: answer.json, text: answer.text, code };
  }

  function ownerMessage(result) {
    if (isObject(result.body) && result.body.message) return result.body.message;
    if (isObject(result.body) && result.body.error) return result.body.error;
    if (result.status === 503) return 'That computer is offline.';
    if (result.text && result.text.length < 200) return result.text;
    return `The engine answered ${result.status}.`;
  }

  const ok = (status) => status >= 200 && status <= 299;

  async function pollOne(id) {
    const computer = computerOf(id);
    pollsStarted += 1;
    const startedNo = pollsStarted;
    let entry;
    if (!computer?.online) {
      entry = { ok: false, error: { status: 503, code: 'offline', message: '' }, at: env.now(), started: startedNo };
    } else {
      const rev = guestActions;
      const known = raw.engines[id]?.config ?? null;
      try {
        const [hosting, guests, config] = await Promise.all([
          owner(id, 'GET', '/api/tallowfen/hosting'),
          owner(id, 'GET', '/api/tallowfen/guests'),
          known ? null : owner(id, 'GET', '/api/config'),
        ]);
        let facts = known;
        let configAnswer = config;
        if (known && guests.body?.instance_id && raw.engines[id]?.guests?.instance_id
            && guests.body.instance_id !== raw.engines[id].guests.instance_id) {
          configAnswer = await owner(id, 'GET', '/api/config');
        }
        const bad = [hosting, guests, configAnswer].find((r) => r && !ok(r.status));
        if (bad) {
          entry = { ok: false, error: { status: bad.status, code: bad.code, message: ownerMessage(bad) }, at: env.now(), started: startedNo };
        } else {
          if (configAnswer) {
            const c = configAnswer.body || {};
            facts = { version: c.version ?? null, platform: c.platform ?? null, name: c.brindlow_name ?? null };
          }
          entry = { ok: true, hosting: hosting.body, guests: guests.body, config: facts, rev, at: env.now(), started: startedNo };
        }
      } catch (error) {
        entry = { ok: false, error: { status: error.status ?? 0, code: error.code ?? null, message: error.message }, at: env.now(), started: startedNo };
      }
    }
    const stored = raw.engines[id];
    if (stored && stored.started > startedNo) return;
    raw.engines = { ...raw.engines, [id]: entry };
    if (entry.ok) denyExpired(id, entry);
  }

  function denyExpired(id, entry) {
    const now = env.now();
    for (const guest of guestsSection(entry.guests)) {
      if (guest.state !== 'pending' || rejected.has(guest.id)) continue;
      if ((guest.since ?? now) + REQUEST_SECONDS >= now) continue;
      rejected.add(guest.id);
      owner(id, 'POST', `/api/tallowfen/guests/${guest.id}`, { action: 'deny' }).catch(() => {});
    }
  }

  async function pollEngines() {
    if (raw.signedIn !== true || !raw.computers) return;
    const now = env.now();
    const ids = new Set();
    const managed = managedId();
    if (managed) ids.add(managed);
    for (const [id, until] of [...watch]) {
      if (until <= now || !computerOf(id)) watch.delete(id);
      else ids.add(id);
    }
    const kept = {};
    for (const id of ids) if (raw.engines[id]) kept[id] = raw.engines[id];
    raw.engines = kept;
    await Promise.all([...ids].map((id) => pollOne(id)));
    emit();
  }

  function schedulePoll() {
    if (!env.timers) return;
    if (pollTimer) env.clearTimeout(pollTimer);
    pollTimer = env.setTimeout(() => {
      pollTimer = null;
      if (raw.signedIn === true) pollEngines().catch(() => {});
      schedulePoll();
    }, env.hidden() ? POLL_HIDDEN_MS : POLL_VISIBLE_MS);
  }

  // ---- guest decisions ----

  function findGuest(guestId) {
    const room = raw.roomRequests.find((r) => r.guest.id === guestId);
    if (room) return { room };
    for (const [computerId, entry] of Object.entries(raw.engines)) {
      if (!entry.ok) continue;
      const rawGuest = (entry.guests?.guests || []).find((g) => g.id === guestId);
      if (rawGuest) return { computerId, guest: guestsSection({ guests: [rawGuest] })[0] || null, rawGuest };
    }
    return null;
  }

  function defaultLevel(found) {
    const friendId = found.rawGuest?.cloud_id;
    const friend = friendId ? (raw.friends?.friends || []).find((f) => f.id === friendId) : null;
    if (!friend) return { ...VIEW_ONLY };
    const p = friend.permissions || {};
    return { gamepad: p.gamepad === true, keyboard: p.keyboard === true, mouse: p.mouse === true, keyboard_as_controller: p.keyboard_as_controller === true };
  }

  async function postGuest(computerId, guestId, body) {
    if (!GUEST_ID.test(String(guestId))) throw new CloudError('Unknown guest.');
    try {
      const result = await owner(computerId, 'POST', `/api/tallowfen/guests/${guestId}`, body);
      if (!ok(result.status)) throw new CloudError(ownerMessage(result), { status: result.status, code: result.code });
      return result;
    } finally {
      guestActions += 1;
    }
  }

  // Once a guest has input, everyone else with input on that computer drops to view only.
  async function oneInControl(computerId, keepId) {
    if (raw.prefs.one_controller === false) return [];
    const entry = raw.engines[computerId];
    if (!entry?.ok) return [];
    const demoted = [];
    for (const guest of guestsSection(entry.guests)) {
      if (guest.id === keepId || guest.state !== 'connected' || !hasControl(guest.permissions)) continue;
      await postGuest(computerId, guest.id, { action: 'set_permissions', permissions: { ...VIEW_ONLY } });
      demoted.push({ id: guest.id, name: guest.name || 'Guest', permissions: guest.permissions });
    }
    if (demoted.length) await pollOne(computerId);
    return demoted;
  }

  async function answerGuest(guestId, accept, given) {
    const found = findGuest(guestId);
    if (!found) throw new CloudError('That request is gone.');
    if (found.room) {
      await api('POST', `/rooms/${encodeURIComponent(found.room.room.id)}/guests/${encodeURIComponent(guestId)}/${accept ? 'admit' : 'reject'}`, {});
      raw.roomRequests = raw.roomRequests.filter((r) => r.guest.id !== guestId);
      emit();
      return null;
    }
    const permissions = isObject(given) ? { ...VIEW_ONLY, ...Object.fromEntries(Object.entries(given).filter(([, v]) => typeof v === 'boolean')) } : defaultLevel(found);
    await postGuest(found.computerId, guestId, accept ? { action: 'allow', permissions } : { action: 'deny' });
    rejected.add(guestId);
    await pollOne(found.computerId);
    const demoted = accept && hasControl(permissions) ? await oneInControl(found.computerId, guestId) : [];
    emit();
    return { demoted, rev: guestActions };
  }

  async function guestAction(guestId, body, { control = false, keep = false } = {}) {
    const found = findGuest(guestId);
    const computerId = found?.computerId ?? managedId();
    if (!computerId) throw new CloudError('That person isn’t connected any more.');
    await postGuest(computerId, guestId, body);
    await pollOne(computerId);
    let demoted = null;
    if (control) demoted = keep ? await oneInControl(computerId, guestId) : [];
    emit();
    return demoted ? { demoted, rev: guestActions } : { rev: guestActions };
  }

  async function applyOneInControl() {
    const demoted = [];
    let kept = null;
    for (const [computerId, entry] of Object.entries(raw.engines)) {
      if (!entry.ok) continue;
      const holders = guestsSection(entry.guests).filter((g) => g.state === 'connected' && hasControl(g.permissions));
      if (holders.length < 2) continue;
      if (!kept) kept = { id: holders[0].id, name: holders[0].name };
      demoted.push(...await oneInControl(computerId, holders[0].id));
    }
    return { demoted, kept, rev: guestActions };
  }

  // ---- joining ----

  function openViewer(computerId, url, title) {
    env.open(url);
    raw.connect = { computer_id: computerId, phase: 'playing', message: 'In the web viewer', viewer: { url, title } };
    emit();
  }

  function viewerUrl(base) {
    const params = viewerParams(raw.prefs.player);
    return `${base}${base.includes('#') ? '&' : '#'}${params}`;
  }

  async function connectTo(computerId) {
    if (String(computerId).startsWith('room:')) {
      const roomId = String(computerId).slice(5);
      const room = [...(raw.rooms?.friends || []), ...(raw.rooms?.mine || [])].find((r) => String(r.id) === roomId);
      if (!room?.url) throw new CloudError('That screen share has ended.');
      env.open(room.url);
      return null;
    }
    raw.connect = { computer_id: computerId, phase: 'connecting', message: 'Asking Kestrove Cloud…' };
    emit();
    try {
      const answer = await api('POST', `/computers/${encodeURIComponent(computerId)}/connect`, {});
      const title = computerOf(computerId)?.name
        ?? (raw.computers?.friends || []).find((c) => c.id === computerId)?.name ?? 'their computer';
      openViewer(computerId, viewerUrl(`${answer.url}view#t=${answer.ticket}`), title);
      return null;
    } catch (error) {
      raw.connect = { computer_id: computerId, phase: 'failed', message: error.message };
      emit();
      throw error;
    }
  }

  async function joinInvite(inviteId) {
    const invite = raw.invites.find((i) => i.id === inviteId) || {};
    let tab = null;
    try {
      if (invite.squad) {
        await api('POST', `/invites/${encodeURIComponent(inviteId)}/accept`, {});
        env.navigate(`/app/squad/${encodeURIComponent(invite.squad.id ?? invite.squad)}`);
      } else if (invite.room) {
        tab = env.openPending();
        const answer = await api('POST', `/invites/${encodeURIComponent(inviteId)}/accept`, {});
        const url = `${answer.url}#g=${answer.guest_token}`;
        if (tab) tab.location.href = url;
        else env.open(url);
      } else {
        const answer = await api('POST', `/invites/${encodeURIComponent(inviteId)}/accept`, {});
        const id = invite.computer?.id ?? 'invite';
        openViewer(id, viewerUrl(`${answer.url}view#t=${answer.ticket}`), invite.computer?.name ?? 'their computer');
      }
    } catch (error) {
      if (tab) tab.close();
      throw error;
    }
    raw.invites = raw.invites.filter((i) => i.id !== inviteId);
    emit();
    refreshCloud('invites').catch(() => {});
    return null;
  }

  async function joinById(text) {
    const id = sixDigits(String(text ?? '').replace(/\D/g, '').length === 6 ? String(text).replace(/\D/g, '') : '');
    if (!id) throw new CloudError('A Kestrove ID is 6 digits, like #482193.');
    await refreshCloud('friends', 'computers', 'rooms');
    const friend = (raw.friends?.friends || []).find((f) => String(f.id) === id);
    if (!friend) throw new CloudError(`#${id} isn’t your friend yet. Send a friend request first.`);
    const theirs = (raw.computers?.friends || []).filter((c) => (c.owner?.id ?? c.owner_id) === friend.id);
    const hosting = theirs.find((c) => c.online && c.hosting);
    if (hosting) return connectTo(hosting.id);
    const room = (raw.rooms?.friends || []).find((r) => (r.owner?.id ?? r.owner_id) === friend.id);
    if (room) return connectTo(`room:${room.id}`);
    const online = theirs.find((c) => c.online);
    if (online) throw new CloudError(`${online.name} isn’t hosting right now.`);
    throw new CloudError('Their computer is offline.');
  }

  function prepareLink(link) {
    let url;
    try {
      url = new URL(String(link ?? '').trim());
    } catch {
      throw new CloudError('That doesn’t look like a Kestrove link.');
    }
    if (url.protocol !== 'https:' && url.origin !== env.origin) throw new CloudError('Share links start with https://.');
    const found = url.origin === env.origin ? /^\/h\/([^/]+)\//.exec(url.pathname) : null;
    const slug = found ? decodeURIComponent(found[1]) : null;
    const computer = slug ? [...mine(), ...(raw.computers?.friends || [])].find((c) => c.slug === slug) : null;
    const host = slug ? (computer?.name ?? slug) : url.host;
    planCount += 1;
    const id = `plan-${planCount}`;
    plans.set(id, { url: url.href, host, slug });
    return { id, host, mode: 'public', pin_state: null, fingerprint: null };
  }

  function confirmLink(id) {
    const plan = plans.get(id);
    if (!plan) throw new CloudError('That link expired. Paste it again.');
    plans.delete(id);
    if (plan.slug) openViewer(null, viewerUrl(plan.url), plan.host);
    else env.open(plan.url);
    return null;
  }

  const COMMANDS = commandTable({
    raw, env, keys, plans, bootDone, emit, api, owner, ownerMessage, ok, hasFeature, cloudInfo, signIn, afterSignIn, refreshCloud, pollEngines, clearCache, forget, openSocket, closeSocket, connectTo, joinInvite, joinById, prepareLink, confirmLink, answerGuest, guestAction, applyOneInControl, postGuest, managedId, computerOf,
    takePendingLink: () => {
      const link = pendingLink;
      pendingLink = null;
      return link;
    },
  });

  function invoke(command, args) {
    const run = COMMANDS[command];
    if (!run) return Promise.reject(`Command ${command} not found`);
    // The page shows refusals unchanged: a plain sentence, never an Error object.
    return Promise.resolve().then(() => run(args || {})).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });
  }

  function start() {
    if (started) return;
    started = true;
    const href = String(env.href ?? '');
    const hash = href.indexOf('#');
    if (hash >= 0 && hash < href.length - 1) {
      // A pairing link's fragment never leaves this page: taken, then wiped from the address.
      pendingLink = href;
      env.replaceUrl(href.slice(0, hash));
    } else {
      const join = new URLSearchParams(env.search || '').get('join');
      if (join) pendingLink = join;
    }
    env.onVisibility?.(() => {
      if (!env.hidden() && raw.signedIn === true) {
        pollEngines().catch(() => {});
        schedulePoll();
      }
    });
    boot();
  }

  return {
    name: 'web', start, invoke, onUpdate: (handler) => handlers.push(handler), raw, note,
    pollEngines, onEvent, api, refreshCloud,
  };
}

let instance = null;

function shared() {
  if (!instance) {
    instance = createWebTransport();
    instance.start();
  }
  return instance;
}

export function invoke(command, args) {
  return shared().invoke(command, args);
}

export function onUpdate(handler) {
  shared().onUpdate(handler);
}
