// The web transport's command table: every command the page invokes, over the transport's
// session, owner path, guest decisions and joining (web.js), which hands them in as `ctx`.

import { accountOverview, composeSnapshot, defaultWebPrefs, guestsSection, hasControl, recoveryAnswer, VIEW_ONLY } from './web-compose.js';
import { canonicalKey, linkWords } from './web-keys.js';
import { validRate } from '../quality-rate.js';
import {
  CloudError, CLIP_ID, DEVICE_REQUEST_ID, fail, isObject, LINK_REQUEST_ID, MANAGED_KEY, NOT_MINE, NOT_SIGNED_IN, PREFS_KEY,
  sixDigits, writeStored,
} from './web-shared.js';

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
