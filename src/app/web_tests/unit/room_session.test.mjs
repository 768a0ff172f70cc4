// The guest page's session and the host's share controller with a scripted cloud, socket and
// media: how each start ends, the name rules on the way in, the socket's states, media retries
// and byes, leaving; the host's picker words, a cloud refusal, a stop while opening, the limit
// and the cloud closing the room.
import { test, mock, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const { GuestSession, MEDIA_RETRIES } = await import('../../web/webhost/guest.js');
const { BrowserShare } = await import('../../web/webhost/share.js');
const { RoomCloudError } = await import('../../web/webhost/cloud.js');

const ROOM = 'abcdefgh';
const room = { id: ROOM, host: { name: 'Wren' }, source: 'window', max_viewers: 4 };

class FakeSocket {
  static all = [];
  constructor(url, protocols) {
    Object.assign(this, { url, protocols, readyState: 0, sent: [] });
    FakeSocket.all.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close(code = 1000) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code });
  }
  opened() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(message) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

class FakeSubscriber {
  static all = [];
  constructor(options) {
    Object.assign(this, options, { closed: false });
    FakeSubscriber.all.push(this);
  }
  start() {
    this.onState('connecting');
  }
  signal() {}
  setView() {}
  stats() {
    return Promise.resolve(null);
  }
  close() {
    this.closed = true;
  }
}

function storage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k), map };
}

const refuse = (code, status = 400) => () => Promise.reject(new RoomCloudError(code, `refused ${code}`, status));

function guest(hash, api = {}, { path = `/r/${ROOM}`, session = storage() } = {}) {
  const calls = [];
  const recorded = Object.fromEntries(Object.entries({
    lookup: () => Promise.resolve({ room }),
    me: refuse('unauthorized', 401),
    joinWithLink: (id, name) => Promise.resolve({ guest: { id: 'g1', name, state: 'pending' }, guest_token: 'gt-1', room, ice_servers: [] }),
    joinWithAccount: () => Promise.resolve({ guest: { id: 'g1', name: 'Ash', state: 'admitted' }, guest_token: 'gt-1', room }),
    ...api,
  }).map(([name, fn]) => [name, (...args) => {
    calls.push([name, ...args]);
    return fn(...args);
  }]));
  const s = new GuestSession({
    location: { pathname: path, hash, origin: 'http://127.0.0.1:9' }, storage: storage(), session,
    api: recorded, WebSocketImpl: FakeSocket, SubscriberImpl: FakeSubscriber,
  });
  return { s, calls, session };
}

beforeEach(() => {
  FakeSocket.all = [];
  FakeSubscriber.all = [];
  globalThis.RTCPeerConnection = class {};
});

test('how the guest page starts, by address and by what the cloud answers', async () => {
  const notFound = refuse('not_found', 404);
  const cases = [
    ['no room id', '', {}, { path: '/r/' }, ['ended', 'no_link']],
    ['share link', '#t=share', {}, {}, ['name', null]],
    ['share link, room gone', '#t=share', { lookup: notFound }, {}, ['ended', 'link_expired']],
    ['share link, too many tries', '#t=share', { lookup: refuse('rate_limited', 429) }, {}, ['ended', 'rate_limited']],
    ['share link, full', '#t=share', { lookup: refuse('full', 409) }, {}, ['ended', 'full']],
    ['share link, offline', '#t=share', { lookup: refuse('offline') }, {}, ['ended', 'disconnected']],
    ['guest token', '#g=gt-9', {}, {}, ['resuming', null]],
    ['stale guest token with a share token', '#g=old&t=share', { lookup: (id, token) => (token === 'old' ? notFound() : Promise.resolve({ room })) }, {}, ['name', null]],
    ['stale guest token alone', '#g=old', { lookup: notFound }, {}, ['ended', 'link_expired']],
    ['guest token, offline', '#g=old&t=share', { lookup: refuse('offline') }, {}, ['ended', 'disconnected']],
    ['account, signed in', '', {}, {}, ['session', null]],
    ['account, signed out', '', { joinWithAccount: refuse('unauthorized', 401) }, {}, ['ended', 'sign_in']],
    ['account, not a friend', '', { joinWithAccount: refuse('forbidden', 403) }, {}, ['ended', 'forbidden']],
  ];
  for (const [name, hash, api, options, expected] of cases) {
    const { s } = guest(hash, api, options);
    await s.init();
    assert.deepEqual([s.screen, s.reason], expected, name);
  }
  // Resuming connects with the stored guest token; a stale one is forgotten.
  const kept = guest('', {}, { session: storage({ [`tallowfen.room.${ROOM}`]: JSON.stringify({ token: 'gt-7' }) }) });
  await kept.s.init();
  assert.equal(kept.s.screen, 'resuming');
  assert.deepEqual(FakeSocket.all.at(-1).protocols, ['tallowfen-room.v1', 'bearer.gt-7']);
  const stale = guest('#t=share', { lookup: (id, token) => (token === 'gt-7' ? refuse('not_found', 404)() : Promise.resolve({ room })) },
    { session: storage({ [`tallowfen.room.${ROOM}`]: JSON.stringify({ token: 'gt-7' }) }) });
  await stale.s.init();
  assert.equal(stale.s.screen, 'name');
  assert.equal(stale.session.map.size, 0);
  delete globalThis.RTCPeerConnection;
  const old = guest('#t=share');
  await old.s.init();
  assert.deepEqual([old.s.screen, old.s.reason], ['ended', 'unsupported']);
});

test('the name screen: 32 characters pass and 33 do not; cloud refusals end the page or show under the field', async () => {
  const { s, calls, session } = guest('#t=share');
  await s.init();
  assert.equal(await s.submitName('x'.repeat(33)), false);
  assert.equal(s.nameError, 'Use 32 characters or fewer.');
  assert.equal(await s.submitName('   '), false);
  assert.equal(s.nameError, 'Enter a name so the host knows who you are.');
  assert.equal(calls.filter(([name]) => name === 'joinWithLink').length, 0);
  const [first, second] = await Promise.all([s.submitName(` ${'ü'.repeat(32)} `), s.submitName('Again')]);
  assert.deepEqual([first, second], [true, false]); // a second press while joining sends nothing
  assert.deepEqual(calls.find(([name]) => name === 'joinWithLink'), ['joinWithLink', ROOM, 'ü'.repeat(32), 'share']);
  assert.equal(s.screen, 'waiting');
  assert.equal(session.map.get(`tallowfen.room.${ROOM}`), JSON.stringify({ token: 'gt-1' }));
  assert.deepEqual(FakeSocket.all.at(-1).protocols, ['tallowfen-room.v1', 'bearer.gt-1']);

  for (const [code, screen, words] of [['full', 'ended', null], ['bad_name', 'name', 'refused bad_name'], ['offline', 'name', 'Couldn’t join. Try again.']]) {
    const other = guest('#t=share', { joinWithLink: refuse(code) });
    await other.s.init();
    await other.s.submitName('Ash');
    assert.deepEqual([other.s.screen, other.s.nameError ?? null], [screen, words], code);
  }
});

// Only setTimeout runs on the test's clock. Node 18's mock timers take the list of APIs itself,
// later ones an options object (and read a bare list as no list, mocking every API).
function mockTimeouts(t) {
  try {
    t.mock.timers.enable({ apis: ['setTimeout'] });
  } catch (error) {
    if (error?.code !== 'ERR_INVALID_ARG_TYPE') throw error;
    t.mock.timers.enable(['setTimeout']);
    clearOnlyPending();
  }
}

// Node 18's mock clearTimeout, given no timer or one that already ran, cancels another one still
// pending (the page clears its retry timer before every start). A real clearTimeout ignores
// both, so only pending timers reach the mock's; the mock puts the real functions back at the end.
function clearOnlyPending() {
  const mockedSet = globalThis.setTimeout;
  const mockedClear = globalThis.clearTimeout;
  const pending = new Set();
  globalThis.setTimeout = (fn, ms, ...args) => {
    const id = mockedSet((...given) => {
      pending.delete(id);
      fn(...given);
    }, ms, ...args);
    pending.add(id);
    return id;
  };
  globalThis.clearTimeout = (id) => {
    if (pending.delete(id)) mockedClear(id);
  };
}

test('socket states, media retries, byes and leaving', async (t) => {
  mockTimeouts(t);
  const { s, session } = guest('#t=share');
  await s.init();
  await s.submitName('Ash');
  const socket = FakeSocket.all.at(-1);
  socket.opened();
  socket.receive({ type: 'hello', room, guest: { id: 'g1', state: 'pending' }, host_online: true, state: 'pending' });
  assert.equal(s.screen, 'waiting');
  socket.receive({ type: 'state', state: 'admitted' });
  assert.equal(s.screen, 'session');
  assert.equal(FakeSubscriber.all.length, 1);
  // Failures retry 1000 ms × the attempt apart; live resets the count.
  FakeSubscriber.all[0].onState('failed');
  t.mock.timers.tick(999);
  assert.equal(FakeSubscriber.all.length, 1);
  t.mock.timers.tick(1);
  assert.equal(FakeSubscriber.all.length, 2);
  FakeSubscriber.all[1].onState('live');
  assert.equal(s.media, 'live');
  for (let attempt = 1; attempt <= MEDIA_RETRIES; attempt++) {
    FakeSubscriber.all.at(-1).onState('failed');
    t.mock.timers.tick(1000 * attempt);
  }
  assert.equal(FakeSubscriber.all.length, 2 + MEDIA_RETRIES);
  // The host dropping and coming back while the media is not live restarts it.
  socket.receive({ type: 'host', online: false });
  assert.equal(s.hostOnline, false);
  socket.receive({ type: 'host', online: true });
  assert.equal(FakeSubscriber.all.length, 3 + MEDIA_RETRIES);
  FakeSubscriber.all.at(-1).onState('failed');
  for (let attempt = 1; attempt <= MEDIA_RETRIES; attempt++) {
    t.mock.timers.tick(1000 * attempt);
    FakeSubscriber.all.at(-1).onState('failed');
  }
  assert.deepEqual([s.screen, s.reason], ['ended', 'connection_lost']);
  assert.ok(FakeSubscriber.all.every((sub) => sub.closed));
  assert.equal(session.map.size, 1); // a lost connection may resume

  // A bye from the host, and a final close of the socket, in and before a session.
  for (const [bye, reason] of [['kicked', 'kicked'], ['full', 'full'], ['no_codec', 'unsupported'], ['stopped', 'ended'], ['other', 'ended']]) {
    const g = guest('', {});
    await g.s.init();
    FakeSubscriber.all.at(-1).onBye(bye);
    assert.equal(g.s.reason, reason, bye);
  }
  const inSession = guest('');
  await inSession.s.init();
  FakeSocket.all.at(-1).opened();
  FakeSocket.all.at(-1).close(4004);
  assert.equal(inSession.s.reason, 'ended');
  const waiting = guest('#t=share');
  await waiting.s.init();
  await waiting.s.submitName('Ash');
  FakeSocket.all.at(-1).opened();
  FakeSocket.all.at(-1).close(4001);
  assert.equal(waiting.s.reason, 'disconnected');

  // Leaving sends leave, closes the socket 150 ms later and forgets the guest token.
  const leaving = guest('#t=share');
  await leaving.s.init();
  await leaving.s.submitName('Ash');
  const open = FakeSocket.all.at(-1);
  open.opened();
  leaving.s.leave();
  assert.deepEqual(open.sent.at(-1), { type: 'leave' });
  assert.deepEqual([leaving.s.screen, leaving.s.reason, leaving.session.map.size], ['ended', 'left', 0]);
  t.mock.timers.tick(149);
  assert.equal(open.readyState, 1);
  t.mock.timers.tick(1);
  assert.equal(open.readyState, 3);
});

// A publisher stand-in the test steers: what the picker answers, what it was told.
function fakePublisher(pick) {
  return class {
    constructor(options) {
      Object.assign(this, options, { state: 'idle', reason: null, source: { surface: 'window', audio: false }, admitted: new Set(), told: [] });
      fakePublisher.last = this;
    }
    async start() {
      const answer = await pick();
      if (answer === true) this.state = 'live';
      else Object.assign(this, { state: 'error', reason: answer });
      return answer === true;
    }
    counted() {
      return this.admitted.size;
    }
    admit(id) {
      if (this.admitted.size >= this.maxViewers) return false;
      this.admitted.add(id);
      return true;
    }
    remove(id, bye) {
      this.admitted.delete(id);
      this.told.push(['remove', id, bye]);
    }
    signal(...args) {
      this.told.push(['signal', ...args]);
    }
    stop(reason) {
      if (this.state === 'stopped') return;
      Object.assign(this, { state: 'stopped', reason });
      this.onChange();
    }
    snapshot() {
      return { source: this.source, viewers: [...this.admitted].map((id) => ({ id })) };
    }
  };
}

function hostShare(pick, api = {}) {
  const calls = [];
  const fn = (name, answer) => (...args) => {
    calls.push([name, ...args]);
    return answer(...args);
  };
  const share = new BrowserShare({
    origin: 'http://127.0.0.1:9', maxViewers: 2, PublisherImpl: fakePublisher(pick), WebSocketImpl: FakeSocket,
    api: {
      createRoom: fn('createRoom', api.createRoom ?? (() => Promise.resolve({ room, share_url: 'http://127.0.0.1:9/r/abcdefgh#t=s', host_token: 'ht', ice_servers: [] }))),
      closeRoom: fn('closeRoom', () => Promise.resolve(null)),
      admit: fn('admit', () => Promise.resolve({})),
      kick: fn('kick', () => Promise.resolve({})),
      reject: fn('reject', () => Promise.resolve({})),
      updateRoom: fn('updateRoom', () => Promise.resolve({})),
    },
  });
  return { share, calls };
}

test('the share controller: picker words, a cloud refusal, a stop while opening, the limit and a room closed elsewhere', async () => {
  for (const [answer, words] of [
    ['denied', 'Nothing was shared. Pick a screen, window or tab to start.'],
    ['unsupported', 'This browser can’t share its screen. Use a current Chrome, Edge or Firefox on a computer.'],
    ['failed', 'Sharing didn’t start. Try again.'],
  ]) {
    const { share } = hostShare(() => Promise.resolve(answer));
    await share.start();
    assert.deepEqual([share.state, share.message], ['error', words], answer);
  }

  const refused = hostShare(() => Promise.resolve(true), { createRoom: refuse('quota', 429) });
  await refused.share.start();
  assert.deepEqual([refused.share.state, refused.share.reason, refused.share.message], ['error', 'cloud', 'refused quota']);
  assert.equal(fakePublisher.last.state, 'stopped');

  // Stopped while the cloud opens the room: the new room closes quietly.
  let opened;
  const slow = hostShare(() => Promise.resolve(true), { createRoom: () => new Promise((done) => { opened = done; }) });
  const starting = slow.share.start();
  await new Promise((done) => setImmediate(done));
  assert.equal(slow.share.state, 'opening');
  slow.share.stop();
  opened({ room, share_url: 'x', host_token: 'ht' });
  await starting;
  assert.deepEqual([slow.share.state, slow.share.reason], ['ended', 'stopped']);
  assert.deepEqual(slow.calls.filter(([name]) => name === 'closeRoom'), [['closeRoom', ROOM]]);
  assert.equal(FakeSocket.all.length, 0);

  // Live: the room socket with the host token; guests listed, admitted up to the page's limit.
  const { share, calls } = hostShare(() => Promise.resolve(true));
  await share.start();
  assert.equal(share.state, 'live');
  const socket = FakeSocket.all.at(-1);
  assert.deepEqual(socket.protocols, ['tallowfen-room.v1', 'bearer.ht']);
  socket.opened();
  const g = (id, state) => ({ id, name: id, state });
  socket.receive({ type: 'hello', room, guests: [g('a', 'admitted'), g('b', 'admitted'), g('c', 'pending')] });
  assert.deepEqual(share.snapshot().pending.map((p) => p.id), ['c']);
  await assert.rejects(share.accept('c'), (e) => e.status === 409 && e.message === 'The room is full (2 viewers).');
  assert.equal(calls.filter(([name]) => name === 'admit').length, 0);
  socket.receive({ type: 'guest', guest: g('c', 'admitted') }); // the cloud let a third in
  assert.deepEqual(calls.filter(([name]) => name === 'kick'), [['kick', ROOM, 'c']]);
  socket.receive({ type: 'guest', guest: g('b', 'kicked') });
  assert.deepEqual(fakePublisher.last.told.at(-1), ['remove', 'b', 'kicked']);
  socket.receive({ type: 'signal', from: 'a', data: { kind: 'hello' } });
  socket.receive({ type: 'signal', from: 'c', data: { kind: 'hello' } }); // not admitted here
  assert.deepEqual(fakePublisher.last.told.filter(([what]) => what === 'signal'), [['signal', 'a', 'a', { kind: 'hello' }]]);
  // A second hello no longer lists a: it left.
  socket.receive({ type: 'hello', room, guests: [] });
  assert.deepEqual(share.snapshot().viewers, []);
  // A final close from the cloud ends the share as closed, without closing the room again.
  socket.close(4000);
  assert.deepEqual([share.state, share.reason], ['ended', 'closed']);
  assert.equal(calls.filter(([name]) => name === 'closeRoom').length, 0);
});
