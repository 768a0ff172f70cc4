// The web app in headless Chromium at the fake cloud's /app: the page picks the web transport,
// proves itself with a real WebCrypto device key kept in IndexedDB (checked by
// python3-cryptography in the fake cloud), and runs commands against the cloud and the owner path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Page, startBrowser, startServer } from '../harness/harness.mjs';
import { startFakeCloud } from '../cloud/fake_cloud.mjs';

let server;
let cloud;
let browser;
before(async () => {
  server = await startServer();
  cloud = await startFakeCloud({ upstream: server.origin });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await cloud?.close();
  await server?.close();
});

async function open(path) {
  const { targetId } = await browser.cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const page = new Page(browser.cdp, sessionId, targetId, cloud.origin);
  await Promise.all([page.send('Page.enable'), page.send('Runtime.enable'), page.send('Log.enable')]);
  await page.navigate(path);
  return page;
}

const IPC = `import('/app/shell/ipc.js')`;
const invoke = (page, command, args = {}) => page.eval(
  `${IPC}.then((m) => m.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})).then((v) => ({ ok: v }), (e) => ({ error: String(e) }))`);
const STORED_KEY = `new Promise((resolve, reject) => {
  const req = indexedDB.open('tallowfen', 1);
  req.onsuccess = () => {
    const get = req.result.transaction('keys').objectStore('keys').get('device');
    get.onsuccess = () => resolve(get.result && { type: get.result.type, publicKey: get.result.publicKey,
      isKey: get.result.privateKey instanceof CryptoKey, extractable: get.result.privateKey.extractable,
      algorithm: get.result.privateKey.algorithm.name });
    get.onerror = () => reject(get.error);
  };
  req.onerror = () => reject(req.error);
})`;

test('first run, an account made with an Ed25519 key kept in IndexedDB, and the key signing in again', async () => {
  const page = await open('/app/');
  const first = await invoke(page, 'shell_state');
  assert.equal(first.ok.client.kind, 'web');
  await page.waitFor(`${IPC}.then((m) => m.invoke('shell_state')).then((s) => s.identity.setup_done === false)`, { timeout: 15000 });
  const made = await invoke(page, 'identity_set_name', { name: 'Wren' });
  assert.equal(made.ok.recovery_codes.length, 10);
  assert.deepEqual(cloud.world.sessionSignatures.at(-1), { ok: true, type: 'ed25519' });
  const stored = await page.eval(STORED_KEY);
  assert.deepEqual({ ...stored, publicKey: undefined }, { type: 'ed25519', publicKey: undefined, isKey: true, extractable: false, algorithm: 'Ed25519' });
  const id = (await invoke(page, 'shell_state')).ok.identity.id;
  assert.ok(cloud.world.accounts.get(id).devices.has(stored.publicKey));

  // Without the session cookie, a reload signs in with the stored key.
  await page.send('Network.clearBrowserCookies');
  const posts = cloud.calls.filter((c) => c.path === '/session').length;
  await page.navigate('/app/');
  await page.waitFor(`${IPC}.then((m) => m.invoke('shell_state')).then((s) => s.identity.id === ${JSON.stringify(id)})`, { timeout: 15000 });
  assert.equal(cloud.calls.filter((c) => c.path === '/session').length, posts + 1);
  assert.deepEqual(cloud.world.sessionSignatures.at(-1), { ok: true, type: 'ed25519' });
  // The first /me before the key signs in is an expected 401 in the console.
  assert.deepEqual((await page.problems()).filter((p) => !/status of 401/.test(p)), []);
  await page.close();
});

test('P-256 when preferred, and a memory key store without IndexedDB', async () => {
  const page = await open('/app/');
  const stored = await page.eval(STORED_KEY);
  await page.send('Network.clearBrowserCookies');
  const signatures = cloud.world.sessionSignatures.length;
  const result = await page.eval(`(async () => {
    const { createWebTransport } = await import('/app/transport/web.js');
    const t = createWebTransport({ preferP256: true, indexedDB: null, timers: false, WebSocket: null });
    t.start();
    await t.invoke('shell_state');
    const made = await t.invoke('identity_set_name', { name: 'Pell' });
    return { codes: made.recovery_codes.length, id: t.raw.account.id };
  })()`);
  assert.equal(result.codes, 10);
  // (The page's own transport may renew its Ed25519 session meanwhile.)
  assert.deepEqual(cloud.world.sessionSignatures.slice(signatures).filter((s) => s.type === 'p256'), [{ ok: true, type: 'p256' }]);
  const device = [...cloud.world.accounts.get(result.id).devices.values()][0];
  assert.equal(device.type, 'p256');
  assert.equal(Buffer.from(device.public_key, 'base64url').length, 65);
  // The IndexedDB record is the first account's, untouched.
  assert.deepEqual(await page.eval(STORED_KEY), stored);
  await page.close();
});

test('commands in the page: engine_call refusals send nothing, downloads, proofs and the room invite’s pre-opened tab', async () => {
  // No session cookie: the page signs in with the first account's stored key.
  await browser.cdp.send('Storage.clearCookies');
  const page = await open('/app/');
  await page.waitFor(`${IPC}.then((m) => m.invoke('shell_state')).then((s) => s.identity.setup_done === true && s.identity.cloud === 'online')`, { timeout: 15000 });
  const id = (await invoke(page, 'shell_state')).ok.identity.id;
  assert.equal(cloud.world.keys.get((await page.eval(STORED_KEY)).publicKey).account, id);
  const computer = cloud.addComputer(id, { id: `pc-${id}`, name: 'Den' });
  assert.equal((await invoke(page, 'computers_reload')).ok, null);
  await page.waitFor(`${IPC}.then((m) => m.invoke('shell_state')).then((s) => s.engine.state === 'ready')`, { timeout: 15000 });

  const count = cloud.calls.length;
  assert.deepEqual(await invoke(page, 'engine_call', { method: 'GET', path: '/api/tallowfen/../config' }), { error: 'Kestrove isn’t running.' });
  assert.equal(cloud.calls.filter((c) => c.path.includes('..') || c.path.includes('/config')).length,
    cloud.calls.slice(0, count).filter((c) => c.path.includes('..') || c.path.includes('/config')).length);
  const config = await invoke(page, 'engine_call', { method: 'GET', path: '/api/config' });
  assert.deepEqual(config.ok, { status: 200, body: computer.engine.config });

  // Downloads go through a link's click; the page records what it would save.
  await page.eval(`window.__saved = []; const blobs = new Map(); const make = URL.createObjectURL;
  URL.createObjectURL = (blob) => { const url = make(blob); blobs.set(url, blob); return url; };
  HTMLAnchorElement.prototype.click = function () {
    const name = this.download; blobs.get(this.href).text().then((text) => window.__saved.push({ name, text }));
  }; true`);
  await invoke(page, 'recovery_codes_save', { codes: ['aaaa-1111'] });
  await invoke(page, 'account_export');
  const saved = await page.waitFor('window.__saved.length === 2 && window.__saved');
  const byName = Object.fromEntries(saved.map((s) => [s.name, s.text]));
  assert.equal(byName[`kestrove-recovery-codes-${id}.txt`], `Kestrove recovery codes for #${id}\nEach code works once. Keep them somewhere safe.\n\naaaa-1111\n`);
  assert.equal(JSON.parse(byName[`kestrove-account-${id}.json`]).account.id, id);

  const proofs = cloud.world.proofs.length;
  const fresh = await invoke(page, 'recovery_codes_new');
  assert.equal(fresh.ok.codes.length, 10);
  assert.deepEqual(cloud.world.proofs.slice(proofs), [{ action: 'recovery-codes', ok: true }]);

  cloud.world.invites.set(id, [{ id: 'iv-room', from: { id: '1', name: 'A' }, room: { id: 'r5', name: 'Den room' } }]);
  cloud.push(id, { type: 'invite' });
  await page.waitFor(`${IPC}.then((m) => m.invoke('shell_state')).then((s) => s.notifications.some((n) => n.id === 'inv-iv-room'))`, { timeout: 15000 });
  const joined = await invoke(page, 'invite_join', { inviteId: 'iv-room' });
  assert.deepEqual(joined, { ok: null });
  const want = `${cloud.origin}/r/r5#g=gt-1`;
  const deadline = Date.now() + 10000;
  let targets;
  do {
    targets = (await browser.cdp.send('Target.getTargets')).targetInfos.map((t) => t.url);
    if (targets.includes(want)) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  } while (Date.now() < deadline);
  assert.ok(targets.includes(want), targets.join(' '));

  // Joining a friend by ID and a pasted desktop-host link both open the in-page viewer's tab.
  cloud.world.accounts.set('731004', { id: '731004', name: 'Ostin', devices: new Map(), recovery: [] });
  cloud.addFriend(id, { id: '731004', name: 'Ostin', online: true, permissions: {} });
  const rig = cloud.addComputer('731004', { id: 'rig-731004', name: 'Ostin’s rig' });
  assert.deepEqual(await invoke(page, 'join_id', { id: '55' }), { error: 'A Kestrove ID is 6 digits, like #482193.' });
  assert.deepEqual(await invoke(page, 'join_id', { id: '#731004' }), { ok: null });
  const plan = await invoke(page, 'join_prepare', { link: `${cloud.origin}/h/den/abc` });
  assert.equal(plan.ok.host, 'den');
  assert.deepEqual(await invoke(page, 'join_confirm', { id: plan.ok.id }), { ok: null });
  const viewers = [`${cloud.origin}/c/${rig.id}/view#t=tk-1&goal=balanced&codec=auto&view=fit`,
    `${cloud.origin}/h/den/abc#goal=balanced&codec=auto&view=fit`];
  const until = Date.now() + 10000;
  do {
    targets = (await browser.cdp.send('Target.getTargets')).targetInfos.map((t) => t.url);
    if (viewers.every((url) => targets.includes(url))) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  } while (Date.now() < until);
  assert.deepEqual(viewers.filter((url) => !targets.includes(url)), [], targets.join(' '));
  const snap = (await invoke(page, 'shell_state')).ok;
  assert.equal(snap.connect.phase, 'playing');
  await page.close();
});
