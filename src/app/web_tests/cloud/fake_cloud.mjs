// A fake cloud for the web app's and the desktop app's tests: the cloud service is not one of
// the system's programs, so this stands in for it on loopback. It serves the app's pages under
// /app (from the test server, the app's own table), answers the /api/v1 routes the web
// transport and the desktop client use with their shapes and errors, keeps sessions by cookie
// (the page) or bearer token (the desktop app), checks every session and confirm signature in
// an independent verifier over transcript bytes it builds itself, runs the events socket, and
// forwards <computer url>_owner/api/... to an in-memory engine, or to a real one (with an owner
// ticket the test signed) for a computer a test adds through /_fake/computer.
//
//   const cloud = await startFakeCloud({ upstream, features });
//   cloud.origin; cloud.calls (every API call); cloud.push(accountId, event); await cloud.close();

import http from 'node:http';
import https from 'node:https';
import { randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import * as labels from '../../web/transport/web-keys.js';
import { cloudTranscript, startVerifier } from './verifier.mjs';
import { roomService } from './fake_rooms.mjs';

// Debian's node-ws, found through NODE_PATH (ES imports don't search it).
const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

const FEATURES = ['link_by_id', 'recovery_codes', 'device_link_confirm', 'device_switch'];

function readJson(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString();
      try {
        resolve(text ? JSON.parse(text) : undefined);
      } catch {
        resolve(undefined);
      }
    });
  });
}

// The session a request carries: the page's cookie or the desktop app's bearer token.
function cookieOf(request) {
  const bearer = /^Bearer (\S+)$/.exec(request.headers.authorization || '')?.[1];
  if (bearer) return bearer;
  return /(?:^|;\s*)sid=([^;]+)/.exec(request.headers.cookie || '')?.[1] ?? null;
}

// The in-memory engine behind one computer's owner path, with the engine's own shapes.
export function memoryEngine(overrides = {}) {
  return {
    hosting: { enabled: true, app_present: false, streaming: 0 },
    guests: [],
    instance_id: 'proc-1',
    config: { version: '1.4.0', platform: 'linux', brindlow_name: 'Den' },
    actions: [],
    inviteLink: 'https://cloud.test/h/den/abc',
    gate: null, // a promise the owner path waits for, to hold one poll back
    ...overrides,
  };
}

// `tls` ({key, cert}, PEM texts) serves HTTPS and wss in place of HTTP and ws.
export async function startFakeCloud({ upstream = null, features = FEATURES, rooms = true, control = false, tls = null } = {}) {
  const verifier = startVerifier();
  const world = {
    features, rooms,
    accounts: new Map(), // id -> {id, name, devices: Map(key -> device), recovery: [...]}
    keys: new Map(), // public key -> {account, type}
    removed: new Map(), // public key -> {reason, at}
    sessions: new Map(), // sid (also the bearer token) -> {account, key, until}
    sessionLifetime: 3600, // the "expires_in" of new sessions
    nonces: new Set(),
    computers: [], // {id, name, owner, online, hosting, url?, engine}
    friends: new Map(), // account id -> [{id, name, online, since, permissions}]
    friendRequests: [], // {id, from: account id, to: account id}
    invites: new Map(), // account id -> [{id, computer?, room?, squad?, from, expires_at}]
    roomList: { mine: [], friends: [] },
    linkRequests: new Map(),
    answers: new Map(), // 'METHOD /path' -> (body, session) => [status, json] for routes a test scripts
    proofs: [], // {action, ok}
    sessionSignatures: [], // {ok, type}
    calls: [],
    sockets: new Set(),
    // The events socket as the tests see it: each upgrade asked for, each message a client sent.
    socketLog: [], // {path, bearer, cookie, opened}
    socketMessages: [], // {socket, text, binary}
    socketSerial: 0,
    stallSockets: false, // upgrades are taken in and never answered
    muteSockets: false, // open sockets hear nothing more: no pong, as a half-open one
    stalled: new Set(),
    nextAccount: 482193,
    failNext: new Map(), // 'METHOD /path' -> [status, json] once
  };
  let origin = '';

  const now = () => Math.floor(Date.now() / 1000);
  const authority = () => new URL(origin).host;

  function send(response, status, json, headers = {}) {
    const body = json === undefined ? '' : JSON.stringify(json);
    response.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store', ...headers });
    response.end(body);
  }

  async function checkSignature(kind, key, signature, extra) {
    const data = cloudTranscript(labels, kind, { authority: authority(), ...extra });
    return verifier.verify(key.type, key.publicKey, signature, data);
  }

  async function checkProof(session, action, proof) {
    if (!proof || !world.nonces.delete(proof.nonce)) {
      world.proofs.push({ action, ok: false });
      return false;
    }
    const ok = await checkSignature('confirm', { type: world.keys.get(session.key).type, publicKey: session.key }, proof.signature, { action, nonce: proof.nonce });
    world.proofs.push({ action, ok });
    return ok;
  }

  function account(session) {
    const a = world.accounts.get(session.account);
    return { id: a.id, name: a.name, created_at: a.created_at };
  }

  function newAccount(name) {
    const id = String(world.nextAccount++);
    const a = { id, name, created_at: now(), devices: new Map(), recovery: Array.from({ length: 10 }, (_, i) => `code-${id}-${i}`) };
    world.accounts.set(id, a);
    return a;
  }

  function addDevice(a, key, type, name) {
    a.devices.set(key, { public_key: key, name, kind: 'web', added_at: now(), type });
    world.keys.set(key, { account: a.id, type });
  }

  // A new session: the cookie for the page and, in the reply, the same id as a bearer token.
  function startSession(a, key) {
    const sid = randomBytes(16).toString('hex');
    world.sessions.set(sid, { account: a.id, key, until: now() + world.sessionLifetime });
    return { headers: { 'set-cookie': `sid=${sid}; HttpOnly; Path=/; SameSite=Lax` }, token: sid };
  }

  function signedIn(response, status, a, key, extra = {}) {
    const { headers, token } = startSession(a, key);
    const created = world.sessions.get(token);
    return send(response, status, {
      token, expires_in: world.sessionLifetime, created_at: created.until - world.sessionLifetime,
      account: { id: a.id, name: a.name, created_at: a.created_at }, ...extra,
    }, headers);
  }

  async function sessionRoute(body, response) {
    const nonceOk = world.nonces.delete(body?.nonce);
    const type = body?.key_type === 'p256' ? 'p256' : 'ed25519';
    const ok = nonceOk && await checkSignature('session', { type, publicKey: body.public_key }, body.signature, { nonce: body.nonce });
    world.sessionSignatures.push({ ok, type });
    if (!ok) return send(response, 401, { error: 'bad_signature', message: 'The signature didn’t check out.' });
    const known = world.keys.get(body.public_key);
    if (body.create) {
      const a = newAccount(body.create.name);
      addDevice(a, body.public_key, type, body.device_name);
      return signedIn(response, 200, a, body.public_key, { recovery_codes: a.recovery });
    }
    if (body.link || body.recover) {
      const id = String(body.link?.account ?? body.recover?.account).replace('#', '');
      const a = world.accounts.get(id);
      const good = body.link ? a?.linkCode === body.link.code : a?.recovery.includes(body.recover.code);
      if (!a || !good) return send(response, 404, { error: 'bad_code', message: 'That code didn’t work.' });
      if (body.link?.confirm && a.requireConfirm) {
        const rid = randomBytes(8).toString('hex');
        world.linkRequests.set(rid, {
          state: 'waiting', account: a.id, key: body.public_key, type, code: body.link.code,
          name: body.device_name, created_at: now(), expires_at: now() + 300,
        });
        return send(response, 202, { link_request: { id: rid, expires_in: 300, expires_at: now() + 300, words: [] } });
      }
      addDevice(a, body.public_key, type, body.device_name);
      if (body.recover) a.recovery = a.recovery.filter((c) => c !== body.recover.code);
      const extra = body.recover ? { recovery_codes_left: a.recovery.length, removed_devices: [{ key: 'old-key' }] } : {};
      return signedIn(response, 200, a, body.public_key, extra);
    }
    if (!known) {
      const removed = world.removed.get(body.public_key);
      return send(response, 404, { error: 'unknown_device', message: 'Unknown device.', ...(removed ? { removed } : {}) });
    }
    const a = world.accounts.get(known.account);
    return signedIn(response, 200, a, body.public_key);
  }

  function mineOf(session) {
    return world.computers.filter((c) => c.owner === session.account)
      .map(({ engine: _e, engineUrl: _u, ownerTicket: _t, ...c }) => ({ ...c, url: `${origin}/c/${c.id}/` }));
  }

  // A request passed on to a computer the cloud reaches for real, its answer handed back as
  // it came but for the connection's own headers.
  async function relay(request, response, target, headers) {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const bodyless = request.method === 'GET' || request.method === 'HEAD';
    const answer = await fetch(target, {
      method: request.method, headers, redirect: 'manual', body: bodyless ? undefined : Buffer.concat(chunks),
    });
    const dropped = ['connection', 'keep-alive', 'transfer-encoding', 'content-length', 'content-encoding'];
    response.writeHead(answer.status, Object.fromEntries([...answer.headers].filter(([name]) => !dropped.includes(name))));
    response.end(Buffer.from(await answer.arrayBuffer()));
  }

  // The browser's headers as a proxy passes them on: not those of its connection, nor the
  // cloud's own cookie.
  const ownHeaders = ['host', 'connection', 'keep-alive', 'transfer-encoding', 'content-length', 'te', 'trailer',
    'upgrade', 'expect', 'proxy-authorization', 'proxy-connection', 'cookie'];
  const passedHeaders = (request) => Object.fromEntries(
    Object.entries(request.headers).filter(([name]) => !ownHeaders.includes(name)));

  // The rest of a real computer's URL (its viewer page, the page's guest routes): passed
  // through as a guest's browser sent it.
  async function computerRoute(request, response, computer, path) {
    world.calls.push({ method: request.method, path: `/c/${computer.id}/${path}`, body: null });
    return relay(request, response, `${computer.engineUrl}/${path}`, passedHeaders(request));
  }

  async function ownerRoute(request, response, computerId, path) {
    const session = world.sessions.get(cookieOf(request));
    const computer = world.computers.find((c) => c.id === computerId);
    if (!session || !computer || computer.owner !== session.account) return send(response, 401, { error: 'unauthorized' });
    // A real engine hears the owner with the short-lived owner ticket the cloud adds.
    if (computer.engineUrl) {
      world.calls.push({ method: request.method, path: `/c/${computerId}/_owner${path}`, body: null });
      return relay(request, response, `${computer.engineUrl}/_owner${path}`, {
        ...passedHeaders(request), authorization: `Bearer ${computer.ownerTicket}`,
      });
    }
    const engine = computer.engine;
    const body = await readJson(request);
    world.calls.push({ method: request.method, path: `/c/${computerId}/_owner${path}`, body });
    if (engine.gate) await engine.gate;
    const key = `${request.method} ${path}`;
    if (engine.fail?.[key]) return send(response, ...engine.fail[key]);
    if (key === 'GET /api/tallowfen/hosting') return send(response, 200, engine.hosting);
    if (key === 'POST /api/tallowfen/hosting') {
      engine.hosting = { ...engine.hosting, enabled: body?.enabled === true };
      return send(response, 200, { status: true, enabled: engine.hosting.enabled });
    }
    if (key === 'GET /api/tallowfen/guests') return send(response, 200, { guests: engine.guests, instance_id: engine.instance_id });
    if (key === 'GET /api/config') return send(response, 200, engine.config);
    if (key === 'GET /api/tallowfen/invite-link') return send(response, 200, engine.inviteLink ? { url: engine.inviteLink } : {});
    if (key === 'POST /api/tallowfen/players/unpair') return send(response, 200, { status: true });
    const guest = /^\/api\/tallowfen\/guests\/([0-9a-f]{32})$/.exec(path);
    if (guest && request.method === 'POST') {
      engine.actions.push({ guest: guest[1], ...body });
      const g = engine.guests.find((x) => x.id === guest[1]);
      if (!g) return send(response, 404, { error: 'not_found', message: 'No such guest.' });
      if (body.action === 'allow') Object.assign(g, { state: 'admitted', permissions: { ...body.permissions } });
      if (body.action === 'deny' || body.action === 'kick') g.state = 'ended';
      if (body.action === 'set_permissions') g.permissions = { ...g.permissions, ...body.permissions };
      if (body.action === 'grant_request') Object.assign(g, { permissions: { ...g.request.permissions }, request: null });
      return send(response, 200, { status: true });
    }
    return send(response, 404, { error: 'not_found', message: `No route ${path}` });
  }

  const bareId = (id) => String(id ?? '').replace(/^#/, '');
  const ref = (id) => ({ id, name: world.accounts.get(id)?.name ?? 'Friend' });

  // GET /friends as the cloud writes it: every friend with its grants, the requests in and out.
  function friendsOf(id) {
    return {
      friends: (world.friends.get(id) || []).map((f) => ({ online: false, since: 0, permissions: {}, ...f })),
      incoming: world.friendRequests.filter((r) => r.to === id).map((r) => ({ id: r.id, from: ref(r.from), created_at: r.created_at })),
      outgoing: world.friendRequests.filter((r) => r.from === id).map((r) => ({ id: r.id, to: ref(r.to), created_at: r.created_at })),
    };
  }

  function befriend(one, other) {
    for (const [a, b] of [[one, other], [other, one]]) {
      if (!(world.friends.get(a) || []).some((f) => f.id === b)) {
        world.friends.set(a, [...(world.friends.get(a) || []), { ...ref(b), online: true, since: now(), permissions: {} }]);
      }
    }
  }

  // The routes of friends, invites and device-link answers; false for any other.
  async function socialRoute(key, body, a, response) {
    let m = /^POST \/friends\/requests\/([^/]+)\/(accept|decline)$/.exec(key);
    if (m) {
      const r = world.friendRequests.find((x) => x.id === m[1] && x.to === a.id);
      if (!r) return send(response, 404, { error: 'not_found', message: 'That request is gone.' });
      world.friendRequests = world.friendRequests.filter((x) => x !== r);
      if (m[2] === 'accept') befriend(r.from, r.to);
      return send(response, 200, {});
    }
    m = /^DELETE \/friends\/requests\/([^/]+)$/.exec(key);
    if (m) {
      const before = world.friendRequests.length;
      world.friendRequests = world.friendRequests.filter((x) => !(x.id === m[1] && x.from === a.id));
      return before === world.friendRequests.length ? send(response, 404, { error: 'not_found', message: 'That request is gone.' }) : send(response, 204);
    }
    m = /^PUT \/friends\/([^/]+)\/permissions$/.exec(key);
    if (m) {
      const f = (world.friends.get(a.id) || []).find((x) => x.id === decodeURIComponent(m[1]));
      if (!f) return send(response, 404, { error: 'not_found', message: 'Not a friend.' });
      const { proof: _p, ...grants } = body || {};
      f.permissions = { ...f.permissions, ...grants };
      return send(response, 200, {});
    }
    m = /^DELETE \/friends\/([^/]+)$/.exec(key);
    if (m) {
      const id = decodeURIComponent(m[1]);
      world.friends.set(a.id, (world.friends.get(a.id) || []).filter((x) => x.id !== id));
      world.friends.set(id, (world.friends.get(id) || []).filter((x) => x.id !== a.id));
      return send(response, 204);
    }
    m = /^POST \/computers\/([^/]+)\/invites$/.exec(key);
    if (m) {
      const computer = world.computers.find((c) => c.id === decodeURIComponent(m[1]) && c.owner === a.id);
      const friend = String(body?.friend ?? '');
      if (!computer) return send(response, 404, { error: 'not_found', message: 'That computer isn’t yours.' });
      if (!(world.friends.get(a.id) || []).some((f) => f.id === friend)) return send(response, 403, { error: 'forbidden', message: 'Not your friend.' });
      const invite = { id: `iv-${randomBytes(4).toString('hex')}`, computer: { id: computer.id, name: computer.name }, from: ref(a.id), expires_at: now() + 3600 };
      world.invites.set(friend, [...(world.invites.get(friend) || []), invite]);
      return send(response, 200, { invite: { id: invite.id } });
    }
    m = /^POST \/devices\/link-requests\/([^/]+)\/(approve|deny)$/.exec(key);
    if (m) {
      const r = world.linkRequests.get(m[1]);
      if (!r || r.account !== a.id || r.state !== 'waiting') return send(response, 404, { error: 'not_found', message: 'That request is gone.' });
      if (m[2] === 'deny') {
        r.state = 'denied';
        return send(response, 200, { state: r.state });
      }
      // The words the new device shows, worked out here from what the cloud knows.
      if (body?.words !== undefined) {
        const NUL = Buffer.from([0]);
        const canonical = r.type === 'p256' ? `p256:${r.key}` : r.key;
        const data = Buffer.concat([Buffer.from(labels.CLOUD_CONTEXT), NUL, Buffer.from(labels.LINK_WORDS_PURPOSE), NUL,
          Buffer.from(r.code), NUL, Buffer.from(canonical), NUL, Buffer.from(m[1])]);
        const expected = await verifier.words(data);
        if (JSON.stringify(body.words) !== JSON.stringify(expected)) return send(response, 403, { error: 'words_mismatch', message: 'Those words don’t match.' });
      }
      r.state = 'approved';
      return send(response, 200, { state: r.state });
    }
    return false;
  }

  async function apiRoute(request, response, path, query) {
    const body = await readJson(request);
    const key = `${request.method} ${path}`;
    world.calls.push({ method: request.method, path: path + query, body, keepalive: request.headers['x-keepalive'] });
    const once = world.failNext.get(key);
    if (once) {
      world.failNext.delete(key);
      return send(response, ...once);
    }
    if (key === 'GET /info') return send(response, 200, { version: 1, cloud_key: 'fake-cloud-key', public_url: origin, features: world.features });
    if (key === 'POST /session/challenge') {
      const nonce = randomBytes(32).toString('base64url');
      world.nonces.add(nonce);
      return send(response, 200, { nonce, expires_in: 60 });
    }
    if (key === 'POST /session') return sessionRoute(body, response);
    if (key === 'POST /rooms' || path.startsWith('/rooms/')) {
      const answered = await roomCalls.route(request, (status, json) => send(response, status, json), path, body, world.sessions.get(cookieOf(request)));
      if (answered !== false) return undefined;
    }
    const rid = /^\/link-requests\/([0-9a-f]{16})$/.exec(path);
    if (rid) {
      const r = world.linkRequests.get(rid[1]);
      if (!r) return send(response, 404, { error: 'not_found' });
      if (request.method === 'DELETE') {
        r.state = 'cancelled';
        return send(response, 200, {});
      }
      if (r.state === 'approved' && !world.keys.has(r.key)) addDevice(world.accounts.get(r.account), r.key, r.type, 'Linked');
      return send(response, 200, { state: r.state });
    }
    const session = world.sessions.get(cookieOf(request));
    if (!session || session.until < now()) return send(response, 401, { error: 'unauthorized', message: 'Sign in first.' });
    const scripted = world.answers.get(key);
    if (scripted) return send(response, ...(await scripted(body, session)));
    const proofFor = {
      'POST /devices/link-code': 'link-device', 'POST /sessions/revoke-others': 'revoke-sessions',
      'POST /me/recovery-codes': 'recovery-codes', 'POST /me/delete': 'delete-account',
      'POST /computers/enroll-code': 'enroll-computer',
    };
    if (/^DELETE \/devices\//.test(key)) proofFor[key] = 'remove-device';
    if (/^PUT \/friends\/[^/]+\/permissions$/.test(key) && body?.proof) proofFor[key] = 'friend-permissions';
    const approve = /^POST \/devices\/link-requests\/([^/]+)\/approve$/.exec(key);
    if (approve) proofFor[key] = `approve-device:${approve[1]}`;
    if (key === 'POST /devices/switch') proofFor[key] = `switch-device:${bareId(body?.previous_account)}:${bareId(body?.account)}`;
    if (proofFor[key] && !(await checkProof(session, proofFor[key], body?.proof))) {
      return send(response, 401, { error: 'bad_proof', message: 'This device couldn’t confirm that.' });
    }
    const a = world.accounts.get(session.account);
    switch (key) {
      case 'GET /me': return send(response, 200, account(session));
      case 'PATCH /me':
        a.name = body.name;
        return send(response, 200, account(session));
      case 'POST /session/logout':
        world.sessions.delete(cookieOf(request));
        return send(response, 200, {});
      case 'GET /devices':
        return send(response, 200, { devices: [...a.devices.values()].map((d) => ({ ...d, current: d.public_key === session.key })) });
      case 'GET /computers': {
        const friendIds = (world.friends.get(a.id) || []).map((f) => f.id);
        const friends = world.computers.filter((c) => friendIds.includes(c.owner)).map(({ engine: _e, engineUrl: _u, ownerTicket: _t, ...c }) => ({
          ...c, owner: { id: c.owner, name: world.accounts.get(c.owner)?.name ?? 'Friend' }, url: `${origin}/c/${c.id}/`,
        }));
        return send(response, 200, { mine: mineOf(session), friends });
      }
      case 'GET /friends': return send(response, 200, friendsOf(a.id));
      case 'GET /invites': return send(response, 200, { invites: (world.invites.get(a.id) || []).map((i) => ({ from: { id: '0', name: 'Friend' }, expires_at: now() + 3600, ...i })) });
      case 'GET /devices/link-requests': return send(response, 200, {
        requests: [...world.linkRequests.entries()].filter(([, r]) => r.account === a.id && r.state === 'waiting')
          .map(([id, r]) => ({ id, device: { name: r.name ?? 'Device', kind: 'desktop' }, created_at: r.created_at, expires_at: r.expires_at })),
        refused: [],
      });
      case 'GET /rooms': return world.rooms ? send(response, 200, world.roomList) : send(response, 404, { error: 'not_found' });
      case 'POST /devices/link-code':
        a.linkCode = String(100000 + (randomBytes(3).readUIntBE(0, 3) % 900000));
        a.requireConfirm = body?.require_confirm === true;
        return send(response, 200, { code: a.linkCode, expires_in: 300 });
      case 'GET /sessions': return send(response, 200, { sessions: [...world.sessions.entries()].filter(([, s]) => s.account === a.id).map(([sid, s]) => ({ id: sid.slice(0, 8), device_key: s.key, current: s === session })) });
      case 'GET /me/recovery-codes': return send(response, 200, { remaining: a.recovery.length, total: 10, generated_at: 1 });
      case 'POST /me/recovery-codes':
        a.recovery = Array.from({ length: 10 }, (_, i) => `new-${i}`);
        return send(response, 200, { codes: a.recovery, generated_at: now() });
      case 'GET /me/export': return send(response, 200, { account: account(session), devices: a.devices.size });
      case 'POST /me/delete':
        world.accounts.delete(a.id);
        return send(response, 200, {});
      case 'POST /sessions/revoke-others': return send(response, 200, { revoked: 2 });
      case 'POST /friends/requests': {
        const to = /^\d{6}$/.test(body.to) ? { id: body.to, name: world.accounts.get(body.to)?.name ?? 'Juno' } : { id: '550120', name: body.to };
        const id = `fq${world.friendRequests.length + 1}`;
        world.friendRequests.push({ id, from: a.id, to: to.id, created_at: now() });
        return send(response, 200, { request: { id, to } });
      }
      case 'POST /devices/switch': {
        const target = world.accounts.get(bareId(body.account));
        if (!target || target.linkCode !== body.code) return send(response, 404, { error: 'bad_code', message: 'That code didn’t work.' });
        a.devices.delete(session.key);
        addDevice(target, session.key, world.keys.get(session.key).type, 'Switched');
        return signedIn(response, 200, target, session.key);
      }
      default: break;
    }
    const social = await socialRoute(key, body, a, response);
    if (social !== false) return undefined;
    const connect = /^POST \/computers\/([^/]+)\/connect$/.exec(key);
    if (connect) {
      const c = world.computers.find((x) => x.id === connect[1]);
      if (!c?.online) return send(response, 409, { error: 'offline', message: 'That computer is offline.' });
      return send(response, 200, { url: `${origin}/c/${c.id}/`, ticket: 'tk-1', approval: 'required' });
    }
    const accept = /^POST \/invites\/([^/]+)\/accept$/.exec(key);
    if (accept) {
      const invite = (world.invites.get(a.id) || []).find((i) => i.id === accept[1]);
      if (!invite) return send(response, 404, { error: 'not_found', message: 'That invite has expired.' });
      world.invites.set(a.id, (world.invites.get(a.id) || []).filter((i) => i.id !== invite.id));
      if (invite.room) return send(response, 200, { url: `${origin}/r/${invite.room.id}`, guest_token: 'gt-1' });
      return send(response, 200, { url: `${origin}/c/${invite.computer?.id}/`, ticket: 'tk-inv', approval: 'required' });
    }
    // Every other route of the command table answers a plain success; the test reads `calls`.
    return send(response, 200, { ok: true });
  }

  // The events socket's part of /_fake/: pushing texts, ending sockets, refusing upgrades.
  function eventsControl(path, body, response) {
    if (path === '/events/push') {
      const text = body.text ?? JSON.stringify(body.event);
      for (const ws of world.sockets) if (ws.account === body.account) ws.send(text);
      return send(response, 200, {});
    }
    if (path === '/events/close') {
      for (const ws of world.sockets) ws.close(1000);
      return send(response, 200, {});
    }
    if (path === '/events/drop') {
      for (const ws of world.sockets) ws.terminate();
      return send(response, 200, {});
    }
    if (path === '/events/settings') {
      if (body.refuse !== undefined) world.refuseSockets = body.refuse;
      if (body.stall !== undefined) world.stallSockets = body.stall;
      if (body.mute !== undefined) world.muteSockets = body.mute;
      return send(response, 200, {});
    }
    return false;
  }

  // What a test in another process reads and changes of the fake, under /_fake/.
  async function controlRoute(request, response, path) {
    const body = await readJson(request);
    if (eventsControl(path, body, response) !== false) return undefined;
    if (path === '/world') {
      return send(response, 200, {
        proofs: world.proofs, session_signatures: world.sessionSignatures, calls: world.calls,
        sessions: world.sessions.size,
        events: { open: world.sockets.size, log: world.socketLog, messages: world.socketMessages },
        accounts: [...world.accounts.values()].map((a) => ({ id: a.id, name: a.name, devices: [...a.devices.keys()] })),
      });
    }
    if (path === '/remove-device') {
      const known = world.keys.get(body.public_key);
      if (known) world.accounts.get(known.account)?.devices.delete(body.public_key);
      world.keys.delete(body.public_key);
      if (body.reason !== undefined) world.removed.set(body.public_key, { reason: body.reason, at: body.at });
      return send(response, 200, {});
    }
    if (path === '/settings') {
      if (body.session_lifetime !== undefined) world.sessionLifetime = body.session_lifetime;
      if (body.features !== undefined) world.features = body.features;
      return send(response, 200, {});
    }
    if (path === '/end-sessions') {
      world.sessions.clear();
      return send(response, 200, {});
    }
    if (path === '/add-invite') {
      world.invites.set(body.account, [...(world.invites.get(body.account) || []), body.invite]);
      return send(response, 200, {});
    }
    if (path === '/fail-next') {
      world.failNext.set(body.key, [body.status, body.body]);
      return send(response, 200, {});
    }
    if (path === '/computer') {
      // A computer of the named owner that the cloud reaches at `engine_url`, its owner path
      // adding `owner_ticket`.
      const a = [...world.accounts.values()].find((x) => x.name === body.owner) ?? newAccount(body.owner);
      world.computers.push({
        id: body.id, name: body.name ?? body.id, owner: a.id, online: true, hosting: true,
        engineUrl: String(body.engine_url).replace(/\/$/, ''), ownerTicket: body.owner_ticket,
      });
      return send(response, 200, { account: a.id });
    }
    return send(response, 404, { error: 'not_found' });
  }

  // A browser signed in to the account with a session of its own (the cookie), then taken on
  // to a path of the cloud: GET /_fake/sign-in?account=<id>&then=<path>.
  function signInLink(url, response) {
    const a = world.accounts.get(url.searchParams.get('account') ?? '');
    const then = url.searchParams.get('then') ?? '/';
    if (!a || !then.startsWith('/') || then.startsWith('//')) return send(response, 404, { error: 'not_found' });
    const { headers } = startSession(a, null);
    response.writeHead(302, { ...headers, location: then, 'cache-control': 'no-store' });
    return response.end();
  }

  const serve = (handler) => (tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler));
  const server = serve(async (request, response) => {
    const url = new URL(request.url, 'http://x');
    try {
      if (control && url.pathname === '/_fake/sign-in') return signInLink(url, response);
      if (control && url.pathname.startsWith('/_fake/')) return await controlRoute(request, response, url.pathname.slice(6));
      if (url.pathname.startsWith('/api/v1/')) return await apiRoute(request, response, url.pathname.slice(7), url.search);
      const owner = /^\/c\/([^/]+)\/_owner(\/api\/.*)$/.exec(url.pathname);
      if (owner) return await ownerRoute(request, response, owner[1], owner[2] + url.search);
      const reached = /^\/c\/([^/]+)\/(.*)$/.exec(url.pathname);
      const real = reached && world.computers.find((c) => c.id === reached[1] && c.engineUrl);
      if (real) return await computerRoute(request, response, real, reached[2] + url.search);
      // A room's guest page, its scripts and styles under /app/webhost/.
      const guestPage = /^\/r\/[^/]+\/?$/.test(url.pathname);
      if (upstream && (guestPage || url.pathname === '/app' || url.pathname.startsWith('/app/'))) {
        const path = guestPage ? '/webhost/view.html' : url.pathname === '/app' ? '/' : url.pathname.slice(4);
        const answer = await fetch(upstream + path);
        const headers = Object.fromEntries([...answer.headers].filter(([name]) => ['content-type', 'content-security-policy'].includes(name)));
        // The cloud's page policy lets the page reach its own origin (API, events, owner path).
        const policy = headers['content-security-policy'];
        if (policy) headers['content-security-policy'] = policy.replace(/connect-src([^;]*)/, "connect-src 'self'$1");
        response.writeHead(answer.status, headers);
        return response.end(Buffer.from(await answer.arrayBuffer()));
      }
      world.calls.push({ method: request.method, path: url.pathname, body: null });
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!doctype html><title>elsewhere</title>');
    } catch (error) {
      if (!response.headersSent) send(response, 500, { error: 'internal', message: String(error) });
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (request, socket, head) => {
    if (roomCalls.upgrade(request, socket, head)) return;
    // The page's socket carries its cookie, the desktop app's its bearer token (cookieOf).
    const session = world.sessions.get(cookieOf(request));
    const path = new URL(request.url, 'http://x').pathname;
    const entry = {
      path, bearer: /^Bearer \S+$/.test(request.headers.authorization || ''),
      cookie: /(?:^|;\s*)sid=/.test(request.headers.cookie || ''), opened: false,
    };
    world.socketLog.push(entry);
    if (world.stallSockets) {
      world.stalled.add(socket);
      socket.on('close', () => world.stalled.delete(socket));
      socket.on('error', () => world.stalled.delete(socket));
      return;
    }
    if (!session || world.refuseSockets || path !== '/api/v1/events') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      entry.opened = true;
      ws.account = session.account;
      ws.serial = ++world.socketSerial;
      world.sockets.add(ws);
      ws.on('close', () => world.sockets.delete(ws));
      ws.on('message', (data, binary) => {
        const text = data.toString();
        world.socketMessages.push({ socket: ws.serial, text, binary });
        if (!binary && text === '{"type":"ping"}' && !world.muteSockets) {
          ws.send(JSON.stringify({ type: 'pong' }));
        }
      });
      ws.send(JSON.stringify({ type: 'hello', account: account(session) }));
    });
  });

  const roomCalls = roomService({ world, account, origin: () => origin });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;

  return {
    origin, world,
    get calls() {
      return world.calls;
    },
    push(accountId, event) {
      for (const ws of world.sockets) if (ws.account === accountId) ws.send(JSON.stringify(event));
    },
    dropSockets() {
      for (const ws of world.sockets) ws.terminate();
    },
    addComputer(owner, computer) {
      const entry = { online: true, hosting: true, engine: memoryEngine(), ...computer, owner };
      world.computers.push(entry);
      return entry;
    },
    addFriend(accountId, friend) {
      world.friends.set(accountId, [...(world.friends.get(accountId) || []), friend]);
    },
    endSessions() {
      world.sessions.clear();
    },
    async close() {
      for (const ws of world.sockets) ws.terminate();
      for (const socket of world.stalled) socket.destroy();
      wss.close();
      roomCalls.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      await verifier.close();
    },
  };
}
