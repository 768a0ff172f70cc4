// The room calls against a small loopback server: their methods, paths, headers and bodies, the
// error shapes (offline, the cloud's code and message, a bare status), and ids kept out of paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

const { cloud, roomSocketUrl, RoomCloudError } = await import('../../web/webhost/cloud.js');

let server;
let base;
const seen = [];
let reply = () => [200, { ok: true }];
before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, type: req.headers['content-type'] ?? null, accept: req.headers.accept, body: body ? JSON.parse(body) : null });
      const [status, answer] = reply(req);
      res.writeHead(status, answer === null ? {} : { 'Content-Type': 'application/json' });
      res.end(answer === null ? undefined : JSON.stringify(answer));
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server?.close());

test('each call’s method, path, bearer and body', async () => {
  const host = cloud({ base, bearer: 'host-tok' });
  const guest = cloud({ base });
  seen.length = 0;
  reply = (req) => (req.method === 'DELETE' ? [204, null] : [200, { ok: req.url }]);
  assert.deepEqual(await host.createRoom({ source: 'tab', audio: 1, max_viewers: 4 }), { ok: '/api/v1/rooms' });
  await host.updateRoom('abcdef27', { source: 'window', audio: false });
  assert.equal(await host.closeRoom('abcdef27'), null);
  await host.admit('abcdef27', 'g-1');
  await host.kick('abcdef27', 'g-1');
  await guest.lookup('abcdef27', 'share-tok');
  await guest.joinWithLink('abcdef27', 'Moss', 'share-tok');
  await guest.joinWithAccount('abcdef27');
  assert.deepEqual(seen.map((s) => [s.method, s.url, s.auth, s.type, s.body]), [
    ['POST', '/api/v1/rooms', 'Bearer host-tok', 'application/json', { source: 'tab', audio: true, max_viewers: 4 }],
    ['PATCH', '/api/v1/rooms/abcdef27', 'Bearer host-tok', 'application/json', { source: 'window', audio: false }],
    ['DELETE', '/api/v1/rooms/abcdef27', 'Bearer host-tok', null, null],
    ['POST', '/api/v1/rooms/abcdef27/guests/g-1/admit', 'Bearer host-tok', 'application/json', {}],
    ['POST', '/api/v1/rooms/abcdef27/guests/g-1/kick', 'Bearer host-tok', 'application/json', {}],
    ['GET', '/api/v1/rooms/abcdef27/guest', 'Bearer share-tok', null, null],
    ['POST', '/api/v1/rooms/abcdef27/join', 'Bearer share-tok', 'application/json', { name: 'Moss' }],
    ['POST', '/api/v1/rooms/abcdef27/join', null, 'application/json', {}],
  ]);
  assert.ok(seen.every((s) => s.accept === 'application/json'));
});

test('errors: the cloud’s code and message, a bare status, offline, and ids that never reach a path', async () => {
  const c = cloud({ base });
  const table = [
    [() => { reply = () => [409, { error: 'full', message: 'The room is full (4 viewers).' }]; return c.admit('abcdef27', 'g-1'); }, ['full', 'The room is full (4 viewers).', 409]],
    [() => { reply = () => [502, null]; return c.listRooms(); }, ['error', 'Kestrove Cloud answered 502.', 502]],
    [() => cloud({ base: 'http://127.0.0.1:1' }).me(), ['offline', 'Can’t reach Kestrove Cloud. Check your connection.', 0]],
    [() => c.lookup('../../me', 't'), ['not_found', 'That room doesn’t exist.', 0]],
    [() => c.kick('abcdef27', '../x'), ['not_found', 'That guest has left.', 0]],
  ];
  seen.length = 0;
  for (const [run, [code, message, status]] of table) {
    await assert.rejects(run(), (error) => error instanceof RoomCloudError && error.code === code && error.message === message && error.status === status);
  }
  assert.equal(seen.length, 2, 'bad ids sent nothing');
  assert.equal(roomSocketUrl('https://cloud.example', 'abcdef27'), 'wss://cloud.example/api/v1/rooms/abcdef27/ws');
  assert.equal(roomSocketUrl('http://127.0.0.1:8080', 'abcdef27'), 'ws://127.0.0.1:8080/api/v1/rooms/abcdef27/ws');
});
