// The web transport against the fake cloud over real HTTP and a real events socket: session,
// renewal, proofs, events, polling, guest decisions and the command table. Signatures are
// checked by python3-cryptography over bytes the fake cloud builds itself.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeCloud } from './fake_cloud.mjs';
import { nodeTransport, until } from './node_env.mjs';

let cloud;
before(async () => {
  cloud = await startFakeCloud();
});
after(() => cloud.close());

const G = (c) => c.repeat(32);
const now = () => Math.floor(Date.now() / 1000);
const callsTo = (method, path) => cloud.calls.filter((c) => c.method === method && c.path === path);

// A new account signed in on a fresh browser, with one hosting computer of its own.
async function signedIn(name = 'Wren', { computer = true, env = {} } = {}) {
  const page = nodeTransport(cloud, env);
  page.transport.start();
  await until(() => page.last()?.identity.setup_done === false);
  const answer = await page.invoke('identity_set_name', { name: `  ${name} ` });
  assert.equal(answer.recovery_codes.length, 10);
  const id = page.transport.raw.account.id;
  let entry = null;
  if (computer) {
    entry = cloud.addComputer(id, { id: `pc-${id}`, name: `${name}’s desk` });
    await page.invoke('computers_reload');
  }
  return { page, id, entry };
}

test('creating an account signs the session transcript with a fresh key, and the socket brings the cloud online', async () => {
  const before = cloud.world.sessionSignatures.length;
  const { page, id } = await signedIn('Wren', { computer: false });
  assert.deepEqual(cloud.world.sessionSignatures.slice(before), [{ ok: true, type: 'ed25519' }]);
  assert.equal(cloud.world.accounts.get(id).name, 'Wren');
  await until(() => page.last()?.identity.cloud === 'online' && page.last().engine.state === 'not_installed');
  const snap = page.last();
  assert.deepEqual([snap.identity.setup_done, snap.identity.id, snap.identity.name, snap.engine.state], [true, id, 'Wren', 'not_installed']);
  assert.ok(snap.identity.features.includes('link_by_id'));
  // The key was stored before the cloud heard of it; a new page on this browser signs in with it.
  const again = nodeTransport(cloud, { keyStore: page.env.keyStore });
  again.transport.start();
  await until(() => again.last()?.identity.id === id);
  await assert.rejects(page.invoke('identity_set_name', { name: ' '.repeat(3) }), /^Names are 1–32 characters\.$/);
});

test('a preferred P-256 key signs in too', async () => {
  const page = nodeTransport(cloud, { preferP256: true });
  page.transport.start();
  await until(() => page.last()?.identity.setup_done === false);
  const before = cloud.world.sessionSignatures.length;
  await page.invoke('identity_set_name', { name: 'Pell' });
  assert.deepEqual(cloud.world.sessionSignatures.slice(before), [{ ok: true, type: 'p256' }]);
  assert.equal((await page.env.keyStore.get()).type, 'p256');
});

test('two calls that hit an ended session share one renewal; a step-up proof is made anew for the retry', async () => {
  const { page } = await signedIn('Juno');
  cloud.endSessions();
  const posts = () => callsTo('POST', '/session').length;
  const before = posts();
  const [list, overview] = await Promise.all([page.invoke('devices_list'), page.invoke('account_overview')]);
  assert.equal(posts() - before, 1);
  assert.equal(list.devices.length, 1);
  assert.equal(overview.devices[0].current, true);
  cloud.endSessions();
  const proofs = cloud.world.proofs.length;
  await page.invoke('sessions_revoke_others');
  assert.deepEqual(cloud.world.proofs.slice(proofs), [{ action: 'revoke-sessions', ok: true }]);
  const sent = callsTo('POST', '/sessions/revoke-others').slice(-2).map((c) => c.body.proof.nonce);
  assert.equal(sent.length, 2);
  assert.notEqual(sent[0], sent[1]);
});

test('a network failure says the cloud is unreachable and marks it offline; boot retries after 5 s', async () => {
  const page = nodeTransport(cloud);
  page.net.down = true;
  page.transport.start();
  await until(() => page.last()?.identity.cloud === 'offline');
  assert.ok(page.delays().includes(5000));
  await assert.rejects(page.invoke('devices_list'), /^You’re not signed in yet\.$/);
  await assert.rejects(page.invoke('recovery_sign_in', { account: '#1', code: 'x' }), /^Your Kestrove ID has 6 digits\.$/);
  page.net.down = false;
  await page.fire(5000);
  await until(() => page.last()?.identity.cloud === 'online');
  assert.equal(page.last().identity.setup_done, false);
  page.net.down = true;
  const { page: other } = await signedIn('Ostin', { computer: false });
  other.net.down = true;
  await assert.rejects(other.invoke('devices_list'), /^Kestrove Cloud is unreachable\. Check your connection\.$/);
  assert.equal(other.last().identity.cloud, 'offline');
});

test('a fragment becomes the pending link and leaves the address before the first request', async () => {
  const href = `${cloud.origin}/app#pair=secret-token`;
  const page = nodeTransport(cloud, { href });
  page.transport.start();
  assert.deepEqual(page.effects.replaced, [{ url: `${cloud.origin}/app`, fetchesBefore: 0 }]);
  assert.equal(await page.invoke('take_pending_link'), href);
  assert.equal(await page.invoke('take_pending_link'), null);
  assert.ok(!cloud.calls.some((c) => c.path.includes('secret-token')));
  const joined = nodeTransport(cloud, { search: '?join=https%3A%2F%2Fx.test%2Fh%2Fa' });
  joined.transport.start();
  assert.equal(await joined.invoke('take_pending_link'), 'https://x.test/h/a');
});

test('events: each one’s effect, and the socket’s back-off from 1 s doubling to 30 s', async () => {
  // No poll or refresh timers: the only timer left is the socket's.
  const { page, id } = await signedIn('Vale', { env: { timers: false } });
  await until(() => cloud.world.sockets.size && page.last()?.identity.cloud === 'online');
  const rev = page.last().identity.account_rev;
  cloud.push(id, { type: 'device_linked', device: { key: 'k-phone', name: '' } });
  cloud.push(id, { type: 'room_request', room: { id: 'r1', name: 'Board night' }, guest: { id: 'g1', name: 'Mira', account_id: '550120' } });
  cloud.push(id, { type: 'squad_focus', squad: 's1' });
  cloud.push(id, { type: 'clip_changed', id: 'abcdefghijkl' });
  cloud.push(id, { type: 'computers_changed' });
  await until(() => page.last()?.notifications.some((n) => n.id === 'rr-g1'));
  const snap = page.last();
  assert.ok(snap.identity.account_rev > rev);
  assert.deepEqual(snap.notifications.find((n) => n.id === 'dl-k-phone').device, { key: 'k-phone', name: 'Device' });
  assert.deepEqual(page.effects.events.map((e) => e.type), ['squad-event', 'clips-event', 'squad-event']);
  assert.equal(snap.notifications.find((n) => n.id === 'rr-g1').computer_name, 'Board night');
  // Unparsable messages are ignored; a revoked sign-out renews the session once.
  for (const ws of cloud.world.sockets) ws.send('not json');
  const posts = callsTo('POST', '/session').length;
  cloud.push(id, { type: 'signed_out', reason: 'revoked' });
  await until(() => callsTo('POST', '/session').length === posts + 1);
  assert.equal(page.last().identity.setup_done, true);

  cloud.world.refuseSockets = true;
  cloud.dropSockets();
  const seen = [];
  for (let i = 0; i < 7; i++) {
    await until(() => page.timers.length === 1);
    seen.push(page.timers[0].ms);
    await page.fire(page.timers[0].ms);
  }
  cloud.world.refuseSockets = false;
  assert.deepEqual(seen, [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
});

test('a terminal sign-out deletes the key and brings first run with its notice', async () => {
  const { page, id } = await signedIn('Rook', { computer: false });
  await until(() => cloud.world.sockets.size && page.last()?.identity.cloud === 'online');
  cloud.push(id, { type: 'signed_out', reason: 'device_removed' });
  await until(() => page.last()?.identity.setup_done === false);
  const snap = page.last();
  assert.deepEqual([snap.identity.signed_out.reason, snap.identity.signed_out.account.id, snap.identity.id], ['device_removed', id, null]);
  assert.equal(await page.env.keyStore.get(), null);
  await assert.rejects(page.invoke('devices_list'), /^You’re not signed in yet\.$/);
});

test('polling: a slower older poll never replaces a newer one; a pending guest over 30 s old is denied once', async () => {
  const { page, entry } = await signedIn('Moss');
  await until(() => page.last()?.engine.state === 'ready');
  assert.deepEqual([page.last().engine.version, page.last().engine.instance_id], ['1.4.0', 'proc-1']);
  let release;
  entry.engine.gate = new Promise((resolve) => {
    release = resolve;
  });
  const guestReads = () => cloud.calls.filter((c) => c.path === `/c/${entry.id}/_owner/api/tallowfen/guests`).length;
  const reads = guestReads();
  const older = page.transport.pollEngines();
  await until(() => guestReads() > reads);
  entry.engine.gate = null;
  entry.engine.guests = [{ id: G('1'), state: 'admitted', name: 'Newer', permissions: { gamepad: true } }];
  await page.transport.pollEngines();
  release();
  await older;
  await until(() => page.last()?.guests.length === 1);
  assert.equal(page.last().guests[0].name, 'Newer');

  entry.engine.guests.push({ id: G('2'), state: 'pending', name: 'Late', since: now() - 31 });
  for (let i = 0; i < 3; i++) await page.transport.pollEngines();
  await until(() => entry.engine.actions.length === 1);
  assert.deepEqual(entry.engine.actions, [{ guest: G('2'), action: 'deny' }]);
});

test('a connection request event watches another of my computers; its guests notify with its name', async () => {
  const { page, id } = await signedIn('Tarn');
  const attic = cloud.addComputer(id, { id: `attic-${id}`, name: 'Attic' });
  attic.engine.guests = [{ id: G('3'), state: 'pending', name: 'Ivo', since: now() }];
  await page.invoke('computers_reload');
  await until(() => cloud.world.sockets.size && page.last()?.identity.cloud === 'online');
  cloud.push(id, { type: 'connection_request', computer_id: attic.id });
  await until(() => page.last()?.notifications.some((n) => n.id === `cr-${G('3')}`));
  const note = page.last().notifications.find((n) => n.id === `cr-${G('3')}`);
  assert.deepEqual([note.computer_id, note.computer_name], [attic.id, 'Attic']);
});

test('guest decisions: a friend’s default level, one in control with demoted, and room requests through the cloud', async () => {
  const { page, id, entry } = await signedIn('Quill');
  const friendId = '731004';
  cloud.addFriend(id, { id: friendId, name: 'Ostin', online: true, permissions: { gamepad: true } });
  entry.engine.guests = [
    { id: G('a'), state: 'admitted', name: 'Holder', permissions: { gamepad: false, keyboard: true, mouse: true, keyboard_as_controller: false } },
    { id: G('b'), state: 'pending', name: 'Ostin', cloud_id: friendId, since: now() },
  ];
  await page.invoke('computers_reload');
  await page.transport.refreshCloud('friends');
  await until(() => page.last()?.guests.length === 2);
  const answer = await page.invoke('guest_answer', { guestId: G('b'), accept: true });
  assert.deepEqual(answer.demoted, [{ id: G('a'), name: 'Holder', permissions: { gamepad: false, keyboard: true, mouse: true, keyboard_as_controller: false } }]);
  assert.deepEqual(entry.engine.actions.map((a) => [a.guest, a.action, a.permissions]), [
    [G('b'), 'allow', { gamepad: true, keyboard: false, mouse: false, keyboard_as_controller: false }],
    [G('a'), 'set_permissions', { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false }],
  ]);
  assert.equal(answer.rev, 2);
  await assert.rejects(page.invoke('guest_answer', { guestId: G('f'), accept: true }), /^That request is gone\.$/);
  await assert.rejects(page.invoke('guest_kick', { guestId: 'nothex' }), /^Unknown guest\.$/);
  await assert.rejects(page.invoke('guest_set_coach', { guestId: G('a') }), /^Nothing to change\.$/);

  // Turning one in control on keeps the first holder and drops the others.
  await page.invoke('prefs_set', { prefs: { one_controller: false } });
  entry.engine.guests.find((g) => g.id === G('a')).permissions = { gamepad: true };
  await page.transport.pollEngines();
  const on = await page.invoke('prefs_set', { prefs: { one_controller: true } });
  assert.deepEqual(on.kept, { id: G('a'), name: 'Holder' });
  assert.deepEqual(on.demoted.map((d) => [d.id, d.permissions.gamepad]), [[G('b'), true]]);

  await until(() => cloud.world.sockets.size);
  cloud.push(id, { type: 'room_request', room: { id: 'r7', name: 'Den room' }, guest: { id: 'rg1', name: 'Mira' } });
  await until(() => page.last()?.notifications.some((n) => n.id === 'rr-rg1'));
  assert.equal(await page.invoke('guest_answer', { guestId: 'rg1', accept: false }), null);
  assert.equal(callsTo('POST', '/rooms/r7/guests/rg1/reject').length, 1);
  await until(() => !page.last().notifications.some((n) => n.id === 'rr-rg1'));
});

test('engine_call: method and path checks send nothing; the managed preconditions; a non-GET polls', async () => {
  const fresh = nodeTransport(cloud);
  fresh.transport.start();
  await until(() => fresh.last()?.identity.setup_done === false);
  await assert.rejects(fresh.invoke('engine_call', { method: 'GET', path: '/api/config' }), /^You’re not signed in yet\.$/);
  const { page: bare } = await signedIn('Lark', { computer: false });
  await assert.rejects(bare.invoke('hosting_set', { enabled: true }), /^None of your computers runs Kestrove yet\.$/);

  const { page, entry } = await signedIn('Sorrel');
  const count = cloud.calls.length;
  for (const [method, path] of [['GET', '/api/../secret'], ['PUT', '/api/config'], ['GET', 'api/config'], ['GET', '/other'],
    ['POST', '/api/%2e%2e/%2E%2E/%2e%2e/%2e%2e/api/v1/session/logout'], ['GET', '/api/.%2e/x'], ['GET', '/api\\..\\x']]) {
    await assert.rejects(page.invoke('engine_call', { method, path }), /^Kestrove isn’t running\.$/, `${method} ${path}`);
  }
  assert.equal(cloud.calls.length, count);
  assert.deepEqual(await page.invoke('engine_call', { method: 'GET', path: '/api/config' }), { status: 200, body: entry.engine.config });
  const reads = cloud.calls.filter((c) => c.path.endsWith('/_owner/api/tallowfen/hosting')).length;
  const posted = await page.invoke('engine_call', { method: 'POST', path: '/api/tallowfen/hosting', body: { enabled: false } });
  assert.equal(posted.status, 200);
  await until(() => cloud.calls.filter((c) => c.path.endsWith('/_owner/api/tallowfen/hosting') && c.method === 'GET').length > reads);
  entry.online = false;
  await page.invoke('computers_reload');
  await assert.rejects(page.invoke('share_copy_link'), /^Sorrel’s desk is offline\.$/);
  assert.equal(page.last().engine.state, 'offline');
});

test('command table: fixed refusals, argument checks and what each row sends', async () => {
  const { page, id, entry } = await signedIn('Fenn');
  const refusals = [
    ['host_fix', {}, 'Fix this on the computer itself: open the Kestrove app there.'],
    ['host_open', {}, 'The engine’s own pages open in the Kestrove app on that computer.'],
    ['connect_set_view', { view: 'fill' }, 'Fit and Fill are in the viewer’s own menu.'],
    ['connect_marks', { action: 'draw' }, 'Marks are in the viewer’s own toolbar.'],
    ['connect_set_picture', {}, 'Resolution, frame rate and goal are in the viewer’s own Quality menu.'],
    ['open_url', { url: 'http://plain.test/' }, 'Only https links open from here.'],
    ['prefs_set', { prefs: { theme: 'neon' } }, 'Unknown theme.'],
    ['prefs_set', { prefs: { player: { rate: '0' } } }, 'Frame rate must be Auto, Source or a whole number from 1 to 65534.'],
    ['prefs_set', { prefs: { player: { pictures: { x: { rate: 'fast' } } } } }, 'Frame rate must be Auto, Source or a whole number from 1 to 65534.'],
    ['join_id', { id: '12345' }, 'A Kestrove ID is 6 digits, like #482193.'],
    ['join_id', { id: '#550120' }, '#550120 isn’t your friend yet. Send a friend request first.'],
    ['join_prepare', { link: 'not a link' }, 'That doesn’t look like a Kestrove link.'],
    ['join_prepare', { link: 'http://elsewhere.test/h/x/' }, 'Share links start with https://.'],
    ['join_confirm', { id: 'plan-99' }, 'That link expired. Paste it again.'],
    ['web_manage', { computerId: 'someone-else' }, 'That computer isn’t on your account.'],
    ['web_notifications', {}, 'This browser can’t show notifications.'],
    ['squad_call', { operation: 'dance' }, 'Unknown squad operation'],
    ['clips_call', { operation: 'get', id: 'BAD' }, 'Invalid clip identifier'],
    ['clips_call', { operation: 'list', role: 'all' }, 'Unknown clip list'],
    ['clips_call', { operation: 'remove_part', id: 'abcdefghijk2', part: 5 }, 'Which view?'],
    ['clips_call', { operation: 'burn' }, 'Unknown clips operation'],
    ['device_link_answer', { id: 'bad id!', approve: true }, 'That device stopped waiting.'],
    ['identity_link_wait', { id: 'ABC' }, 'That request is gone. Ask for a new code.'],
    ['identity_link_device', { account: '12', code: '123456' }, 'Your Kestrove ID has 6 digits.'],
    ['identity_link_device', { account: '123456', code: '12' }, 'The link code is 6 digits.'],
    ['identity_link_device', { account: '123456', code: '123456', replaceAccount: null }, 'Review and confirm switching this device’s account first.'],
    ['watch_always', { friendId: '999999' }, 'This person is not a friend'],
    ['no_such_command', {}, 'Command no_such_command not found'],
  ];
  const before = cloud.calls.length;
  for (const [command, args, message] of refusals) {
    await assert.rejects(page.invoke(command, args), (error) => error === message, command);
  }
  // Refused arguments never reach the cloud (list reads go on meanwhile).
  assert.deepEqual(cloud.calls.slice(before).filter((c) => c.method !== 'GET'), []);

  const sent = async (command, args) => {
    const from = cloud.calls.length;
    const answer = await page.invoke(command, args).catch((e) => { throw new Error(`${command}: ${e}`); });
    return { answer, calls: cloud.calls.slice(from).map((c) => `${c.method} ${c.path}`) };
  };
  const byId = await sent('friend_request_send', { query: '#550120' });
  assert.deepEqual([byId.answer.to.id, cloud.calls.find((c) => c.path === '/friends/requests' && c.body.to === '550120') != null], ['550120', true]);
  const byName = await sent('friend_request_send', { query: 'Juno' });
  assert.ok(cloud.calls.some((c) => c.path === '/friends/requests' && c.body.to === 'Juno'));
  assert.equal(byName.answer.to.name, 'Juno');
  assert.ok((await sent('squad_call', { operation: 'leave', id: 's1' })).calls.includes('DELETE /squads/s1/me'));
  assert.equal(cloud.calls.find((c) => c.path === '/squads/s1/me').keepalive, '1');
  assert.ok((await sent('squad_call', { operation: 'ticket', id: entry.id, body: { squad: 's1' } })).calls.includes(`POST /computers/${entry.id}/connect`));
  assert.deepEqual(cloud.calls.findLast((c) => c.path === `/computers/${entry.id}/connect`).body, { intent: 'watch', squad: 's1' });
  assert.ok((await sent('clips_call', { operation: 'list' })).calls.includes('GET /clips?role=created'));
  assert.ok((await sent('clips_call', { operation: 'remove_part', id: 'abcdefghijk2', part: 4 })).calls.includes('DELETE /clips/abcdefghijk2/parts/4'));
  assert.equal((await sent('squad_call', { operation: 'bootstrap' })).answer.identity.id, id);

  const code = await page.invoke('link_device_code');
  assert.match(code.code, /^\d{3} \d{3}$/);
  assert.deepEqual(cloud.world.proofs.at(-1), { action: 'link-device', ok: true });
  assert.equal(cloud.world.accounts.get(id).requireConfirm, true);

  const saved = await page.invoke('recovery_codes_save', { codes: ['aaaa-bbbb', 'cccc-dddd'] });
  assert.deepEqual(saved, { file: `kestrove-recovery-codes-${id}.txt`, path: null });
  assert.equal(page.effects.downloads.at(-1).text,
    `Kestrove recovery codes for #${id}\nEach code works once. Keep them somewhere safe.\n\naaaa-bbbb\ncccc-dddd\n`);
  const exported = await page.invoke('account_export');
  assert.equal(exported.file, `kestrove-account-${id}.json`);
  assert.deepEqual(JSON.parse(page.effects.downloads.at(-1).text).account.id, id);
  assert.match(page.effects.downloads.at(-1).text, /\n {2}"account"/);

  await page.invoke('identity_copy_id');
  assert.equal(page.effects.clipboard.at(-1), `#${id}`);
  assert.deepEqual(await page.invoke('share_copy_link'), { link: entry.engine.inviteLink });
  await page.invoke('hosting_set', { enabled: false });
  assert.equal(entry.engine.hosting.enabled, false);
  assert.deepEqual(cloud.calls.filter((c) => c.path === `/computers/${entry.id}/presence`).at(-1).body, { hosting: false, game: null });
  assert.equal(page.last().hosting.busy, false);

  // Joining: my own computer in the viewer with the fragment parameters.
  await page.invoke('computer_connect', { computerId: entry.id });
  assert.equal(page.effects.opened.at(-1), `${cloud.origin}/c/${entry.id}/view#t=tk-1&goal=balanced&codec=auto&view=fit`);
  assert.deepEqual(page.last().connect.viewer.title, 'Fenn’s desk');
  await page.invoke('connect_dismiss');
  assert.equal(page.last().connect, null);
  const plan = await page.invoke('join_prepare', { link: `${cloud.origin}/h/den/abc#k=1` });
  assert.deepEqual(plan, { id: plan.id, host: 'den', mode: 'public', pin_state: null, fingerprint: null });
  await page.invoke('join_confirm', { id: plan.id });
  assert.equal(page.effects.opened.at(-1), `${cloud.origin}/h/den/abc#k=1&goal=balanced&codec=auto&view=fit`);
  const other = await page.invoke('join_prepare', { link: 'https://other.test/watch' });
  assert.equal(other.host, 'other.test');
  await page.invoke('join_confirm', { id: other.id });
  assert.equal(page.effects.opened.at(-1), 'https://other.test/watch');

  // Invites: a room invite points the pre-opened tab at its guest link; a squad invite navigates.
  cloud.world.invites.set(id, [
    { id: 'iv-room', from: { id: '1', name: 'A' }, room: { id: 'r5', name: 'Den room' } },
    { id: 'iv-squad', from: { id: '1', name: 'A' }, squad: { id: 'sq9' } },
  ]);
  await page.transport.refreshCloud('invites');
  await page.invoke('invite_join', { inviteId: 'iv-room' });
  assert.equal(page.effects.pendingTabs.at(-1).location.href, `${cloud.origin}/r/r5#g=gt-1`);
  await page.invoke('invite_join', { inviteId: 'iv-squad' });
  assert.deepEqual(page.effects.navigated.at(-1), '/app/squad/sq9');
  cloud.world.invites.set(id, [{ id: 'iv-gone', room: { id: 'r6' } }]);
  await page.transport.refreshCloud('invites');
  cloud.world.invites.set(id, []);
  await assert.rejects(page.invoke('invite_join', { inviteId: 'iv-gone' }), (e) => e === 'That invite has expired.');
  assert.equal(page.effects.pendingTabs.at(-1).closed, true);

  await page.invoke('web_sign_out');
  assert.equal(page.last().identity.setup_done, false);
  assert.equal(page.last().identity.signed_out, null);
  assert.equal(await page.env.keyStore.get(), null);
});

test('linking a second browser: the link request waits with words both sides compute alike, then signs in', async () => {
  const { page: first, id } = await signedIn('Brae', { computer: false });
  const { code } = await first.invoke('link_device_code');
  const second = nodeTransport(cloud);
  second.transport.start();
  await until(() => second.last()?.identity.setup_done === false);
  const waiting = await second.invoke('identity_link_device', { account: `#${id}`, code: code.replace(' ', ''), replaceAccount: null });
  const request = cloud.world.linkRequests.get(waiting.link_request.id);
  const { linkWords } = await import('../../web/transport/web-keys.js');
  const { webcrypto } = await import('node:crypto');
  const canonical = request.type === 'p256' ? `p256:${request.key}` : request.key;
  assert.deepEqual(waiting.link_request.words, await linkWords(webcrypto.subtle, code.replace(' ', ''), canonical, waiting.link_request.id));
  assert.deepEqual(await second.invoke('identity_link_wait', { id: waiting.link_request.id }), { state: 'waiting' });
  request.state = 'approved';
  assert.deepEqual(await second.invoke('identity_link_wait', { id: waiting.link_request.id }), { state: 'approved' });
  await until(() => second.last()?.identity.id === id);
});

test('poll cadence: 2 s while visible, 8 s while hidden; becoming visible polls at once', async () => {
  const view = { hidden: false, handler: null };
  const { page, entry } = await signedIn('Wick', {
    env: { hidden: () => view.hidden, onVisibility: (handler) => { view.handler = handler; } },
  });
  assert.ok(page.delays().includes(2000));
  view.hidden = true;
  await page.fire(2000);
  assert.ok(page.delays().includes(8000));
  assert.ok(!page.delays().includes(2000));
  const reads = () => cloud.calls.filter((c) => c.path === `/c/${entry.id}/_owner/api/tallowfen/guests`).length;
  const before = reads();
  view.hidden = false;
  view.handler();
  await until(() => reads() > before);
  assert.ok(page.delays().includes(2000));
  assert.ok(!page.delays().includes(8000));
});

test('a key the cloud removed while the page was closed boots to first run with the reason', async () => {
  const { page, id } = await signedIn('Ash', { computer: false });
  const key = (await page.env.keyStore.get()).publicKey;
  cloud.world.keys.delete(key);
  cloud.world.removed.set(key, { reason: 'device_removed', at: 1234 });
  const later = nodeTransport(cloud, { keyStore: page.env.keyStore });
  later.transport.start();
  await until(() => later.last()?.identity.setup_done === false);
  assert.deepEqual(later.last().identity.signed_out, { reason: 'device_removed', at: 1234, account: null });
  // A page still signed in finds its key unknown on renewal and forgets the account.
  cloud.endSessions();
  await assert.rejects(page.invoke('devices_list'), /Sign in first\./);
  await until(() => page.last()?.identity.setup_done === false);
  assert.deepEqual([page.last().identity.signed_out.reason, page.last().identity.signed_out.account.id], ['device_removed', id]);
});

test('switching this browser to another account needs the current one named and a signed switch', async () => {
  const { page: owner, id: target } = await signedIn('Hale', { computer: false });
  const { code } = await owner.invoke('link_device_code');
  cloud.world.accounts.get(target).requireConfirm = false;
  const { page, id: current } = await signedIn('Kite', { computer: false });
  const digits = code.replace(' ', '');
  await assert.rejects(page.invoke('identity_link_device', { account: target, code: digits, replaceAccount: null }),
    /^Review and confirm switching this device’s account first\.$/);
  const proofs = cloud.world.proofs.length;
  assert.equal(await page.invoke('identity_link_device', { account: `#${target}`, code: digits, replaceAccount: `#${current}` }), null);
  assert.deepEqual(cloud.world.proofs.slice(proofs), [{ action: `switch-device:${current}:${target}`, ok: true }]);
  await until(() => page.last()?.identity.id === target);
});

test('list events refresh their lists; only the socket in use counts', async () => {
  const { page, id } = await signedIn('Dune', { computer: false, env: { timers: false } });
  await until(() => cloud.world.sockets.size && page.last()?.identity.cloud === 'online');
  const from = cloud.calls.length;
  cloud.push(id, { type: 'friend_request' });
  await until(() => ['/friends', '/computers', '/rooms'].every((p) => cloud.calls.slice(from).some((c) => c.path === p)));
  const rev = page.last().identity.account_rev;
  cloud.push(id, { type: 'devices_changed' });
  await until(() => page.last().identity.account_rev === rev + 1);

  const old = page.sockets.at(-1);
  cloud.dropSockets();
  await until(() => page.timers.length === 1);
  await page.fire(page.timers[0].ms);
  await until(() => page.sockets.length > 1 && page.last().identity.cloud === 'online');
  old.onmessage({ data: JSON.stringify({ type: 'devices_changed' }) });
  old.onclose();
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(page.last().identity.account_rev, rev + 1);
  assert.equal(page.last().identity.cloud, 'online');
  assert.equal(page.timers.length, 0);
});
