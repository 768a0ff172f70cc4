// The Computers view over the simulated bridge: the host card, connect buttons, fixes of an
// engine that is not ready, the friends empty card and F5 / Ctrl+R reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function shell(query = '', ready = "document.getElementById('identity-name').textContent !== 'Not signed in'") {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor(ready);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  return page;
}

const calls = (name) => `window.calls.filter(([c]) => c === '${name}').map(([, a]) => a ?? null)`;

test('host card and computers of the default world', async () => {
  const page = await shell();
  await page.waitFor("document.querySelector('#host-status')");
  const shown = await page.eval(`({
    name: document.querySelector('.host__name').textContent,
    status: document.getElementById('host-status').textContent,
    hosting: document.getElementById('hosting-toggle').getAttribute('aria-checked'),
    share: [document.getElementById('share-button').textContent, document.getElementById('share-button').disabled],
    link: document.getElementById('copy-link-button').title,
    mine: [...document.querySelectorAll('#mine-grid .computer')].map((c) => [c.querySelector('.row__title').textContent,
      c.querySelector('.computer__line').textContent, c.querySelector('button')?.textContent ?? null]),
    friends: [...document.querySelectorAll('#friends-grid .computer')].map((c) => [c.querySelector('.computer__line').textContent,
      c.querySelector('button').title]),
    counts: [document.getElementById('mine-count').textContent, document.getElementById('friends-hosting-count').textContent],
  })`);
  assert.deepEqual(shown, {
    name: 'Wren’s desk', status: 'Ready', hosting: 'true', share: ['Share…', false],
    link: 'View link · view only · ends in 1 hour',
    mine: [['Attic box', 'Online', 'Connect'], ['Travel laptop', 'Offline', null]],
    friends: [['Ostin · Moss Harbour', 'Ostin accepts first']],
    counts: ['2', '1'],
  });
  await page.click('#mine-grid [data-key="connect:c-attic"]');
  await page.waitFor(`${calls('computer_connect')}.length === 1`);
  await page.waitFor(`document.querySelector('#mine-grid [data-key="connect:c-attic"]').textContent === 'Connecting'`);
  assert.equal(await page.eval(`document.querySelector('#friends-grid button').disabled`), false, 'other computers stay usable');
  // The friend request's toast sits over the card's corner until closed.
  await page.click('#toasts .toast__close');
  await page.waitFor("!document.querySelector('#toasts .toast:not(.toast--leaving)')");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.click('#hosting-toggle');
  await page.waitFor(`${calls('hosting_set')}.length === 1`);
  assert.deepEqual(await page.eval(calls('hosting_set')), [{ enabled: false }]);
  await page.waitFor("document.getElementById('host-status').textContent === 'Ready · Hosting off'");
  assert.equal(await page.eval("document.getElementById('copy-link-button').title"), 'Turn on Hosting first');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('an engine that is not ready offers only its fixes', async () => {
  const page = await shell('&scene=offline');
  await page.waitFor("document.getElementById('host-status').textContent.startsWith('Offline')");
  const shown = await page.eval(`({ share: document.getElementById('share-button'), keys: [...document.querySelectorAll('.host__actions [data-key]')].map((n) => n.dataset.key),
    cloud: document.getElementById('cloud-line')?.textContent ?? null })`);
  assert.deepEqual(shown, { share: null, keys: ['engine-action:retry'], cloud: 'Kestrove Cloud offlineTry again' });
  await page.click('[data-key="engine-action:retry"]');
  await page.waitFor(`${calls('host_retry')}.length === 1`);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('F5 and Ctrl+R reload on Computers only', async () => {
  const page = await shell();
  await page.key('F5');
  await page.key('Control+r');
  await page.waitFor(`${calls('computers_reload')}.length === 2`);
  await page.eval("window.tallowfen.selectTab('help')");
  // Another tab leaves the keys to the browser: the event is not taken.
  assert.equal(await page.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', cancelable: true }))"), true);
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(await page.eval(`${calls('computers_reload')}.length`), 2);
  await page.close();
});

test('no friends: the add form refuses my own ID and sends the rest', async () => {
  const page = await shell('&scene=welcome', "!document.getElementById('welcome').hidden");
  await page.eval(`(() => { const f = document.getElementById('welcome-name'); f.value = 'Ada'; document.getElementById('welcome-go').click(); })()`);
  await page.waitFor("document.getElementById('welcome').hidden");
  await page.waitFor("document.getElementById('empty-add-input')");
  const own = await page.eval("document.getElementById('identity-id-text').textContent");
  const submit = (text) => page.eval(`(() => { const f = document.getElementById('empty-add-input'); f.value = ${JSON.stringify(text)};
    f.form.requestSubmit(); return document.getElementById('empty-add-status').textContent; })()`);
  assert.equal(await submit(''), 'Name or #ID');
  assert.equal(await submit(own), 'That’s your ID');
  assert.deepEqual(await page.eval(calls('friend_request_send')), []);
  await submit('Juno');
  await page.waitFor(`${calls('friend_request_send')}.length === 1`);
  await page.close();
});

test('session card while a Player plays: stats, view, marks, my controls and a two-tap Disconnect', async () => {
  const page = await shell('&scene=playing', "document.querySelector('#connect-progress .session')");
  const card = "document.querySelector('#connect-progress .session')";
  const shown = await page.eval(`({
    title: ${card}.querySelector('.session__title').textContent,
    tip: ${card}.querySelector('.session__title').title,
    line: ${card}.querySelector('.session__line').textContent,
    picture: ${card}.querySelector('[data-key="session-picture"] .row__value').textContent,
    inputs: [...${card}.querySelectorAll('[data-key^="input:"]')].map((r) => r.title),
    actions: [...${card}.querySelectorAll('.session__actions button')].map((b) => b.textContent),
    attic: [document.querySelector('[data-key="connect:c-attic"]').textContent, document.querySelector('[data-key="connect:c-attic"]').disabled],
  })`);
  assert.match(shown.tip, /^Tools · /);
  delete shown.tip;
  assert.deepEqual(shown, {
    title: 'Attic box', line: 'LAN · 1440p120 · 38 Mbps', picture: 'Automatic',
    inputs: ['Your controller goes to Attic box · switch off to keep it here', 'Your mouse & keys goes to Attic box · switch off to keep it here'],
    actions: ['Disconnect'], attic: ['Playing', true],
  });

  await page.click('[data-key="session-stats"]');
  await page.waitFor(`${card}.querySelector('.session__stats').textContent.includes('Held by')`);
  assert.deepEqual(await page.eval(calls('connect_stats')), [{ on: true }]);
  assert.match(await page.eval(`${card}.querySelector('.session__stats').textContent`), /Now1440p120 · 38\.2 Mbps.*Delay3 ms.*TargetTarget 1440p120 · 40 Mbps.*Held byyour screen/);

  await page.click('[data-key="session-picture"]');
  await page.click('.session__picture [data-value="fill"]');
  await page.waitFor(`${calls('connect_set_view')}.length === 1`);
  assert.deepEqual(await page.eval(calls('connect_set_view')), [{ view: 'fill' }]);

  await page.click('.session [role="radiogroup"][aria-label="Point & draw"] [data-value="point"]');
  await page.waitFor(`${card}.querySelector('[data-key="marks-clear"]')`);
  await page.click('[data-key="marks-clear"]');
  await page.waitFor(`${calls('connect_marks')}.length === 2`);
  assert.deepEqual(await page.eval(calls('connect_marks')), [{ action: 'point' }, { action: 'clear' }]);
  assert.equal(await page.eval(`${card}.querySelector('.session__faces').title`), 'Wren (you), Attic');

  await page.click('[data-key="input:gamepad"] [role="switch"]');
  await page.waitFor(`${card}.querySelector('[data-key="input:gamepad"]').title.startsWith('Off · Attic box ignores it')`);
  assert.deepEqual(await page.eval(calls('connect_inputs')), [{ input: 'gamepad', on: false }]);

  await page.click('[data-key="session-end"]');
  assert.equal(await page.eval(`document.querySelector('[data-key="session-end"]').textContent`), 'Disconnect?');
  assert.equal(await page.eval(`${calls('connect_cancel')}.length`), 0);
  await page.click('[data-key="session-end"]');
  await page.waitFor(`!document.querySelector('#connect-progress .session')`);
  assert.deepEqual(await page.eval(calls('connect_cancel')), [null]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('session card after a refusal asks again or is dismissed', async () => {
  const page = await shell();
  await page.eval(`window.shell.update({ ...window.__TALLOWFEN_IPC__.world, connect: { computer_id: 'c-ostin', name: 'Ostin’s rig', entry: 'computer', phase: 'denied', again: true } })`);
  await page.waitFor("document.querySelector('#connect-progress .session')");
  assert.deepEqual(await page.eval(`[document.querySelector('.session__title').textContent, [...document.querySelectorAll('.session__actions button')].map((b) => b.textContent)]`),
    ['Ostin said no', ['Ask again', 'Dismiss']]);
  await page.click('[data-key="session-end"]');
  await page.waitFor(`${calls('connect_dismiss')}.length === 1`);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('sign-ins: the one on my computer signs out with two taps, the others stay in a disclosure that keeps its state', async () => {
  const page = await shell();
  const devices = `[{ key: 'k-here', name: 'Wren’s desk', current: true, computer_id: 'c-desk' },
    { key: 'k-attic', name: 'Attic sign-in', computer_id: 'c-attic' },
    { key: 'k-web', name: '', kind: 'web' }]`;
  const push = `(() => { const world = window.__TALLOWFEN_IPC__.world; world.account_devices = ${devices}; window.shell.update(JSON.parse(JSON.stringify(world))); })()`;
  await page.eval(push);
  await page.waitFor(`document.querySelector('[data-key="linked-sign-ins"]')`);
  const shown = await page.eval(`({
    attic: document.querySelector('#mine-grid [data-id="c-attic"] .computer__line').title,
    count: document.querySelector('[data-key="linked-sign-ins"] .row__value').textContent,
    open: document.querySelector('[data-key="linked-sign-ins"]').getAttribute('aria-expanded'),
    rows: [...document.querySelectorAll('#other-device .linked .row')].map((r) => r.textContent),
    add: Boolean(document.getElementById('add-device-button')),
  })`);
  assert.deepEqual(shown, { attic: 'Signed in here · Attic sign-in', count: '1', open: 'false', rows: ['DeviceBrowser · can’t host'], add: true });
  await page.click('[data-key="linked-sign-ins"]');
  await page.eval(push);
  await page.waitFor(`document.querySelector('[data-key="linked-sign-ins"]').getAttribute('aria-expanded') === 'true'`);

  await page.click('[data-key="sign-out:k-attic"]');
  await page.waitFor(`document.querySelector('[data-key="sign-out:k-attic"]').textContent === 'Sign out?'`);
  assert.equal(await page.eval(`${calls('device_revoke')}.length`), 0);
  await page.click('[data-key="sign-out:k-attic"]');
  await page.waitFor(`window.calls.some(([c]) => c === 'device_revoke')`);
  assert.deepEqual(await page.eval(calls('device_revoke')), [{ key: 'k-attic' }]);
  await page.waitFor(`!document.querySelector('[data-key="sign-out:k-attic"]')`);
  assert.equal(await page.eval(`document.querySelector('[data-key="linked-sign-ins"]').getAttribute('aria-expanded')`), 'true');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the live strip leads the dock while hosting and goes with hosting off', async () => {
  const page = await shell('&scene=guests');
  await page.waitFor("document.getElementById('live-strip')");
  assert.deepEqual(await page.eval(`[document.getElementById('dock').hidden, document.getElementById('dock').firstElementChild.id,
    document.getElementById('live-strip').getAttribute('aria-label'), document.getElementById('live-strip').dataset.tone]`),
  [false, 'live-strip', 'Live, 1 watching, 1 waiting, Ostin has control. People & permissions', 'live']);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#live-strip .strip__part')].map((p) => [p.dataset.part, p.title, p.textContent])"),
    [['waiting', '1 waiting for you', '1'], ['control', 'Ostin has control', 'Ostin']]);
  assert.equal(await page.eval("document.getElementById('live-strip').title"), 'People & permissions · 1080p60 · 4 ms');
  // The friend request's toast may sit over the switch: press it directly.
  await page.eval("document.getElementById('hosting-toggle').click()");
  await page.waitFor("document.getElementById('dock').hidden && !document.getElementById('live-strip')");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('host card source line: read, failed until the Share sheet reads again, and the engine offline', async () => {
  const page = await shell();
  await page.waitFor("document.querySelector('#host-status')");
  // The share read is held, then fails, under the page's own engine calls.
  await page.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    window.holds = []; window.shareMode = 'hold';
    b.invoke = (c, a) => {
      if (c === 'engine_call' && a?.method === 'GET' && a.path === '/api/tallowfen/share') {
        if (window.shareMode === 'fail') return Promise.reject('The engine didn’t answer.');
        if (window.shareMode === 'hold') return new Promise((done) => window.holds.push(() => done(real(c, a))));
      }
      return real(c, a);
    };
    const { invalidate } = await import('/shell/settings.js');
    const { render } = await import('/shell/store.js');
    invalidate('share');
    render(); })()`);
  const line = "(document.querySelector('.host .host__source')?.textContent ?? null)";
  // Under way: the spinner and its words (the page never shows an ellipsis for progress).
  await page.waitFor(`${line} === 'Reading source' && !!document.querySelector('.host .host__source .working .spinner') && window.holds.length > 0`);
  await page.eval("window.shareMode = 'pass'; window.holds.splice(0).forEach((go) => go())");
  await page.waitFor(`/^Wide screen · (?!Reading)/.test(${line})`);

  await page.eval(`(async () => { window.shareMode = 'fail';
    const { invalidate } = await import('/shell/settings.js');
    const { render } = await import('/shell/store.js');
    invalidate('share');
    render(); })()`);
  await page.waitFor(`${line} === 'Source unavailable · open Share to retry'`);
  // It stays failed until the Share sheet opens and reads it again.
  await page.eval(`(() => { const { window: _w, ...state } = window.__TALLOWFEN_IPC__.world; window.shell.update(JSON.parse(JSON.stringify(state))); })()`);
  assert.equal(await page.eval(line), 'Source unavailable · open Share to retry');
  await page.eval("window.shareMode = 'pass'");
  await page.click('#share-button');
  await page.waitFor("!!document.querySelector('dialog[open]')");
  await page.waitFor(`/^Wide screen · /.test(${line})`);
  await page.key('Escape');
  await page.waitFor("!document.querySelector('dialog[open]')");

  await page.eval(`(() => { const { window: _w, ...state } = JSON.parse(JSON.stringify(window.__TALLOWFEN_IPC__.world));
    window.shell.update({ ...state, engine: { ...state.engine, state: 'not_running' } }); })()`);
  await page.waitFor(`${line} === 'Source unavailable'`);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
