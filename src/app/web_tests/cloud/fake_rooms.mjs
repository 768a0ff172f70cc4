// The fake cloud's browser rooms: the room calls of the host and guest pages, guests with their
// states, and the room socket (subprotocol tallowfen-room.v1, token as bearer.<token>) that
// relays room state and signals between the host and each admitted guest.

import { randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

export const ROOM_PROTOCOL = 'tallowfen-room.v1';
const FINAL = ['denied', 'kicked', 'expired', 'left', 'ended'];
const BASE32 = 'abcdefghijklmnopqrstuvwxyz234567';

const newToken = () => randomBytes(18).toString('base64url');
const roomId = () => Array.from(randomBytes(10), (b) => BASE32[b % 32]).join('');

// `world`: the fake cloud's state; `account(session)`: {id, name}; `origin()`: the cloud's.
export function roomService({ world, account, origin }) {
  world.roomsById = new Map(); // id -> {room, owner, share, hostToken, guests: Map, host: ws, sockets: Map(guest -> ws)}
  world.roomSockets = []; // every socket opened: {room, who, protocols}
  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has(ROOM_PROTOCOL) ? ROOM_PROTOCOL : false),
  });

  const publicRoom = (r) => ({ ...r.room, host_online: Boolean(r.host) });
  const publicGuest = (g) => ({ id: g.id, name: g.name, state: g.state, ...(g.account ? { account: g.account } : {}), friend: g.friend === true });
  const json = (ws, message) => ws?.readyState === 1 && ws.send(JSON.stringify(message));

  function toHost(r, message) {
    json(r.host, message);
  }

  function setGuest(r, g, state) {
    g.state = state;
    toHost(r, { type: 'guest', guest: publicGuest(g) });
    const ws = r.sockets.get(g.id);
    json(ws, { type: 'state', state });
    if (FINAL.includes(state) && ws) setTimeout(() => ws.close(1000), 50);
  }

  function bearer(request) {
    return /^Bearer (.+)$/.exec(request.headers.authorization || '')?.[1] ?? null;
  }

  function closeRoom(r) {
    world.roomsById.delete(r.room.id);
    for (const g of r.guests.values()) if (!FINAL.includes(g.state)) setGuest(r, g, 'ended');
    r.host?.close(4000);
  }

  // Answers one /api/v1 call when it is a room's; false when it is not.
  async function route(request, send, path, body, session) {
    const method = request.method;
    if (method === 'POST' && path === '/rooms') {
      if (!session) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      const host = account(session);
      const id = roomId();
      const r = {
        room: { id, host: { name: body?.name || host.name }, source: body?.source ?? 'screen', audio: body?.audio === true, max_viewers: body?.max_viewers ?? 4 },
        owner: host.id, share: newToken(), hostToken: newToken(), guests: new Map(), host: null, sockets: new Map(),
      };
      world.roomsById.set(id, r);
      return send(200, { room: publicRoom(r), share_url: `${origin()}/r/${id}#t=${r.share}`, host_token: r.hostToken, ice_servers: [] });
    }
    const m = /^\/rooms\/([a-z2-7]{6,32})(\/.*)?$/.exec(path);
    if (!m) return false;
    const r = world.roomsById.get(m[1]);
    const rest = m[2] ?? '';
    const token = bearer(request);
    const guestByToken = r && token ? [...r.guests.values()].find((g) => g.token === token) : null;
    if (!r) return send(404, { error: 'not_found', message: 'That room doesn’t exist.' });
    const owner = session && session.account === r.owner;
    if (rest === '' && method === 'PATCH' && owner) {
      Object.assign(r.room, { source: body?.source ?? r.room.source, audio: body?.audio === true });
      for (const ws of r.sockets.values()) json(ws, { type: 'room', room: publicRoom(r) });
      return send(200, { room: publicRoom(r) });
    }
    if (rest === '' && method === 'DELETE' && owner) {
      closeRoom(r);
      return send(204);
    }
    const action = /^\/guests\/([^/]+)\/(admit|reject|kick)$/.exec(rest);
    if (action && method === 'POST' && owner) {
      const g = r.guests.get(action[1]);
      if (!g) return send(404, { error: 'not_found', message: 'That guest has left.' });
      if (action[2] === 'admit') {
        const counted = [...r.guests.values()].filter((x) => x.state === 'admitted').length;
        if (counted >= r.room.max_viewers) return send(409, { error: 'full', message: `The room is full (${r.room.max_viewers} viewers).` });
      }
      setGuest(r, g, { admit: 'admitted', reject: 'denied', kick: 'kicked' }[action[2]]);
      return send(200, { guest: publicGuest(g) });
    }
    if (rest === '/guest' && method === 'GET') {
      if (token !== r.share && !(guestByToken && !FINAL.includes(guestByToken.state))) return send(404, { error: 'not_found', message: 'That link no longer works.' });
      return send(200, { room: publicRoom(r) });
    }
    if (rest === '/join' && method === 'POST') {
      let g;
      if (token === r.share) {
        const name = String(body?.name ?? '').trim();
        if (!name || [...name].length > 32) return send(400, { error: 'bad_name', message: 'Use 32 characters or fewer.' });
        g = { id: randomBytes(8).toString('hex'), name, state: 'pending', token: newToken(), friend: false };
      } else if (!token && session) {
        const a = account(session);
        const friends = world.friends.get(r.owner) || [];
        if (!friends.some((f) => f.id === a.id)) return send(403, { error: 'forbidden', message: 'This share is for friends.' });
        g = { id: randomBytes(8).toString('hex'), name: a.name, state: 'pending', token: newToken(), account: { id: a.id }, friend: true };
      } else if (!token) {
        return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      } else {
        return send(404, { error: 'not_found', message: 'That link no longer works.' });
      }
      r.guests.set(g.id, g);
      toHost(r, { type: 'guest', guest: publicGuest(g) });
      return send(200, { guest: publicGuest(g), guest_token: g.token, room: publicRoom(r), ice_servers: [] });
    }
    return send(404, { error: 'not_found', message: `No route ${path}` });
  }

  function hostSocket(r, ws) {
    r.host?.close(4008); // replaced
    r.host = ws;
    json(ws, { type: 'hello', room: publicRoom(r), guests: [...r.guests.values()].filter((g) => !FINAL.includes(g.state)).map(publicGuest) });
    for (const g of r.sockets.values()) json(g, { type: 'host', online: true });
    ws.on('message', (raw) => {
      let message;
      try {
        message = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (message?.type === 'ping') return json(ws, { type: 'pong' });
      if (message?.type === 'signal') {
        const g = r.guests.get(message.to);
        if (g?.state === 'admitted') json(r.sockets.get(g.id), { type: 'signal', data: message.data });
      }
    });
    ws.on('close', () => {
      if (r.host !== ws) return;
      r.host = null;
      for (const g of r.sockets.values()) json(g, { type: 'host', online: false });
    });
  }

  function guestSocket(r, g, ws) {
    r.sockets.get(g.id)?.close(4008);
    r.sockets.set(g.id, ws);
    json(ws, { type: 'hello', room: publicRoom(r), guest: publicGuest(g), ice_servers: [], host_online: Boolean(r.host), state: g.state });
    ws.on('message', (raw) => {
      let message;
      try {
        message = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (message?.type === 'ping') return json(ws, { type: 'pong' });
      if (message?.type === 'leave') return setGuest(r, g, 'left');
      if (message?.type === 'signal' && g.state === 'admitted') toHost(r, { type: 'signal', from: g.id, data: message.data });
    });
    ws.on('close', () => {
      if (r.sockets.get(g.id) === ws) r.sockets.delete(g.id);
    });
  }

  // Takes a room socket's upgrade; false when the path is not a room's.
  function upgrade(request, socket, head) {
    const m = /^\/api\/v1\/rooms\/([a-z2-7]{6,32})\/ws$/.exec(new URL(request.url, 'http://x').pathname);
    if (!m) return false;
    const protocols = String(request.headers['sec-websocket-protocol'] || '').split(',').map((p) => p.trim());
    const presented = protocols.find((p) => p.startsWith('bearer.'))?.slice(7);
    const r = world.roomsById.get(m[1]);
    const g = r && presented ? [...r.guests.values()].find((x) => x.token === presented && !FINAL.includes(x.state)) : null;
    const who = r && presented && presented === r.hostToken ? 'host' : g ? 'guest' : null;
    world.roomSockets.push({ room: m[1], who, protocols });
    if (!who || !protocols.includes(ROOM_PROTOCOL) || world.refuseRoomSockets) {
      socket.destroy();
      return true;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      if (who === 'host') hostSocket(r, ws);
      else guestSocket(r, g, ws);
    });
    return true;
  }

  function close() {
    for (const r of world.roomsById.values()) {
      r.host?.terminate();
      for (const ws of r.sockets.values()) ws.terminate();
    }
    wss.close();
  }

  return { route, upgrade, close };
}
