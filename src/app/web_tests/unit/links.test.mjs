// Share links over a scripted engine: the list's order, kept addresses across a reload and
// dropped when expired or revoked, the create and update bodies, old-link handling, the
// viewer clamp and the level Accept gives.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
let engine = () => ({ status: 404, body: null });
globalThis.window = {
  __TALLOWFEN_IPC__: { invoke: async (command, args) => { calls.push(args); return engine(args); } },
  addEventListener: () => {},
};
const stored = new Map();
let refuseWrites = false;
globalThis.localStorage = {
  getItem: (key) => (stored.has(key) ? stored.get(key) : null),
  setItem: (key, value) => {
    if (refuseWrites) throw new Error('quota');
    stored.set(key, String(value));
  },
};

const L = await import('../../web/shell/invites.js');
const { normalize } = await import('../../web/shell/state.js');
const { permissionsFor } = await import('../../web/shell/rights.js');

let now = 1_700_000_000_000;
const seconds = () => Math.floor(now / 1000);

beforeEach(() => {
  calls.length = 0;
  stored.clear();
  refuseWrites = false;
  now = 1_700_000_000_000;
  L.resetLinksForTests(() => now);
});

test('the list: personal first, then newest; findLink', () => {
  L.remember({ invites: [{ id: 'a', created: 10 }, { id: 'p', personal: true, created: 1 }, { id: 'b', created: 30 }], max_viewers: 20 });
  assert.deepEqual(L.knownLinks().map((l) => l.id), ['p', 'b', 'a']);
  assert.equal(L.findLink('b').created, 30);
  assert.equal(L.findLink('zz'), null);
});

test('a made link keeps its address across a reload until it expires or is revoked', async () => {
  engine = ({ method, path, body }) => {
    if (method === 'POST' && path === '/api/webrtc/invites') {
      return { status: 200, body: { invite: { id: body.label === 'Short' ? 's1' : 'l1', expires: seconds() + (body.label === 'Short' ? 60 : 86400) }, url: `https://x.example/j/${body.label}` } };
    }
    if (method === 'DELETE') return { status: 200, body: { status: true } };
    return { status: 404, body: null };
  };
  const made = await L.createLink({ label: '  Short ', level: 'view', maxViewers: 1, requireApproval: true, ttlMinutes: 60 });
  assert.deepEqual(calls[0].body, {
    label: 'Short', ttl_minutes: 60, max_viewers: 1, role: 'watch', permissions: permissionsFor('view'), require_approval: true,
  });
  assert.equal(made.url, 'https://x.example/j/Short');
  await L.createLink({ label: 'Long', level: 'gamepad', maxViewers: 4 });
  assert.equal(calls[1].body.role, 'controller');
  // A reload: the map is read again from storage.
  L.resetLinksForTests(() => now);
  assert.equal(L.linkUrl('s1'), 'https://x.example/j/Short');
  now += 120_000;
  L.resetLinksForTests(() => now);
  assert.equal(L.linkUrl('s1'), null, 'expired entries go when the map is read');
  assert.deepEqual(Object.keys(JSON.parse(stored.get(L.LINK_URLS_KEY))), ['l1']);
  await L.revokeLink('l1');
  assert.equal(calls.at(-1).method, 'DELETE');
  assert.equal(calls.at(-1).path, '/api/webrtc/invites/l1');
  L.resetLinksForTests(() => now);
  assert.equal(L.linkUrl('l1'), null, 'a revoked link is forgotten on this device');
});

test('unreadable or unwritable storage: an empty map, addresses for the page’s life', async () => {
  stored.set(L.LINK_URLS_KEY, '{not json');
  assert.equal(L.linkUrl('x'), null);
  refuseWrites = true;
  engine = () => ({ status: 200, body: { invite: { id: 'm1', expires: null }, url: 'https://x.example/j/m' } });
  await L.createLink({});
  assert.equal(L.linkUrl('m1'), 'https://x.example/j/m');
  engine = () => ({ status: 200, body: { invite: { id: 'm2' } } });
  const answer = await L.createLink({});
  assert.equal(answer.url, null);
  assert.equal(L.linkUrl('m2'), null, 'no address, nothing kept');
});

test('updateLink sends only what changes', async () => {
  engine = () => ({ status: 200, body: { status: true } });
  await L.updateLink('a', { level: 'view' });
  await L.updateLink('a', { requireApproval: false });
  assert.deepEqual(calls.map((c) => c.body), [{ role: 'watch', permissions: permissionsFor('view') }, { require_approval: false }]);
});

test('linkPermissions, old links and the Several clamp', () => {
  assert.deepEqual(L.linkPermissions({ permissions: { gamepad: true } }), { ...permissionsFor('view'), gamepad: true });
  assert.deepEqual(L.linkPermissions({ role: 'keyboard_mouse' }), permissionsFor('kbm'));
  assert.deepEqual(L.linkPermissions({}), permissionsFor('view'));
  const cases = [
    [{ role: 'controller' }, 'input'], [{ permissions: permissionsFor('view'), downgraded: true }, 'downgraded'],
    [{ role: 'watch' }, null], [{ personal: true, role: 'controller' }, null],
  ];
  for (const [link, access] of cases) assert.equal(L.oldLinkAccess(link), access, JSON.stringify(link));
  assert.deepEqual([20, 1, 6, undefined, 0].map((max) => L.severalViewers({ max_viewers: max })), [16, 2, 6, 4, 4]);
});

test('acceptLevel: a friend’s own level, else their defaults; a link guest always View', () => {
  const state = normalize({
    friends: [{ id: 'f1', defaults: { gamepad: true, keyboard: false, mouse: false } }, { id: 'f2', defaults: { gamepad: true, keyboard: true, mouse: true } }],
    guests: [
      { id: 'g1', state: 'pending', friend_id: 'f1', permissions: {} },
      { id: 'g2', state: 'pending', friend_id: 'f2', permissions: { gamepad: true, keyboard_as_controller: true } },
      { id: 'g3', state: 'pending', invite_id: 'i', permissions: permissionsFor('kbm') },
    ],
  });
  assert.equal(L.acceptLevel(state, { id: 'cr-g1', guest_id: 'g1', friend_id: 'f1' }), 'gamepad');
  assert.equal(L.acceptLevel(state, state.guests[1]), 'gamepad');
  assert.equal(L.acceptLevel(state, state.guests[2]), 'view');
});
