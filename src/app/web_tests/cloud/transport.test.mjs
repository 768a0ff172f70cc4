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
