// The page's engine calls over a scripted engine_call: error words, the configuration's
// read-modify-write, features per engine process and the restart lifecycle.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

// The desktop transport finds this bridge; each test scripts its engine.
const calls = [];
let engine = () => ({ status: 404, body: null });
globalThis.window = {
  __TALLOWFEN_IPC__: {
    invoke: async (command, args) => {
      assert.equal(command, 'engine_call');
      calls.push(args);
      return engine(args);
    },
  },
};

const { store, update } = await import('../../web/shell/store.js');
const E = await import('../../web/shell/engine.js');

let now = 1_000_000;
const settle = () => new Promise((done) => setTimeout(done, 0));

function snapshot(engineState, client = { kind: 'desktop' }) {
  update({ engine: engineState, client, hosting: { enabled: true, lease: { state: 'held' } } });
}

const ready = (id) => ({ state: 'ready', instance_id: id });
const posts = (path) => calls.filter((c) => c.method === 'POST' && c.path === path);
const toasts = () => store.ui.local.map((t) => [t.text, t.tone]);

// A file the engine keeps and replaces whole.
function fileEngine(file, { configReply = () => ({ status: 200, body: { status: true, instance_id: 'p1' } }) } = {}) {
  return (args) => {
    if (args.method === 'GET' && args.path === '/api/config') return { status: 200, body: { status: true, platform: 'linux', version: '1.2', app_owns_tray: false, ...file } };
    if (args.method === 'POST' && args.path === '/api/config') {
      const reply = configReply(args);
      if (reply.status === 200) {
        for (const key of Object.keys(file)) delete file[key];
        Object.assign(file, args.body);
      }
      return reply;
    }
    if (args.path === '/api/restart') return { status: 202, body: { status: true, restarting: true, instance_id: 'p1' } };
    return { status: 404, body: { error: 'No route.' } };
  };
}

beforeEach(() => {
  calls.length = 0;
  now += 100_000;
  E.resetEngineForTests(() => now);
  Object.assign(store.ui, {
    local: [], engineRestart: new Set(), engineRestartProcesses: new Map(), engineRestarting: null, engineRestartsByTarget: new Map(),
  });
  snapshot(ready('p1'));
});

test('call resolves 2xx bodies and words every refusal', async () => {
  const cases = [
    [{ status: 200, body: { a: 1 } }, { a: 1 }],
    [{ status: 204 }, null],
    [{ status: 400, body: 'Bad key' }, 'Bad key'],
    [{ status: 400, body: { message: 'Told you', error: 'other' } }, 'Told you'],
    [{ status: 400, body: { error: "'enabled' must be a boolean" } }, "'enabled' must be a boolean"],
    [{ status: 409, body: null }, 'The engine refused that.'],
    [{ status: 503, body: {} }, 'The engine answered 503.'],
    [{ status: 0, body: null, dropped: true }, 'The engine answered nothing.'],
    [{}, 'The engine answered nothing.'],
  ];
  for (const [reply, expected] of cases) {
    engine = () => reply;
    if (reply.status >= 200 && reply.status < 300) assert.deepEqual(await E.get('/api/x'), expected);
    else {
      await assert.rejects(E.get('/api/x'), (error) => {
        assert.equal(error.message, expected);
        assert.equal(error.dropped, reply.dropped === true);
        assert.equal(error.status, reply.status ?? 0);
        return true;
      }, JSON.stringify(reply));
    }
  }
  engine = () => { throw 'Kestrove isn’t running.'; };
  await assert.rejects(E.post('/api/restart'), { message: 'Kestrove isn’t running.' });
  engine = () => ({ status: 200, body: null });
  await E.del('/api/tallowfen/clips/a');
  await E.get('/api/config');
  assert.deepEqual(calls.slice(-2), [{ method: 'DELETE', path: '/api/tallowfen/clips/a', body: {} }, { method: 'GET', path: '/api/config' }]);
});

test('readConfig shares one read, keeps it fresh for 4 s, and forgetConfig voids a read in flight', async () => {
  const file = { upnp: 'enabled' };
  engine = fileEngine(file);
  const [a, b] = await Promise.all([E.readConfig(), E.readConfig()]);
  assert.equal(a, b);
  assert.deepEqual(a.config, { upnp: 'enabled' }, 'status words are not the file');
  assert.deepEqual([a.platform, a.version], ['linux', '1.2']);
  now += 3999;
  await E.readConfig();
  assert.equal(calls.length, 1);
  now += 1;
  await E.readConfig();
  await E.readConfig({ fresh: true });
  assert.equal(calls.length, 3);
  now += 4000;
  const voided = E.readConfig();
  E.forgetConfig();
  await assert.rejects(voided, { message: 'The engine changed. Try again.' });
});

test('writeConfig reads fresh, skips unchanged keys, removes on empty and records what may need a restart', async () => {
  const file = { upnp: 'enabled', audio_sink: 'Speakers', port: '47989' };
  engine = fileEngine(file);
  assert.deepEqual(await E.writeConfig({ upnp: 'enabled', port: 47989 }), []);
  assert.equal(posts('/api/config').length, 0, 'nothing changed, nothing sent');
  assert.deepEqual(await E.writeConfig({ audio_sink: '', upnp: 'disabled', gone: null }), ['audio_sink', 'upnp']);
  assert.deepEqual(file, { upnp: 'disabled', port: '47989' });
  assert.deepEqual([...store.ui.engineRestart], ['audio_sink', 'upnp']);
  assert.equal(store.ui.engineRestartProcesses.get('upnp'), 'p1');
  assert.equal(calls.filter((c) => c.path === '/api/config' && c.method === 'GET').length, 2, 'every write reads fresh');

  // An answer lost on the way may still have reached the engine: the key waits for a restart.
  for (const [reply, pending] of [[{ status: 0, body: null, dropped: true }, true], [{ status: 504, body: null }, true], [{ status: 400, body: { error: 'bad' } }, false]]) {
    store.ui.engineRestart.clear();
    engine = fileEngine(file, { configReply: () => reply });
    await assert.rejects(E.writeConfig({ port: String(48000 + reply.status) }));
    assert.equal(store.ui.engineRestart.has('port'), pending, JSON.stringify(reply));
    if (pending) assert.equal(store.ui.engineRestartProcesses.get('port'), null);
  }
});

test('a write whose computer changed while reading fails and sends nothing', async () => {
  let release;
  engine = (args) => (args.method === 'GET' ? new Promise((done) => { release = () => done({ status: 200, body: { status: true } }); }) : { status: 200, body: {} });
  const writing = E.writeConfig({ upnp: 'enabled' });
  await settle();
  snapshot(ready('w1'), { kind: 'web', managed: 'c-attic' });
  release();
  await assert.rejects(writing, { message: 'The engine changed. Try again.' });
  assert.equal(posts('/api/config').length, 0);
});

test('features are read once per engine process; a failed read is asked again', async () => {
  let answer = { status: 500, body: null };
  engine = () => answer;
  assert.deepEqual(await E.engineFeatures(), []);
  answer = { status: 200, body: { features: ['app_lease', 7] } };
  assert.deepEqual(await E.engineFeatures(), ['app_lease', '7']);
  assert.equal(await E.engineHas('app_lease'), true);
  assert.equal(await E.engineHas('clip_edit'), false);
  assert.equal(calls.length, 2);
  snapshot(ready('p2'));
  answer = { status: 200, body: {} };
  assert.deepEqual(await E.engineFeatures(), [], 'a new process is asked again');
  assert.equal(calls.length, 3);
});

test('a restart is done only when a new process answers; writes after the request stay pending', async () => {
  const file = { upnp: 'enabled' };
  engine = fileEngine(file);
  await E.writeConfig({ upnp: 'disabled' });
  await E.restart();
  assert.equal(store.ui.engineRestarting.phase, 'waiting');
  assert.deepEqual(store.ui.engineRestarting.keys, ['upnp']);
  await E.restart();
  assert.equal(posts('/api/restart').length, 1, 'one restart while one is waiting');
  await E.writeConfig({ port: '48010' });
  assert.deepEqual(store.ui.engineRestarting.keys, ['upnp'], 'a later write is not counted as applied');
  snapshot(ready('p1'));
  assert.equal(store.ui.engineRestarting.phase, 'waiting', 'the same process is the old one');
  snapshot({ state: 'not_running', instance_id: null });
  snapshot(ready('p9'));
  assert.equal(store.ui.engineRestarting, null);
  assert.deepEqual([...store.ui.engineRestart], ['port']);
  assert.deepEqual(toasts(), [['Engine restarted', 'ok']]);
});

test('refused, maybe accepted and timed-out restarts', async () => {
  store.ui.engineRestart.add('upnp');
  engine = () => ({ status: 503, body: { error: 'Relay busy' } });
  await assert.rejects(E.restart(), { message: 'Couldn’t restart the engine: Relay busy' });
  assert.deepEqual([store.ui.engineRestarting.phase, store.ui.engineRestarting.error], ['failed', 'Couldn’t restart the engine: Relay busy']);
  E.dismissRestartError();
  assert.equal(store.ui.engineRestarting, null);
  assert.ok(store.ui.engineRestart.has('upnp'), 'its keys stay pending');

  // An older engine closes the connection: maybe accepted, proven by the engine going away.
  engine = () => ({ status: 0, body: null, dropped: true });
  await E.restart();
  assert.deepEqual([store.ui.engineRestarting.phase, store.ui.engineRestarting.from], ['waiting', 'p1']);
  now += 60_001;
  snapshot(ready('p1'));
  assert.equal(store.ui.engineRestarting.phase, 'failed');
  assert.equal(store.ui.engineRestarting.error, 'The engine didn’t restart. Try again.');
  assert.deepEqual(toasts().at(-1), ['The engine didn’t restart. Try again.', 'danger']);
});

test('a restart never answered stays requested; a second ask sends nothing', async () => {
  engine = () => new Promise(() => {});
  E.restart();
  await settle();
  assert.equal(store.ui.engineRestarting.phase, 'requested');
  E.restart();
  await settle();
  assert.equal(posts('/api/restart').length, 1);
});

test('switching computers puts a waiting restart away as not confirmed and shows the other computer’s keys', async () => {
  engine = fileEngine({});
  store.ui.engineRestart.add('upnp');
  await E.restart();
  E.markRestart(['port'], 'web:c-attic', 'w1');
  snapshot(ready('w1'), { kind: 'web', managed: 'c-attic' });
  assert.deepEqual([...store.ui.engineRestart], ['port']);
  assert.equal(store.ui.engineRestarting, null);
  const away = store.ui.engineRestartsByTarget.get('desktop');
  assert.deepEqual([away.engineRestarting.phase, away.engineRestarting.error], ['failed', 'Restart not confirmed. Check this computer again.']);
  snapshot(ready('p1'));
  assert.deepEqual([...store.ui.engineRestart], ['upnp']);
  assert.equal(store.ui.engineRestarting.phase, 'failed');
});

test('a restart the page did not ask for applies what the new process read at its start', async () => {
  E.markRestart(['upnp'], 'desktop', 'p1');
  E.markRestart(['port'], 'desktop', null);
  snapshot(ready('p2'));
  assert.deepEqual([...store.ui.engineRestart], ['port'], 'a key without a known process stays');
  E.markRestart(['audio_sink'], 'desktop', 'p2');
  snapshot(ready('p2'));
  assert.deepEqual([...store.ui.engineRestart].sort(), ['audio_sink', 'port']);
  // A failed restart that came back after all: its keys are applied.
  store.ui.engineRestarting = { phase: 'failed', target: 'desktop', from: 'p2', keys: ['audio_sink'], at: now, down: false, error: 'x' };
  snapshot(ready('p3'));
  assert.deepEqual([...store.ui.engineRestart], ['port']);
  assert.equal(store.ui.engineRestarting, null);
});

test('asBool and asNumber', () => {
  const bools = [[undefined, true, true], [null, false, false], ['', true, true], ['enabled', false, true], ['true', false, true], ['1', false, true], [true, false, true], ['disabled', true, false], ['yes', true, false], [0, true, false]];
  for (const [value, fallback, expected] of bools) assert.equal(E.asBool(value, fallback), expected, String(value));
  const numbers = [[undefined, 5, 5], ['', 5, 5], ['12', 5, 12], ['abc', 5, 5], [Infinity, 5, 5], [0, 5, 0]];
  for (const [value, fallback, expected] of numbers) assert.equal(E.asNumber(value, fallback), expected, String(value));
});
