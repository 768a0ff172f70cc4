// The Squad view's rules: games by key and title, the watching hint, Lined up, the download
// plan, swipes, Follow, the next stage, the frame address and the focus publisher's pace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  titleKey, gameGroups, watchingHint, syncDelays, allocate, swipeStep, followStep, nextStage, immersive, phoneColumns,
  perspectiveAddress, cloudOrigin, createFocusPublisher, rateLimited, OUTSIDE_CLOUD, ownerWords, watchLabel, moreGames,
} from '../../web/shell/squad-model.js';

const friend = (id, owner, game, game_key = null, extra = {}) => ({
  id, name: `${owner}’s PC`, online: true, hosting: true, sharing: 'screen', owner: { id: owner, name: owner }, game, game_key, ...extra,
});

test('title keys and game groups by store key, then by title', () => {
  assert.equal(titleKey('  Moss™ Harbour®: The ©Sequel!! '), 'moss harbour the sequel');
  assert.equal(titleKey('Ｍｏｓｓ　Harbour'), 'moss harbour');
  const ids = (groups) => groups.map((g) => [g.key, g.computers.map((c) => c.id)]);
  const cases = [
    ['same store, other keys: two games', [friend('a', 'A', 'Moss Harbour', 'steam:1'), friend('b', 'B', 'Moss Harbour', 'steam:2')], []],
    ['other stores, same title: one game', [friend('a', 'A', 'Moss Harbour', 'steam:1'), friend('b', 'B', 'moss harbour™', 'epic:Moss')], [['steam:1', ['a', 'b']]]],
    ['a key-less title joins when it matches every member', [friend('a', 'A', 'Moss Harbour', 'steam:1'), friend('b', 'B', 'Moss Harbour', 'epic:Moss'), friend('c', 'C', 'Moss Harbour')], [['steam:1', ['a', 'b', 'c']]]],
    ['but not a group it only half matches', [friend('a', 'A', 'Moss Harbour', 'steam:1'), friend('b', 'B', 'Moss Harbour', 'steam:2'), friend('c', 'C', 'Moss Harbour')], [['steam:1', ['a', 'c']]]],
    ['the key is the first non-null one', [friend('a', 'A', 'Kiln'), friend('b', 'B', 'KILN', 'apps:kiln')], [['apps:kiln', ['a', 'b']]]],
    ['mine, offline, not hosting, not sharing and game-less are skipped', [
      friend('a', 'A', 'Kiln'), friend('m', 'me', 'Kiln'), { ...friend('t', 'T', 'Kiln'), owner: null, this: true },
      friend('o', 'O', 'Kiln', null, { online: false }), friend('h', 'H', 'Kiln', null, { hosting: false }),
      friend('s', 'S', 'Kiln', null, { sharing: null }), friend('g', 'G', ''),
    ], []],
  ];
  for (const [name, computers, want] of cases) assert.deepEqual(ids(gameGroups(computers, 'me')), want, name);
});

test('the watching hint picks the squad sharing most, then the one with more watchers', () => {
  const group = { computers: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] };
  const w = (...list) => list.map((name) => ({ id: name, name }));
  const squads = [
    { id: 's1', computers: [{ id: 'a' }], watchers: w('Ada', 'Bo', 'Cy') },
    { id: 's2', computers: [{ id: 'a' }, { id: 'b' }], watchers: w('me', 'Dot') },
    { id: 's3', computers: [{ id: 'b' }, { id: 'c' }], watchers: w('Eve', 'Fin', 'Gil', 'me') },
    { id: 's4', computers: [{ id: 'a' }, { id: 'b' }, { id: 'c' }], watchers: w('me') },
  ];
  const hint = watchingHint(squads, group, 'me');
  assert.deepEqual([hint.squad.id, hint.text, hint.first.name], ['s3', 'Eve and 2 others are watching', 'Eve']);
  assert.equal(watchingHint(squads.slice(0, 2), group, 'me').text, 'Dot is watching');
  assert.equal(watchingHint([{ id: 'x', computers: [{ id: 'c' }], watchers: w('Ada', 'Bo') }], group, 'me').text, 'Ada and Bo are watching');
  assert.equal(watchingHint([squads[3]], group, 'me'), null);
});

test('a Playing together card’s owners, its Watch squad label and the more-games button', () => {
  const group = (...names) => ({ title: 'Kiln', computers: names.map((name, i) => ({ id: `c${i}`, owner: { id: name, name }, access: i === 0 ? 'allowed' : 'asks' })) });
  assert.deepEqual(ownerWords(group('Ann', 'Bo')), { text: 'Ann, Bo', tip: 'Ann: can watch · Bo: asks first' });
  assert.equal(ownerWords(group('Ann', 'Bo', 'Cy', 'Dot', 'Eve')).text, 'Ann, Bo, Cy +2');
  const hint = (...names) => ({ squad: { watchers: names.map((name) => ({ id: name, name })) } });
  assert.deepEqual([null, hint('me'), hint('me', 'Ann'), hint('Ann', 'me', 'Bo', 'Cy')].map((h) => watchLabel(group('Ann', 'Bo'), h, 'me')),
    ['Watch squad: Kiln', 'Watch squad: Kiln', 'Watch squad with Ann', 'Watch squad with Ann, Bo and Cy']);
  assert.deepEqual([[1, false], [3, false], [3, true]].map(([n, open]) => moreGames(n, open)), ['+1 more game', '+3 more games', 'Show fewer games']);
});

test('Lined up steps towards the slowest perspective within 250 ms and says who is behind', () => {
  const live = (id, latencyMs, extra = {}) => ({ id, state: 'live', stats: { sync: true, latencyMs, extraMs: 0, ...extra } });
  const views = [live('a', 80), live('b', 120), live('c', 500), { id: 'd', state: 'live', stats: { sync: false, latencyMs: 90, extraMs: 0 } }, { id: 'e', state: 'connecting' }];
  let step = syncDelays(views, {});
  assert.deepEqual(step, { delays: { a: 40, b: 40, c: 0, d: 0, e: 0 }, behind: { c: 170 } });
  for (let i = 0; i < 10; i++) step = syncDelays(views, step.delays);
  assert.deepEqual(step.delays, { a: 250, b: 210, c: 0, d: 0, e: 0 });
  // Under the deadband nothing moves; the extra delay a frame already adds counts.
  assert.deepEqual(syncDelays([live('a', 100), live('b', 105)], { a: 0, b: 0 }).delays, { a: 0, b: 0 });
  assert.deepEqual(syncDelays([live('a', 300, { extraMs: 200 }), live('b', 160)], { a: 30, b: 0 }).delays, { a: 60, b: 0 });
  assert.deepEqual(syncDelays([live('a', 100, { latencyMs: NaN })], { a: 120 }).delays, { a: 0 });
});

test('the download plan for Focus and Grid, with and without data saver', () => {
  const five = ['p1', 'p2', 'p3', 'p4', 'p5'];
  const kbps = (plan) => Object.fromEntries(Object.entries(plan).map(([id, e]) => [id, `${e.role} ${e.caps.height}p${e.caps.fps} ${e.caps.kbps}`]));
  const cases = [
    ['focus, 25 000', five, 'p1', {}, { p1: 'focus 1080p60 20000', p2: 'tile 360p30 800', p3: 'tile 360p30 800', p4: 'tile 360p30 800', p5: 'tile 360p30 800' }],
    ['grid saver, 4000', five, 'p1', { layout: 'grid', saver: true, budget: 4000 }, { p1: 'grid 360p30 400', p2: 'grid 360p30 400', p3: 'grid 360p30 400', p4: 'grid 360p30 400', p5: 'grid 360p30 400' }],
    ['grid, the cell with sound first, the end parked', five, 'p4', { layout: 'grid', budget: 5000 }, { p4: 'grid 540p30 1483', p1: 'grid 540p30 1483', p2: 'grid 540p30 1483', p3: 'parked 540p30 0', p5: 'parked 540p30 0' }],
    ['focus, tight: tiles dropped from the end', five, 'p3', { budget: 6000 }, { p1: 'tile 360p30 725', p2: 'tile 360p30 725', p4: 'parked 360p30 0', p5: 'parked 360p30 0', p3: 'focus 1080p60 4000' }],
    ['focus, the warm old stage takes half of what is left', ['p1', 'p2', 'p3'], 'p2', { warm: 'p1' }, { p1: 'tile 1080p60 11935', p2: 'focus 1080p60 11935', p3: 'tile 360p30 800' }],
    ['focus saver: no warm stage, 400 tiles', ['p1', 'p2', 'p3'], 'p1', { saver: true, budget: 3000, warm: 'p2' }, { p2: 'tile 360p30 400', p3: 'tile 360p30 400', p1: 'focus 540p30 1870' }],
    ['the total never passes the ceiling', ['p1'], 'p1', { budget: 90000 }, { p1: 'focus 1080p60 20000' }],
    ['one perspective alone', ['p1'], 'p9', { budget: 3000 }, { p1: 'focus 1080p60 2890' }],
  ];
  for (const [name, ids, focus, options, want] of cases) assert.deepEqual(kbps(allocate(ids, focus, options)), want, name);
  assert.deepEqual(allocate([], null), {});
});

test('swipes, Follow and the stage after a loss', () => {
  const swipes = [[{ dx: -60, dy: 39, ms: 500 }, 'next'], [{ dx: 80, dy: -10, ms: 200 }, 'previous'], [{ dx: -59, dy: 0, ms: 100 }, null], [{ dx: -90, dy: 40, ms: 100 }, null], [{ dx: 90, dy: 0, ms: 501 }, null]];
  for (const [move, want] of swipes) assert.equal(swipeStep(move), want, JSON.stringify(move));

  const have = new Set(['p1', 'p2', 'p3']);
  const steps = [
    ['picking while following stops following', { focus: 'p1', following: 'ann' }, { kind: 'pick', id: 'p3' }, { focus: 'p3', following: null, stopped: true }],
    ['a pick of a missing view keeps the stage', { focus: 'p1', following: null }, { kind: 'pick', id: 'p9' }, { focus: 'p1', following: null, stopped: false }],
    ['follow copies their focus', { focus: 'p1', following: null }, { kind: 'follow', account: 'ann', focus: 'p2' }, { focus: 'p2', following: 'ann', stopped: false }],
    ['follow of someone choosing keeps mine', { focus: 'p1', following: null }, { kind: 'follow', account: 'ann', focus: null }, { focus: 'p1', following: 'ann', stopped: false }],
    ['their change moves my stage', { focus: 'p1', following: 'ann' }, { kind: 'remote', account: 'ann', focus: 'p3' }, { focus: 'p3', following: 'ann', stopped: false }],
    ['a view I lack keeps it', { focus: 'p1', following: 'ann' }, { kind: 'remote', account: 'ann', focus: 'p7' }, { focus: 'p1', following: 'ann', stopped: false }],
    ['someone else’s change does not', { focus: 'p1', following: 'ann' }, { kind: 'remote', account: 'bo', focus: 'p3' }, { focus: 'p1', following: 'ann', stopped: false }],
    ['the followed watcher leaving ends it', { focus: 'p1', following: 'ann' }, { kind: 'gone', account: 'ann' }, { focus: 'p1', following: null, stopped: false }],
  ];
  for (const [name, view, event, want] of steps) assert.deepEqual(followStep(view, event, have), want, name);

  const order = ['p1', 'p2', 'p3', 'p4'];
  assert.equal(nextStage(order, { p1: 'live', p2: 'ended', p3: 'waiting', p4: 'live' }, 'p2'), 'p4');
  assert.equal(nextStage(order, { p1: 'live', p4: 'error' }, 'p4'), 'p1');
  assert.equal(nextStage(order, { p1: 'waiting', p2: 'ended', p3: 'full' }, 'p2'), 'p3');
  assert.equal(nextStage(['p1'], {}, 'p1'), null);
});

test('immersive takes full screen or a phone on its side; an upright phone shows 3 to 5 tile columns', () => {
  const screens = [
    ['full screen on a desktop', { fullScreen: true, width: 1400, height: 900, coarse: false }, true],
    ['phone on its side', { width: 844, height: 390, coarse: true }, true],
    ['side at exactly 500 px high', { width: 900, height: 500, coarse: true }, true],
    ['a tablet on its side is too tall', { width: 1024, height: 501, coarse: true }, false],
    ['phone upright', { width: 390, height: 844, coarse: true }, false],
    ['square is not sideways', { width: 480, height: 480, coarse: true }, false],
    ['a short desktop window has a fine pointer', { width: 900, height: 400, coarse: false }, false],
  ];
  for (const [name, screen, want] of screens) assert.equal(immersive(screen), want, name);

  const columns = [[0, 3], [1, 3], [3, 3], [4, 4], [5, 5], [9, 5], [NaN, 3]];
  for (const [tiles, want] of columns) assert.equal(phoneColumns(tiles), want, `${tiles} tiles`);
});

test('a frame loads the ticket’s view only on the cloud’s origin', () => {
  const cloud = cloudOrigin('https://cloud.example/app/', 'http://127.0.0.1:9');
  assert.equal(cloud, 'https://cloud.example');
  assert.equal(cloudOrigin('not a url', 'http://127.0.0.1:9'), 'http://127.0.0.1:9');
  assert.equal(cloudOrigin('javascript:alert(1)', 'http://127.0.0.1:9'), 'http://127.0.0.1:9');
  assert.equal(perspectiveAddress({ url: 'https://cloud.example/h/c-1/', ticket: 'a b&c=d' }, cloud), 'https://cloud.example/h/c-1/view#t=a%20b%26c%3Dd&squad=1');
  for (const url of ['https://evil.example/h/', 'http://cloud.example/h/', 'javascript:alert(1)', 'data:text/html,x', '//evil.example/x', '', null]) {
    assert.throws(() => perspectiveAddress({ url, ticket: 't' }, cloud), { message: OUTSIDE_CLOUD }, String(url));
  }
});

// A clock and timers the test moves by hand.
function fakeTime() {
  const t = { now: 0, timers: [] };
  t.setTimer = (fn, ms) => {
    const timer = { at: t.now + ms, fn };
    t.timers.push(timer);
    return timer;
  };
  t.clearTimer = (timer) => {
    t.timers = t.timers.filter((x) => x !== timer);
  };
  t.advance = async (ms) => {
    const end = t.now + ms;
    for (;;) {
      t.timers.sort((a, b) => a.at - b.at);
      const next = t.timers[0];
      if (!next || next.at > end) break;
      t.timers.shift();
      t.now = next.at;
      next.fn();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
    t.now = end;
  };
  return t;
}

test('focus publishing: at most one send per 250 ms, the latest wins, 429 tries again', async () => {
  const t = fakeTime();
  const sent = [];
  const errors = [];
  let answers = [];
  const publisher = createFocusPublisher({
    send: async (focus) => {
      sent.push([t.now, focus]);
      const answer = answers.shift();
      if (answer) throw answer;
    },
    onError: (e) => errors.push(e), now: () => t.now, setTimer: t.setTimer, clearTimer: t.clearTimer,
  });
  publisher.publish('p1');
  await t.advance(0);
  publisher.publish('p2');
  publisher.publish('p3');
  await t.advance(100);
  publisher.publish('p3');
  await t.advance(400);
  assert.deepEqual(sent, [[0, 'p1'], [250, 'p3']]);

  answers = [{ status: 429 }, { code: 'rate_limited' }, new Error('Too Many Requests'), new Error('Kestrove Cloud is unreachable.')];
  publisher.publish('p1');
  await t.advance(2000);
  assert.deepEqual(sent.slice(2), [[500, 'p1'], [750, 'p1'], [1000, 'p1'], [1250, 'p1']]);
  assert.deepEqual(errors.map((e) => e.message), ['Kestrove Cloud is unreachable.']);
  // A failure other than the rate limit counts as sent: no loop.
  publisher.publish('p1');
  await t.advance(1000);
  assert.equal(sent.length, 6);
  publisher.publish(null);
  publisher.stop();
  await t.advance(1000);
  assert.equal(sent.length, 6);
  assert.deepEqual([{ status: 500 }, 'nope', null].map(rateLimited), [false, false, false]);
});
