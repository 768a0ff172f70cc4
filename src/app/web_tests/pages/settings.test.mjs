// The Settings frame over the simulated bridge: the section strip and its keys, cached engine
// reads (unsupported, errors with Try again, dropped on a new engine process), the busy rule,
// the restart notice, the two-press restart button and the Advanced pane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function settings(query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  // The friend request's toast would sit over the pane's buttons.
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(async () => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); };
    window.S = await import('/shell/settings.js');
    window.tallowfen.selectTab('settings'); })()`);
  await page.waitFor("!document.getElementById('view-settings').hidden && !!document.querySelector('#pane-host .pane__title')");
  return page;
}

const engineCalls = (path) => `window.calls.filter(([c, a]) => c === 'engine_call' && a.path === '${path}').length`;
const shownPane = `[...document.querySelectorAll('#view-settings .pane')].filter((p) => !p.hidden).map((p) => p.id)`;

async function done(page) {
  assert.deepEqual(await page.problems(), []);
  await page.close();
}

test('the strip: clicks and keys move between panes, one pane shows', async () => {
  const page = await settings();
  assert.deepEqual(await page.eval(`[${shownPane}, document.getElementById('settings-nav').dataset.pane,
    [...document.querySelectorAll('.subnav__tab')].map((t) => t.textContent)]`),
  [['pane-host'], 'host', ['Host', 'Network', 'Farrowick', 'Client', 'Account', 'Access', 'Advanced']]);
  await page.click('#seg-network');
  await page.waitFor(`${shownPane}[0] === 'pane-network'`);
  const steps = [
    ['ArrowDown', 'devices'], ['ArrowRight', 'client'], ['End', 'advanced'], ['ArrowDown', 'host'],
    ['ArrowUp', 'advanced'], ['Home', 'host'], ['ArrowLeft', 'advanced'],
  ];
  for (const [key, pane] of steps) {
    await page.key(key);
    assert.deepEqual(await page.eval(`[${shownPane}, document.activeElement.id, document.activeElement.getAttribute('aria-selected'), document.activeElement.tabIndex]`),
      [[`pane-${pane}`], `seg-${pane}`, 'true', 0], key);
  }
  // An unknown pane falls back to Host and is written back.
  await page.eval("window.tallowfen.showAccount && (() => {})()");
  await page.eval("(async () => { const { setUi, store } = await import('/shell/store.js'); setUi({ settingsPane: 'nowhere' }); window.paneNow = store.ui.settingsPane; })()");
  assert.equal(await page.eval('window.paneNow'), 'host');
  await done(page);
});

test('Advanced: the engine line, Troubleshooting and a restart that ends when a new process answers', async () => {
  const page = await settings();
  await page.click('#seg-advanced');
  await page.waitFor("!!document.querySelector('#advanced-restart')");
  assert.deepEqual(await page.eval(`[document.querySelector('#advanced-engine .row__sub').textContent,
    document.querySelector('#advanced-restart .row__sub').textContent, document.querySelector('[data-key="restart-engine"]').textContent]`),
  ['Kestrove engine 0.9.0 · port 47989 · local API 47990', 'Nobody connected', 'Restart']);
  // This bridge lacks host_open: the refusal is a toast.
  await page.click('[data-key="host-open"]');
  await page.waitFor(toastShown('Command host_open not found'));
  await page.click('[data-key="restart-engine"]');
  await page.waitFor(`${engineCalls('/api/restart')} === 1`);
  await page.waitFor(toastShown('Engine restarted'), { timeout: 8000 });
  await done(page);
});

test('with someone connected the restart button asks twice within 3 s', async () => {
  const page = await settings('&scene=guests');
  await page.click('#seg-advanced');
  await page.waitFor("!!document.querySelector('[data-key=\"restart-engine\"]')");
  assert.equal(await page.eval("document.querySelector('#advanced-restart .row__sub')?.textContent ?? ''"), '', 'the armed button says who drops');
  const label = "document.querySelector('[data-key=\"restart-engine\"]').textContent";
  await page.click('[data-key="restart-engine"]');
  assert.deepEqual(await page.eval(`[${label}, document.querySelector('[data-key="restart-engine"]').classList.contains('btn--filled'), ${engineCalls('/api/restart')}]`),
    ['Restart · drops 1', true, 0]);
  // A snapshot rebuilds the button: it keeps asking.
  await page.eval("window.__TALLOWFEN_IPC__.invoke('hosting_set', { enabled: true })");
  await page.waitFor(`window.calls.filter(([c]) => c === 'hosting_set').length === 1`);
  assert.equal(await page.eval(label), 'Restart · drops 1');
  await new Promise((done) => setTimeout(done, 3200));
  assert.equal(await page.eval(label), 'Restart', 'an unused arm goes after 3.05 s');
  await page.click('[data-key="restart-engine"]');
  assert.deepEqual(await page.eval(`[${label}, ${engineCalls('/api/restart')}]`), ['Restart · drops 1', 0], 'a late second press arms again');
  await page.click('[data-key="restart-engine"]');
  await page.waitFor(`${engineCalls('/api/restart')} === 1`);
  await done(page);
});

test('the restart notice names what waits, then says it is restarting', async () => {
  const page = await settings();
  await page.eval("S.saveConfig({ upnp: 'enabled', audio_sink: 'Speakers', webrtc_fps: '60', webrtc_max_width: '1920', odd_key: 'x' })");
  await page.waitFor("!!document.querySelector('#pane-host [data-key=\"restart-notice\"]')");
  assert.deepEqual(await page.eval(`[...document.querySelectorAll('#pane-host [data-key="restart-notice"] :is(.row__title, .row__sub, button)')].map((n) => n.textContent)`),
    ['Restart to apply', 'UPnP, Audio device, Quality caps, odd_key', 'Restart now']);
  await page.click('#seg-network');
  await page.waitFor("!!document.querySelector('#pane-network [data-key=\"restart-notice\"]')");
  await page.click('#pane-network [data-key="restart-now"]');
  // The engine goes away: the pane shows the engine card until a new process answers.
  await page.waitFor("document.querySelector('#pane-network [data-key=\"engine-card\"] .row__title')?.textContent === 'Restarting the engine'");
  await page.waitFor("!document.querySelector('#pane-network [data-key=\"restart-notice\"]') && !!document.querySelector('#pane-network .pane__title') && !document.querySelector('#pane-network [data-key=\"engine-card\"]')", { timeout: 8000 });
  await done(page);
});

test('while a restart is under way and the engine still answers, the notice says so', async () => {
  const page = await settings('&restart=never');
  await page.eval("S.saveConfig({ upnp: 'enabled' })");
  await page.waitFor("!!document.querySelector('#pane-host [data-key=\"restart-now\"]')");
  await page.click('#pane-host [data-key="restart-now"]');
  await page.waitFor("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__title')?.textContent === 'Restarting'");
  assert.equal(await page.eval("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__sub').textContent"), 'Back in a few seconds');
  await done(page);
});

test('a refused restart shows Restart failed with Try again; a failed save is a toast', async () => {
  const page = await settings('&restart=reject');
  await page.eval("S.saveConfig({ upnp: 'enabled' })");
  await page.waitFor("!!document.querySelector('#pane-host [data-key=\"restart-now\"]')");
  await page.click('#pane-host [data-key="restart-now"]');
  await page.waitFor("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__title')?.textContent === 'Restart failed'");
  assert.equal(await page.eval("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__sub').textContent"),
    'Couldn’t restart the engine: The engine can’t restart now.');
  assert.equal(await page.eval("document.querySelector('#pane-host [data-key=\"restart-now\"]').textContent"), 'Try again');
  await page.eval("S.saveConfig({ port: 7 }).catch(() => {})");
  await page.eval("(async () => { const ipc = window.__TALLOWFEN_IPC__; const real = ipc.invoke.bind(ipc); ipc.invoke = (c, a) => (c === 'engine_call' && a.method === 'POST' ? Promise.resolve({ status: 400, body: { error: 'The configuration must map keys to strings.' } }) : real(c, a)); await S.saveConfig({ port: '1' }).catch(() => {}); })()");
  await page.waitFor(toastShown('Couldn’t save: The configuration must map keys to strings.'));
  await done(page);
});

test('engine reads: unsupported stays until invalidated, errors retry, a new engine process drops them all', async () => {
  const page = await settings('&live=old');
  await page.eval('S.loadVdisplay()');
  await page.waitFor("S.loaded('vdisplay')?.status === 'unsupported'");
  assert.equal(await page.eval("S.loaded('vdisplay').error"), 'Needs a newer Kestrove engine on this computer.');
  await page.eval('S.loadVdisplay()');
  assert.equal(await page.eval(engineCalls('/api/tallowfen/virtual-display')), 1, 'not asked again');
  await page.eval("S.invalidate('vdisplay'); S.loadVdisplay()");
  assert.equal(await page.eval(engineCalls('/api/tallowfen/virtual-display')), 2);

  // A failed read shows its row; Try again forgets it and reads again.
  await page.eval(`(() => {
    window.failOnce = true;
    S.load('probe', () => (window.failOnce ? (window.failOnce = false, Promise.reject(new Error('Engine busy'))) : Promise.resolve({ ok: true })));
  })()`);
  await page.waitFor("S.loaded('probe')?.status === 'error'");
  await page.eval(`(() => { const row = S.readProblem(S.loaded('probe'), 'Probe', 'probe'); row.id = 'probe-row'; document.getElementById('pane-host').append(row); })()`);
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#probe-row :is(.row__title, .row__sub, button)')].map((n) => n.textContent)"),
    ['Couldn’t read the engine', 'Engine busy', 'Try again']);
  await page.click('#probe-row [data-key="retry"]');
  assert.equal(await page.eval("S.loaded('probe')"), null);
  await page.eval("S.load('probe', () => Promise.resolve({ ok: true }))");
  await page.waitFor("S.loaded('probe')?.status === 'ready'");
  // retryFailed keeps the data shown and makes the next load read again.
  await page.eval("S.load('probe2', () => Promise.reject(new Error('x')))");
  await page.waitFor("S.loaded('probe2')?.status === 'error'");
  await page.eval("S.retryFailed('probe2'); window.before = S.loaded('probe2').status; S.load('probe2', () => Promise.resolve(2))");
  assert.equal(await page.eval('window.before'), 'ready');
  await page.waitFor("S.loaded('probe2')?.data === 2");

  await page.eval('S.loadClients()');
  await page.waitFor("S.loaded('clients')?.status === 'ready'");
  await page.eval(`(async () => { const state = await window.__TALLOWFEN_IPC__.invoke('shell_state');
    state.engine.instance_id = 'mock-new'; window.shell.update(state); })()`);
  await page.waitFor("S.loaded('clients') === null && S.loaded('probe') === null");
  await done(page);
});

test('a snapshot while a pane field has focus redraws nothing; afterwards it catches up', async () => {
  const page = await settings();
  await page.click('#seg-advanced');
  await page.waitFor("!!document.querySelector('#advanced-engine')");
  await page.eval(`(() => { const input = document.createElement('input'); input.id = 'typing';
    document.getElementById('pane-advanced').append(input); input.focus(); })()`);
  await page.type('abc');
  await page.eval("window.__TALLOWFEN_IPC__.invoke('hosting_set', { enabled: false })");
  await page.waitFor("window.calls.filter(([c]) => c === 'hosting_set').length === 1");
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(await page.eval("document.getElementById('typing')?.value"), 'abc');
  await page.eval("document.getElementById('typing').blur()");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('hosting_set', { enabled: true })");
  await page.waitFor("!document.getElementById('typing')");
  await done(page);
});

test('engine panes without a ready engine show only the lead and the engine card', async () => {
  const page = await settings('&scene=offline');
  assert.deepEqual(await page.eval(`[document.querySelector('#pane-host .pane__lead').textContent,
    document.querySelector('#pane-host [data-key="engine-card"] .row__title').textContent,
    [...document.querySelectorAll('#pane-host [data-key^="engine-action:"]')].map((b) => b.dataset.key)]`),
  ['Needs the Kestrove engine on this computer.', 'Kestrove isn’t running', ['engine-action:retry']]);
  await page.click('#seg-advanced');
  await page.waitFor("!!document.querySelector('#advanced-engine')");
  assert.deepEqual(await page.eval(`[document.querySelector('#advanced-engine .row__sub').textContent,
    document.querySelector('[data-key="restart-engine"]').disabled, document.querySelector('[data-key="host-open"]').disabled]`),
  ['Kestrove isn’t running', true, true]);
  await done(page);
});

test('Host: the Hosting switch and the PC name sheet, saved into the configuration with a restart notice', async () => {
  const page = await settings();
  await page.waitFor("!!document.getElementById('host-pc-name')");
  assert.deepEqual(await page.eval(`[document.querySelector('#host-hosting .row__sub')?.textContent ?? null,
    document.querySelector('#host-hosting').title, document.querySelector('#host-pc-name .row__value').textContent]`),
  [null, 'Turning it off drops everyone', 'Wren’s desk']);
  await page.click('#host-hosting .switch');
  await page.waitFor("document.querySelector('#host-hosting .row__sub')?.textContent === 'Hidden from friends'");
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'hosting_set').map(([, a]) => a)"), [{ enabled: false }]);
  await page.click('#host-pc-name');
  await page.waitFor("document.getElementById('sheet').open && document.activeElement.matches('#sheet input')");
  await page.eval("document.activeElement.select()");
  await page.key('Backspace');
  await page.key('Enter');
  assert.equal(await page.eval("document.querySelector('#sheet .field-error').textContent"), 'Name needed');
  await page.type('Study nook');
  await page.key('Enter');
  await page.waitFor("!document.getElementById('sheet').open");
  await page.waitFor("document.querySelector('#host-pc-name .row__value')?.textContent === 'Study nook'");
  assert.deepEqual(await page.eval("window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST' && a.path === '/api/config').map(([, a]) => a.body.brindlow_name)"), ['Study nook']);
  assert.equal(await page.eval("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__sub').textContent"), 'PC name');
  await done(page);
});

test('Host: a configuration that cannot be read shows its error row with Try again', async () => {
  const page = await settings();
  await page.eval(`(async () => { const ipc = window.__TALLOWFEN_IPC__; const real = ipc.invoke.bind(ipc); window.failing = true;
    ipc.invoke = (c, a) => (c === 'engine_call' && a.path === '/api/config' && window.failing ? Promise.resolve({ status: 500, body: { error: 'Config locked' } }) : real(c, a));
    (await import('/shell/engine.js')).forgetConfig(); S.invalidate('config'); (await import('/shell/store.js')).render(); })()`);
  await page.waitFor("document.querySelector('#pane-host [data-key=\"error-row\"] .row__sub')?.textContent === 'Config locked'");
  await page.eval('window.failing = false');
  await page.click('#pane-host [data-key="error-row"] [data-key="retry"]');
  await page.waitFor("!document.querySelector('#pane-host [data-key=\"error-row\"]') && !!document.getElementById('host-pc-name')");
  await done(page);
});

test('Host Advanced: the key map editor binds by real key presses; Idle kick saves its minutes', async () => {
  const page = await settings();
  await page.click('#host-advanced');
  await page.waitFor("document.querySelector('#host-keymap .row__value')?.textContent === 'Default keys'");
  await page.click('#host-keymap');
  await page.waitFor("!!document.getElementById('keymap-editor')");
  const label = (target) => `document.querySelector('[data-key="keymap:${target}"]').getAttribute('aria-label')`;
  assert.deepEqual(await page.eval(`[${label('a')}, ${label('b')}, ${label('ls_up')}]`), ['A: Space', 'B: Shift', 'Left stick up: W']);
  await page.click('[data-key="keymap:b"]');
  await page.waitFor("document.querySelector('.keymap__banner')?.textContent === 'Press a key for B · Esc cancels'");
  await page.key('Space');
  await page.waitFor("!document.querySelector('.keymap__banner')");
  assert.deepEqual(await page.eval(`[${label('a')}, ${label('b')}, document.querySelector('#host-keymap .row__value').textContent]`),
    ['A: no key', 'B: Shift, Space', 'Unsaved changes']);
  // Escape cancels a capture and binds nothing.
  await page.click('[data-key="keymap:x"]');
  await page.waitFor("!!document.querySelector('.keymap__banner')");
  await page.key('Escape');
  await page.waitFor("!document.querySelector('.keymap__banner')");
  assert.equal(await page.eval(label('x')), 'X: F');
  await page.click('[data-key="keymap-save"]');
  await page.waitFor(toastShown('Key map saved'));
  const saved = "window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST' && a.path === '/api/config').map(([, a]) => a.body.kbm_gamepad_map ?? null)";
  assert.ok((await page.eval(saved))[0].includes('SPACE=b'));
  assert.equal(await page.eval("document.querySelector('#host-keymap .row__value').textContent"), 'Custom');
  await page.click('[data-key="keymap-defaults"]');
  // The pane redraws once the press is let go, a task later: until then Save map is the old,
  // disabled button, and a press on it saves nothing.
  await page.waitFor("document.querySelector('#host-keymap .row__value')?.textContent === 'Unsaved changes' && document.querySelector('[data-key=\"keymap-save\"]')?.disabled === false");
  await page.click('[data-key="keymap-save"]');
  await page.waitFor(`${saved}.length === 2`);
  assert.equal((await page.eval(saved))[1], null, 'the default map is the engine’s own: the key goes');
  await page.waitFor("document.querySelector('#host-keymap .row__value')?.textContent === 'Default keys'");

  await page.eval("document.getElementById('host-idle-kick-menu').scrollIntoView({ block: 'center' })");
  await page.click('#host-idle-kick-menu');
  await page.waitFor("[...document.querySelectorAll('[role=\"option\"]')].some((o) => o.textContent.includes('After 10 minutes'))");
  await page.eval("[...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.includes('After 10 minutes')).click()");
  await page.waitFor("window.calls.some(([c, a]) => a?.path === '/api/config' && a.method === 'POST' && a.body.idle_kick_minutes === '10')");
  await done(page);
});

test('Host Advanced: the upload limit per viewer and the reset of older caps', async () => {
  const page = await settings();
  await page.click('#host-advanced');
  await page.waitFor("!!document.getElementById('host-upload-limit')");
  const posted = "window.calls.filter(([c, a]) => c === 'engine_call' && a.method === 'POST' && a.path === '/api/config').map(([, a]) => a.body)";
  assert.equal(await page.eval("document.querySelector('#host-upload-limit .stepper').hidden"), true);
  await page.eval("document.getElementById('host-upload-limit').scrollIntoView({ block: 'center' })");
  await page.click('#host-upload-limit .switch');
  await page.waitFor(`${posted}.length === 1`);
  assert.equal((await page.eval(posted))[0].webrtc_bitrate_kbps, '50000');
  await page.waitFor("document.querySelector('#host-upload-limit .stepper')?.hidden === false");
  assert.equal(await page.eval("document.querySelector('#host-upload-limit .stepper__value').textContent"), '50 Mbps');
  await page.click('#host-upload-limit .stepper__btn[aria-label="More"]');
  await page.waitFor(`${posted}.length === 2`, { timeout: 3000 });
  assert.equal((await page.eval(posted))[1].webrtc_bitrate_kbps, '51000');
  assert.equal(await page.eval("document.querySelector('#pane-host [data-key=\"restart-notice\"] .row__sub').textContent"), 'Upload limit');
  // Focus in the stepper holds the pane (the busy rule); leaving it lets the next save redraw.
  await page.eval("document.activeElement.blur()");
  await page.eval("S.saveConfig({ webrtc_fps: '120', webrtc_max_height: '1080' })");
  await page.waitFor("document.querySelector('#host-older-caps .row__sub')?.textContent === '1080p · 120 fps'");
  await page.eval("document.getElementById('host-older-caps').scrollIntoView({ block: 'center' })");
  await page.click('[data-key="caps-reset"]');
  await page.waitFor("!document.getElementById('host-older-caps')");
  const last = (await page.eval(posted)).at(-1);
  assert.deepEqual([last.webrtc_fps, last.webrtc_max_height, last.webrtc_bitrate_kbps], [undefined, undefined, '51000']);
  await done(page);
});
