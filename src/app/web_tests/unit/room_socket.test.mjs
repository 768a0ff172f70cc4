// The room socket against a loopback socket server (node-ws): its two subprotocols, pings and
// messages, reconnecting after an unexpected close, and stopping for good on a final code or
// after three refused upgrades.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebSocket, WebSocketServer } = require('ws');

const { RoomSocket, ROOM_PROTOCOL } = await import('../../web/webhost/cloud.js');

const servers = [];
after(() => servers.forEach((s) => s.close()));

async function relay(onConnection, { refuse = false } = {}) {
  const server = http.createServer();
  const wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => (protocols.has(ROOM_PROTOCOL) ? ROOM_PROTOCOL : false) });
  server.on('upgrade', (req, socket, head) => {
    if (refuse) {
      socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws, req));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  servers.push(server);
  return `ws://127.0.0.1:${server.address().port}/api/v1/rooms/abcdef27/ws`;
}

const until = async (check) => {
  for (let i = 0; i < 400 && !check(); i++) await new Promise((done) => setTimeout(done, 10));
  assert.ok(check());
};
const fast = (attempt) => 20 * (attempt + 1);

test('subprotocols, pings, messages; an unexpected close reconnects and a final code does not', async () => {
  const connections = [];
  const heard = [];
  const url = await relay((ws, req) => {
    connections.push(req.headers['sec-websocket-protocol'].split(/,\s*/).join(" "));
    ws.on('message', (data) => heard.push(JSON.parse(String(data))));
    ws.send(JSON.stringify({ type: 'pong' }));
    ws.send('not json');
    ws.send(JSON.stringify({ type: 'hello', n: connections.length }));
    if (connections.length === 1) setTimeout(() => ws.close(1011), 50);
    if (connections.length === 2) setTimeout(() => ws.close(4004), 80);
  });
  const got = [];
  let final = null;
  const room = new RoomSocket({ url, token: 'tok-1', WebSocketImpl: WebSocket, pingMs: 20, delay: fast, onMessage: (m) => got.push(m), onFinal: (code) => { final = code; } });
  room.open();
  await until(() => final !== null);
  assert.equal(final, 4004);
  assert.deepEqual(connections, [`${ROOM_PROTOCOL} bearer.tok-1`, `${ROOM_PROTOCOL} bearer.tok-1`]);
  assert.deepEqual(got, [{ type: 'hello', n: 1 }, { type: 'hello', n: 2 }]);
  assert.ok(heard.some((m) => m.type === 'ping'));
  await new Promise((done) => setTimeout(done, 200));
  assert.equal(connections.length, 2, 'no reconnect after 4004');
});

test('three refused upgrades in a row give up; the page’s own close is final', async () => {
  const refusedUrl = await relay(() => {}, { refuse: true });
  let final = null;
  const room = new RoomSocket({ url: refusedUrl, token: 't', WebSocketImpl: WebSocket, delay: fast, onFinal: (code) => { final = code; } });
  room.open();
  await until(() => final !== null);
  assert.equal(room.refusals, 3);

  let opened = 0;
  const url = await relay(() => { opened += 1; });
  let closed = null;
  const own = new RoomSocket({ url, token: 't', WebSocketImpl: WebSocket, delay: fast, onOpen: () => own.close(), onFinal: (code) => { closed = code; } });
  own.open();
  await until(() => closed !== null);
  await new Promise((done) => setTimeout(done, 150));
  assert.equal(opened, 1);
});
