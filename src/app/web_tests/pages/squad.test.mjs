// The Squad view with its perspectives' guest pages on a second loopback origin (the cloud's):
// the frames' sandbox and addresses, messages heard only from the view's own frames, the
// download plan each frame is sent, Lined up, Follow, the paced focus publishing with the
// cloud's rate limit, Grid, squad Rewind and a squad clip, and the squad's end; on phones the
// upright layout and the sideways immersive one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { framingSuite } from '../harness/harness.mjs';
import { clipboardStub } from '../harness/page_probes.mjs';

const rig = framingSuite();

const WAIT = { timeout: 20000 };
const SQUAD = ['c-ostin', 'c-juno', 'c-pell', 'c-stray'];

// Opens the view with every frame's messages logged, and waits for the three frames on the
// cloud's origin to load.
async function openSquad(id = 's-moss') {
  const page = await rig.web.open(`/index.html?squad=${id}&latency=0&static=1&squadfrom=${encodeURIComponent(rig.guest.origin)}`);
  await page.eval(`(() => { window.log = [];
    window.addEventListener('message', (e) => { if (e.data?.type === 'squad-guest-log') window.log.push(e.data); }); })()`);
  return page;
}

// What the frame for `computer` was last sent for `action`.
const last = (computer, action) => `(window.log.filter((l) => l.computer === '${computer}' && l.data.action === '${action}').at(-1)?.data ?? null)`;
// Makes the frame for `computer` post `message` up as its own.
const fromFrame = (computer, message) => `(() => {
  const f = document.querySelector('[data-computer="${computer}"] iframe');
  f.contentWindow.postMessage({ type: 'squad-guest-do', message: { type: 'tallowfen-viewer', ...${JSON.stringify(message)} } }, '*');
})()`;
const view = (expr) => `window.squadView && window.squadView.state${expr}`;
const calls = (operation) => `window.__TALLOWFEN_IPC__.squads.calls.filter((c) => c.operation === '${operation}')`;

async function loaded(page) {
  await page.waitFor("['c-ostin', 'c-juno', 'c-pell'].every((c) => window.log.some((l) => l.computer === c && l.data.action === 'loaded'))", WAIT);
}

test('frames load the cloud’s view sandboxed, hear only their own windows and get their share of the budget', async () => {
  const page = await openSquad();
  await loaded(page);
  const frames = await page.eval(`[...document.querySelectorAll('.squad-cell')].map((c) => {
    const f = c.querySelector('iframe');
    return [c.dataset.computer, f && [f.getAttribute('sandbox'), f.getAttribute('allow'), f.tabIndex, f.title, f.src]];
  })`);
  assert.deepEqual(frames, [
    ['c-ostin', ['allow-scripts', 'autoplay', -1, 'Ostin’s view', `${rig.guest.origin}/__test/squad/view#t=tk.c-ostin&squad=1`]],
    ['c-juno', ['allow-scripts', 'autoplay', -1, 'Juno’s view', `${rig.guest.origin}/__test/squad/view#t=tk.c-juno&squad=1`]],
    ['c-pell', ['allow-scripts', 'autoplay', -1, 'Pell’s view', `${rig.guest.origin}/__test/squad/view#t=tk.c-pell&squad=1`]],
    ['c-stray', null],
  ]);
  // The ticket off the cloud's origin is never loaded.
  assert.equal(await page.eval("document.querySelector('[data-computer=\"c-stray\"]').textContent"),
    'The host answered with an address outside Kestrove CloudTry againRook');
  assert.deepEqual(await page.eval(view('.perspectives.map((p) => p.state)')), ['live', 'live', 'live', 'error']);

  // Four perspectives in Focus, 25 000 kbps: 24 560 to share, 800 a tile, 20 000 the stage.
  await page.waitFor(`${last('c-pell', 'squad-role')} && ${last('c-ostin', 'squad-role')}`, WAIT);
  assert.deepEqual(await page.eval(`[${last('c-ostin', 'squad-role')}, ${last('c-juno', 'squad-role')}]`), [
    { type: 'tallowfen-viewer', action: 'squad-role', role: 'focus', caps: { height: 1080, fps: 60, kbps: 20000 } },
    { type: 'tallowfen-viewer', action: 'squad-role', role: 'tile', caps: { height: 360, fps: 30, kbps: 800 } },
  ]);
  assert.deepEqual(await page.eval("[...new Set(window.log.map((l) => l.origin).filter(Boolean))]"), [rig.web.origin]);

  // A frame that is not one of the view's, on the same origin with the same page, and the page
  // itself, cannot speak for a perspective.
  await page.eval(`(() => { const rogue = document.createElement('iframe');
    rogue.id = 'rogue'; rogue.src = '${rig.guest.origin}/__test/squad/view#t=tk.c-juno&squad=1'; document.body.append(rogue); })()`);
  await page.waitFor("window.log.filter((l) => l.computer === 'c-juno' && l.data.action === 'loaded').length === 2", WAIT);
  await page.eval(`document.getElementById('rogue').contentWindow.postMessage({ type: 'squad-guest-do',
    message: { type: 'tallowfen-viewer', action: 'squad-state', state: 'declined' } }, '*')`);
  await page.eval("window.postMessage({ type: 'tallowfen-viewer', action: 'squad-state', state: 'declined' }, '*')");
  await new Promise((done) => setTimeout(done, 500));
  assert.deepEqual(await page.eval(view('.perspectives.map((p) => p.id)')), SQUAD);

  // Its own frame declining removes it for good, and the plan is split again.
  await page.eval(fromFrame('c-juno', { action: 'squad-state', state: 'declined' }));
  await page.waitFor("document.getElementById('squad-toasts').textContent.includes('Juno didn’t allow watching')", WAIT);
  await page.eval("window.dispatchEvent(new CustomEvent('squad-event', { detail: { type: 'squad_changed', id: 's-moss' } }))");
  await page.waitFor(`${calls('get')}.length >= 1`, WAIT);
  await new Promise((done) => setTimeout(done, 300));
  assert.deepEqual(await page.eval(view('.perspectives.map((p) => p.id)')), ['c-ostin', 'c-pell', 'c-stray']);
  assert.equal(await page.eval("document.getElementById('squad-count').textContent"), 'Squad · 3 perspectives');
  await page.waitFor(`${last('c-ostin', 'squad-role')}.caps.kbps === 20000 && ${last('c-pell', 'squad-role')}.caps.kbps === 800`, WAIT);

  // A view that reports recording nothing offers Rewind, which says no one records.
  await page.eval(fromFrame('c-pell', { action: 'squad-replay', cloud: false, asks: false, gaps: [] }));
  await page.waitFor("!document.getElementById('squad-rewind').disabled", WAIT);
  await page.key('r');
  await page.waitFor("document.getElementById('squad-toasts').textContent.includes('No one here records Rewind')", WAIT);
  assert.equal(await page.eval("document.getElementById('squad-replay').hidden"), true);

  // The stage's host stops: the stage moves at once to the next live perspective.
  await page.eval(fromFrame('c-ostin', { action: 'squad-state', state: 'ended' }));
  await page.waitFor(view(".focus === 'c-pell'"), WAIT);
  assert.equal(await page.eval("document.querySelector('[data-computer=\"c-ostin\"] .squad-cell__state').textContent"), 'EndedOstin stopped hosting');

  // The failed ticket tries again on its button.
  const tickets = await page.eval(`${calls('ticket')}.length`);
  await page.click('[data-computer="c-stray"] .btn');
  await page.waitFor(`${calls('ticket')}.length === ${tickets + 1}`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Lined up, Follow, the paced focus, Grid and the squad’s end', async () => {
  const page = await openSquad();
  await loaded(page);

  // Lined up: 80, 120 and 500 ms; the first two wait towards 250 and 210 ms, the third is behind.
  for (const [computer, latencyMs] of [['c-ostin', 80], ['c-juno', 120], ['c-pell', 500]]) {
    await page.eval(fromFrame(computer, { action: 'squad-stats', height: 1080, fps: 60, kbps: 18500, lostPct: 0, freezes: 0, sync: true, latencyMs, extraMs: 0 }));
  }
  await page.waitFor(`${last('c-ostin', 'squad-delay')}?.ms === 250 && ${last('c-juno', 'squad-delay')}?.ms === 210`, WAIT);
  const delays = await page.eval("window.log.filter((l) => l.computer === 'c-ostin' && l.data.action === 'squad-delay').map((l) => l.data.ms)");
  assert.ok(delays.every((ms, i) => i === 0 || ms - delays[i - 1] <= 40), `steps of at most 40 ms: ${delays}`);
  assert.equal(await page.eval(`${last('c-pell', 'squad-delay')}?.ms ?? 0`), 0);
  assert.equal(await page.eval("document.querySelector('[data-computer=\"c-pell\"] .squad-cell__behind').textContent"), '170 ms behind');
  assert.match(await page.eval("document.getElementById('squad-readout').textContent"), /^Ostin · Ostin’s rig( · sound from here)? · 1080p60 · 18\.5 Mbps$/);

  // Follow Juno (on Ostin), then Juno moves to Pell and so does my stage.
  await page.waitFor("[...document.querySelectorAll('#squad-watchers button')].some((b) => b.textContent === 'Follow' && !b.disabled)", WAIT);
  await page.click('#squad-watchers button');
  await page.waitFor(view(".following === '550120'"), WAIT);
  await page.eval("window.dispatchEvent(new CustomEvent('squad-event', { detail: { type: 'squad_focus', id: 's-moss', account: '550120', focus: 'c-pell' } }))");
  await page.waitFor(view(".focus === 'c-pell'"), WAIT);
  // Picking one myself stops following, and says so.
  await page.key('2');
  await page.waitFor(view(".focus === 'c-juno' && window.squadView.state.following === null"), WAIT);
  await page.waitFor("document.getElementById('squad-toasts').textContent.includes('Stopped following Juno')", WAIT);

  // Four picks in one moment: one send, of the last one.
  await page.waitFor("window.__TALLOWFEN_IPC__.squads.squads.get('s-moss').watchers.find((w) => w.id === '482193')?.focus === 'c-juno'", WAIT);
  await new Promise((done) => setTimeout(done, 300));
  const before = await page.eval(`${calls('focus')}.length`);
  await page.eval("for (const key of ['3', '1', '4', '3']) document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))");
  await page.waitFor("window.__TALLOWFEN_IPC__.squads.squads.get('s-moss').watchers.find((w) => w.id === '482193')?.focus === 'c-pell'", WAIT);
  await new Promise((done) => setTimeout(done, 600));
  assert.deepEqual(await page.eval(`${calls('focus')}.slice(${before}).map((c) => c.body)`), [{ focus: 'c-pell' }]);

  // The cloud answering 429: the same focus is sent again until it is taken, with no error shown.
  await page.eval('window.__TALLOWFEN_IPC__.squads.lastFocusAt = Date.now() + 600000');
  await page.key('1');
  await page.waitFor(`${calls('focus')}.slice(${before + 1}).length >= 2`, WAIT);
  await page.eval('window.__TALLOWFEN_IPC__.squads.lastFocusAt = -Infinity');
  await page.waitFor("window.__TALLOWFEN_IPC__.squads.squads.get('s-moss').watchers.find((w) => w.id === '482193')?.focus === 'c-ostin'", WAIT);
  const retried = await page.eval(`${calls('focus')}.slice(${before + 1})`);
  assert.ok(retried.every((c) => c.body.focus === 'c-ostin'));
  assert.ok(retried.every((c, i) => i === 0 || c.at - retried[i - 1].at >= 100), 'retries wait for the interval');
  assert.equal(await page.eval("document.querySelector('.squad-toast--error')"), null);

  // Grid: equal cells with the stage's sound first, kept for next time.
  await page.key('g');
  await page.waitFor(`${last('c-juno', 'squad-role')}?.role === 'grid'`, WAIT);
  assert.deepEqual(await page.eval(`[${last('c-ostin', 'squad-role')}.caps, document.getElementById('squad').dataset.layout, localStorage.getItem('squad.layout')]`),
    [{ height: 540, fps: 30, kbps: 2000 }, 'grid', 'grid']);

  // The squad ends: the view stops and Close closes the window.
  await page.eval("window.__TALLOWFEN_IPC__.squads.squads.delete('s-moss'); window.dispatchEvent(new CustomEvent('squad-event', { detail: { type: 'squad_changed', id: 's-moss' } }))");
  await page.waitFor("document.getElementById('squad-screen')?.textContent.startsWith('This squad ended')", WAIT);
  assert.equal(await page.eval("document.querySelectorAll('iframe').length"), 0);
  await page.click('#squad-close');
  await page.waitFor(`${calls('close')}.length === 1`, WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('squad Rewind sends every frame the moment, and a squad clip asks each recording view', async () => {
  const page = await openSquad();
  await loaded(page);
  await page.eval(`(() => { const now = Date.now(); window.t0 = now; ${fromFrame('c-ostin', { action: 'squad-replay', hostOffsetMs: 5000, maxMs: 60000, gaps: [], cloud: true, asks: false })
    .replace("{ type: 'tallowfen-viewer', ...", "{ type: 'tallowfen-viewer', oldestMs: now - 120000, newestMs: now, ...")} })()`);
  await page.eval(`(() => { const now = window.t0; ${fromFrame('c-juno', { action: 'squad-replay', hostOffsetMs: -2000, maxMs: 45000, gaps: [], cloud: true, asks: true })
    .replace("{ type: 'tallowfen-viewer', ...", "{ type: 'tallowfen-viewer', oldestMs: now - 60000, newestMs: now, ...")} })()`);
  await page.waitFor("!document.getElementById('squad-rewind').disabled", WAIT);
  await page.key('r');
  await page.waitFor(`${last('c-pell', 'squad-rewind')} && ${last('c-ostin', 'squad-rewind')}`, WAIT);
  const start = await page.eval(`${last('c-ostin', 'squad-rewind')}`);
  assert.equal(start.playing, true);
  assert.equal(start.rate, 100);
  assert.ok(Math.abs(start.at - (await page.eval('window.t0')) + 10000) < 2000, `at ${start.at}`);
  assert.equal(await page.eval("document.getElementById('squad-replay').hidden"), false);

  // Pause, then trim: the last 30 s up to the playhead; Pell records nothing, Rook is not loaded.
  await page.key('k');
  await page.waitFor(`${last('c-juno', 'squad-rewind')}?.playing === false`, WAIT);
  await page.key('c');
  await page.waitFor("!!document.getElementById('squad-clip-line')", WAIT);
  assert.equal(await page.eval("document.getElementById('squad-clip-line').textContent"),
    'Clip 0:30 · 2 of 4 views · Pell’s computer doesn’t record · Rook’s computer doesn’t record');
  assert.deepEqual(await page.eval("[document.getElementById('squad-clip-make').textContent, document.getElementById('squad-clip-make').title]"),
    ['Clip 2 views', 'Ostin shares right away · Juno gets asked']);
  // The start handle pushed past the end keeps the bracket 1 s long.
  await page.eval("document.getElementById('squad-trim-start').focus()");
  await page.key('End');
  await page.waitFor("document.getElementById('squad-clip-line').textContent.startsWith('Clip 0:01 ·')", WAIT);
  const range = await page.eval(view('.range'));
  assert.equal(range.end - range.start, 1000);

  await page.eval(`(() => { window.made = []; const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => { if (c === 'clips_call') window.made.push(a); return real(c, a, o); }; })()`);
  // The clip's link is copied through a write the press began, before the clip is asked for:
  // WebKit lets a page write the clipboard only while the press is handled.
  await page.eval(clipboardStub);
  await page.eval(`(() => { const write = navigator.clipboard.write;
    navigator.clipboard.write = (items) => { window.askedBeforeWrite = window.made.length; return write(items); }; })()`);
  await page.click('#squad-clip-make');
  await page.waitFor(`${last('c-juno', 'squad-clip')}`, WAIT);
  const [made] = await page.eval('window.made');
  assert.deepEqual(made, { operation: 'create', body: {
    kind: 'squad', audience: 'link', squad: 's-moss', parts: [
      { computer: 'c-ostin', start_us: (range.start + 5000) * 1000, end_us: (range.end + 5000) * 1000 },
      { computer: 'c-juno', start_us: (range.start - 2000) * 1000, end_us: (range.end - 2000) * 1000 },
    ] } });
  const sent = await page.eval(`[${last('c-ostin', 'squad-clip')}, ${last('c-juno', 'squad-clip')}, ${last('c-pell', 'squad-clip')}]`);
  assert.deepEqual(sent.map((m) => m && [m.part, m.startMs, m.endMs, m.audience, m.expireDays, Boolean(m.clip), m.url]), [
    [0, range.start, range.end, 'link', 30, true, sent[0].url], [1, range.start, range.end, 'link', 30, true, sent[0].url], null,
  ]);
  assert.match(sent[0].url, /^https:\/\/app\.kestrove\.example\/c\//);
  await page.waitFor("document.getElementById('squad-toasts').textContent.includes('Link copied')", WAIT);
  assert.deepEqual(await page.eval('[window.askedBeforeWrite, window.copied]'), [0, [sent[0].url]]);

  // Each view's answer from its own frame.
  await page.eval(fromFrame('c-ostin', { action: 'squad-clip-status', clip: sent[0].clip, part: 0, status: 'shared', uploadedKiB: 10, totalKiB: 10 }));
  await page.eval(fromFrame('c-juno', { action: 'squad-clip-status', clip: sent[0].clip, part: 1, status: 'denied' }));
  await page.waitFor("document.getElementById('squad-clip-chip')?.textContent === '1 of 2 shared · Juno didn’t share'", WAIT);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#squad-clip-status li')].map((li) => li.textContent)"), ['Ostin · shared', 'Juno didn’t share']);

  await page.key('End');
  await page.waitFor(`${last('c-pell', 'squad-rewind')}?.at === null`, WAIT);
  assert.deepEqual(await page.eval(last('c-ostin', 'squad-rewind')), { type: 'tallowfen-viewer', action: 'squad-rewind', at: null, playing: true, rate: 100 });
  assert.equal(await page.eval("document.getElementById('squad-replay').hidden"), true);

  // Invite lists my friends; Leave leaves the squad and closes the window.
  await page.click('#squad-invite-button');
  await page.waitFor("document.querySelectorAll('#squad-invite .squad-invite__item').length === 2", WAIT);
  await page.click('#squad-invite .squad-invite__item');
  await page.waitFor("document.getElementById('squad-toasts').textContent.includes('Invited Ostin')", WAIT);
  await page.click('#squad-leave');
  await page.waitFor(`${calls('close')}.length === 1`, WAIT);
  assert.deepEqual(await page.eval(`[${calls('invite')}.map((c) => c.body), ${calls('leave')}.length, document.querySelectorAll('iframe').length]`),
    [[{ friend: '731004' }], 1, 0]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('an upright phone shows names under the tiles and page dots; on its side it goes immersive', async () => {
  const path = `/index.html?squad=s-moss&latency=0&static=1&squadfrom=${encodeURIComponent(rig.guest.origin)}`;
  const page = await rig.web.open('/index.html', { viewport: { width: 390, height: 800 } });
  // A touch screen: the coarse pointer a phone has, set before the view starts.
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.eval("localStorage.removeItem('squad.layout')"); // Focus, whatever an earlier view chose
  await page.navigate(path);
  // The view's style sheet arrives after its cells.
  await page.waitFor("document.querySelectorAll('.squad-cell').length === 4 && getComputedStyle(document.getElementById('squad-dots')).display === 'flex'", WAIT);
  assert.equal(await page.eval("matchMedia('(pointer: coarse)').matches"), true);

  // Stage edge to edge, the three tiles in one row of three columns with each name under its
  // tile, and a dot per perspective marking the stage.
  const upright = `(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, width: r.width }; };
    const cells = [...document.querySelectorAll('.squad-cell')];
    const tiles = cells.filter((c) => !c.classList.contains('is-stage'));
    return {
      stage: Math.round(box(cells.find((c) => c.classList.contains('is-stage'))).width),
      area: Math.round(box(document.getElementById('squad-grid')).width),
      rows: new Set(tiles.map((t) => Math.round(box(t).top))).size,
      widths: tiles.map((t) => Math.round(box(t).width)),
      namesBelow: tiles.every((t) => box(t.querySelector('.squad-cell__tag')).top >= box(t).bottom - 1),
      dots: [...document.querySelectorAll('#squad-dots .squad-dots__dot')].map((d) => d.classList.contains('is-current')),
      dotsShown: getComputedStyle(document.getElementById('squad-dots')).display !== 'none',
      hidden: ['squad-readout', 'squad-keys'].map((id) => getComputedStyle(document.getElementById(id)).display),
      immersive: window.squadView.state.immersive,
    };
  })()`;
  const before = await page.eval(upright);
  assert.equal(before.stage, before.area);
  assert.equal(before.rows, 1);
  assert.equal(before.widths.length, 3);
  assert.ok(before.widths.every((w) => Math.abs(w - before.widths[0]) <= 1 && w * 3 < before.area), `three equal columns: ${before.widths}`);
  assert.equal(before.namesBelow, true);
  assert.deepEqual(before.dots, [true, false, false, false]);
  assert.equal(before.dotsShown, true);
  assert.deepEqual(before.hidden, ['none', 'none']);
  assert.equal(before.immersive, false);

  // Tapping a tile's name puts it on stage and the dots follow.
  await page.click('[data-computer="c-pell"] .squad-cell__tag');
  await page.waitFor(view(".focus === 'c-pell'"), WAIT);
  assert.deepEqual((await page.eval(upright)).dots, [false, false, true, false]);

  // Turned sideways (390 px high): the stage fills the screen, the tiles stand in a right-hand
  // column of 120..220 px and the bar steps away. Too tall a landscape screen, or no touch
  // screen, stays as it is.
  const immersive = `(() => {
    const r = (el) => el.getBoundingClientRect();
    const stage = r(document.querySelector('.squad-cell.is-stage'));
    const tiles = [...document.querySelectorAll('.squad-cell:not(.is-stage)')].map(r);
    return {
      on: window.squadView.state.immersive,
      stage: [Math.round(stage.left), Math.round(stage.top), Math.round(stage.height)],
      tiles: tiles.every((t) => t.left >= stage.right && t.width >= 120 && t.width <= 220),
      bar: getComputedStyle(document.getElementById('squad-bar')).display,
      dots: getComputedStyle(document.getElementById('squad-dots')).display,
    };
  })()`;
  const sizes = [
    ['phone on its side', { width: 844, height: 390, touch: true }, true],
    ['taller than 500 px', { width: 1000, height: 600, touch: true }, false],
    ['no touch screen', { width: 844, height: 390, touch: false }, false],
  ];
  for (const [name, { width, height, touch }, on] of sizes) {
    await page.send('Emulation.setTouchEmulationEnabled', { enabled: touch, maxTouchPoints: touch ? 5 : 1 });
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await page.waitFor(`window.squadView.state.immersive === ${on}`, WAIT);
    const seen = await page.eval(immersive);
    if (on) assert.deepEqual(seen, { on, stage: [0, 0, height], tiles: true, bar: 'none', dots: 'none' }, name);
    else assert.equal(seen.bar, 'flex', name);
  }
  // Back upright, the phone layout returns with its dots.
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 800, deviceScaleFactor: 1, mobile: false });
  await page.waitFor("getComputedStyle(document.getElementById('squad-dots')).display === 'flex'", WAIT);
  assert.equal(await page.eval(view('.immersive')), false);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a squad that can’t be joined says so and offers to try again', async () => {
  const page = await openSquad('s-gone');
  await page.waitFor("document.getElementById('squad-screen')?.textContent.startsWith('Couldn’t join the squad')", WAIT);
  assert.equal(await page.eval("document.getElementById('squad-screen').textContent"), 'Couldn’t join the squadThis squad endedTry again');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('Playing together groups friends by game, shows who watches, and Watch squad joins or makes a squad', async () => {
  const page = await rig.web.open('/index.html?scene=together&latency=0&static=1');
  await page.waitFor("!document.getElementById('section-together').hidden && document.querySelectorAll('#playing-together .together').length === 2", WAIT);
  await page.eval(`(() => { window.calls = []; const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => { if (c.startsWith('squad_')) window.calls.push([c, a]); return real(c, a, o); }; })()`);
  await page.waitFor("document.querySelector('.together__hint > span:last-child')?.textContent === 'Juno is watching'", WAIT);
  const cards = () => page.eval(`[...document.querySelectorAll('#playing-together .together')].map((c) => [
    c.querySelector('.row__title').textContent, c.querySelector('.row__sub').textContent, c.querySelector('.row__sub').title,
    c.querySelector('.btn').getAttribute('aria-label')])`);
  assert.deepEqual(await cards(), [
    ['Moss Harbour', 'Ostin, Juno', 'Ostin: asks first · Juno: can watch', 'Watch squad with Juno'],
    ['Kiln Street', 'Wyn, Rook', 'Wyn: asks first · Rook: asks first', 'Watch squad: Kiln Street'],
  ]);
  assert.equal(await page.eval("document.getElementById('together-more').textContent"), '+1 more game');
  await page.click('#together-more');
  await page.waitFor("document.querySelectorAll('#playing-together .together').length === 3", WAIT);
  assert.equal(await page.eval("document.getElementById('together-more').textContent"), 'Show fewer games');

  // The hinted squad is opened; a game nobody watches gets a squad of its own first.
  await page.click('[data-key="squad:epic:MossHarbour"]');
  await page.waitFor("window.calls.some(([c]) => c === 'squad_open')", WAIT);
  await page.click('[data-key="squad:apps:kiln"]');
  await page.waitFor("window.calls.filter(([c]) => c === 'squad_open').length === 2", WAIT);
  assert.deepEqual(await page.eval("window.calls.filter(([c, a]) => c === 'squad_open' || a.operation === 'create')"), [
    ['squad_open', { id: 's-moss' }],
    ['squad_call', { operation: 'create', body: { computers: ['c-wyn', 'c-rook'], game_key: 'apps:kiln', visibility: 'friends' } }],
    ['squad_open', { id: 's-2' }],
  ]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
