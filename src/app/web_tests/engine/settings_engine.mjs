// The Settings tab against our engine as built (started by test_settings_engine.cpp): the page
// runs with the simulated bridge's engine=1, whose engine_call goes to /engine/… of the page's
// origin, where the engine proxy adds the app token. Advanced and Network read the real
// configuration, switching UPnP writes the engine's configuration file and the restart notice
// names it, Restart now ends when a new engine process answers, Host → Advanced lists the
// engine's permission states, and reads this engine lacks say so.
//
// Environment: TF_ENGINE_API_PORT, TF_ENGINE_TOKEN_FILE, TF_ENGINE_CERT_FILE,
// TF_ENGINE_CONFIG_FILE, besides the page tests' TF_WEB_SERVER and TF_CHROMIUM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { startWeb } from '../harness/harness.mjs';

const env = process.env;
const missing = ['TF_ENGINE_API_PORT', 'TF_ENGINE_TOKEN_FILE', 'TF_ENGINE_CERT_FILE', 'TF_ENGINE_CONFIG_FILE']
  .filter((name) => !env[name]);

let web;
before(async () => {
  if (missing.length) return;
  web = await startWeb({
    engine: { port: Number(env.TF_ENGINE_API_PORT), tokenFile: env.TF_ENGINE_TOKEN_FILE, certFile: env.TF_ENGINE_CERT_FILE },
  });
});
after(async () => { await web?.close(); });

const text = (selector) => `document.querySelector('${selector}')?.textContent ?? null`;
const engineRead = (path) => `fetch('/engine${path}').then((r) => r.json())`;

async function settings() {
  const page = await web.open('/index.html?engine=1&latency=0&static=1');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.waitFor("window.__TALLOWFEN_IPC__.world.engine.state !== 'checking'", { timeout: 20000 });
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  // An engine that keeps Rewind says so once, in a toast over the corner where this pane's
  // buttons are: it is closed, as a user would, before the pane is used.
  const rewind = await page.eval("fetch('/engine/api/tallowfen/rewind').then((r) => (r.ok ? r.json() : null))");
  if (rewind?.enabled) {
    const notice = "[...document.querySelectorAll('#toasts .toast')].find((t) => t.textContent.includes('Rewind keeps your last'))";
    await page.waitFor(`!!${notice}`, { timeout: 20000 });
    await page.eval(`${notice}.querySelector('.toast__close').click()`);
  }
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval("window.tallowfen.selectTab('settings')");
  return page;
}

async function openPane(page, name) {
  await page.click(`#seg-${name}`);
  await page.waitFor(`!!document.querySelector('#pane-${name} .pane__title')`);
}

test('Settings against the engine as built', { skip: missing.length ? `set ${missing.join(', ')}` : false }, async () => {
  const page = await settings();
  const probe = "Promise.all(['/api/app/info', '/api/config'].map((p) => fetch('/engine' + p).then(async (r) => `${p} ${r.status} ${(await r.text()).slice(0, 200)}`)))";
  assert.equal(await page.eval('window.__TALLOWFEN_IPC__.world.engine.state'), 'ready', `the page sees the engine: ${await page.eval(probe)}`);
  const info = await page.eval(engineRead('/api/app/info'));
  assert.equal(await page.eval('window.__TALLOWFEN_IPC__.world.engine.platform'), 'macos');

  // Advanced: the engine that answers, as it reports itself.
  await openPane(page, 'advanced');
  await page.waitFor(`${text('#advanced-engine .row__sub')} === ${JSON.stringify(`Kestrove engine ${info.version} · port ${info.admin_port - 1} · local API ${info.admin_port}`)}`);

  // Network: the real configuration's reach and UPnP, the invites' private route and the link,
  // each read from the engine's own routes.
  await openPane(page, 'network');
  await page.waitFor("!!document.getElementById('network-upnp') && !!document.getElementById('network-reach-control')", { timeout: 10000 });
  assert.equal(await page.eval("document.querySelector('#network-reach-control [aria-checked=\"true\"]').dataset.value"), 'lan');
  assert.equal(await page.eval("document.querySelector('#network-upnp .switch').getAttribute('aria-checked')"), 'false');
  await page.waitFor("!!document.getElementById('network-private') && !!document.getElementById('network-link')", { timeout: 10000 });
  const link = await page.eval(engineRead('/api/tallowfen/link'));
  const words = { disabled: 'Not set up', missing_client: 'Link client missing', not_enrolled: 'Not linked' }[link.state];
  assert.ok(words, `a link this engine can have without a link server: ${JSON.stringify(link)}`);
  await page.waitFor(`(${text('#network-link .row__sub')} ?? '').startsWith(${JSON.stringify(words)})`, { timeout: 10000 });
  assert.equal(await page.eval("document.querySelectorAll('#pane-network [data-key=\"unsupported-row\"]').length"), 0);

  await page.eval("document.getElementById('network-upnp').scrollIntoView({ block: 'center' })");
  await page.click('#network-upnp .switch');
  await page.waitFor(`${text('#pane-network [data-key="restart-notice"] .row__sub')} === 'UPnP'`, { timeout: 10000 });
  assert.equal(await page.eval(text('#pane-network [data-key="restart-notice"] .row__title')), 'Restart to apply');
  assert.ok(existsSync(env.TF_ENGINE_CONFIG_FILE), 'the engine wrote its configuration file');
  assert.match(readFileSync(env.TF_ENGINE_CONFIG_FILE, 'utf8'), /^upnp\s*=\s*enabled\s*$/m);
  assert.equal((await page.eval(engineRead('/api/config'))).upnp, 'enabled');
  await page.waitFor("document.querySelector('#network-upnp .switch').getAttribute('aria-checked') === 'true'");

  // Restart now: done only once a new engine process answers, which reads the saved file.
  await page.click('#pane-network [data-key="restart-notice"] [data-key="restart-now"]');
  await page.waitFor(`${text('#pane-network [data-key="restart-notice"] .row__title')} === 'Restarting…'`);
  await page.waitFor(`window.__TALLOWFEN_IPC__.world.engine.state === 'ready'
    && window.__TALLOWFEN_IPC__.world.engine.instance_id !== ${JSON.stringify(info.instance_id)}`, { timeout: 60000, interval: 100 });
  await page.waitFor("!document.querySelector('#pane-network [data-key=\"restart-notice\"]')", { timeout: 10000 });
  const after = await page.eval(engineRead('/api/app/info'));
  assert.notEqual(after.instance_id, info.instance_id, 'another engine process answers');
  await page.waitFor("document.querySelector('#network-upnp .switch')?.getAttribute('aria-checked') === 'true'", { timeout: 10000 });

  // Host → Advanced: the permission states the engine reports, and a read it lacks.
  await openPane(page, 'host');
  await page.waitFor("!!document.getElementById('host-advanced')", { timeout: 10000 });
  await page.click('#host-advanced');
  await page.waitFor("!!document.getElementById('mac-permissions')", { timeout: 10000 });
  await page.waitFor(`${text('#mac-permissions .row__value')} !== 'Checking…'`, { timeout: 10000 });
  const reported = (await page.eval(engineRead('/api/permissions'))).permissions;
  const shownIds = ['screen_recording', 'input', 'system_audio', 'microphone'];
  const expected = shownIds.map((id) => reported.find((p) => p.id === id)).filter(Boolean)
    .map((p) => [p.id, `${p.status}${p.required ? '' : ' · not needed now'}`]);
  assert.ok(expected.length > 0, 'the engine reports permissions the page shows');
  await page.click('#mac-permissions');
  assert.deepEqual(await page.eval(`${JSON.stringify(expected.map(([id]) => id))}
    .map((id) => [id, document.querySelector('#permission-' + id + ' .row__sub')?.textContent ?? null])`), expected);
  // Guest quality from the engine's upload budget: its caps as the menus' choices.
  await page.waitFor("!!document.getElementById('host-guest-height-menu') && !!document.getElementById('host-guest-fps-menu')", { timeout: 10000 });
  const budget = await page.eval(engineRead('/api/tallowfen/stream-budget'));
  assert.ok(budget.guest_max, `the budget names the guests' caps: ${JSON.stringify(budget)}`);
  assert.equal(await page.eval("document.querySelectorAll('#pane-host [data-key=\"unsupported-row\"]').length"), 0);
  // The restart's reads answer 502 while the engine is down, which the browser logs as failed
  // loads, as it does any read of a route this engine lacks (404).
  assert.deepEqual((await page.problems()).filter((p) => !/Failed to load resource: .* (404|502)/.test(p)), []);
  await page.close();
});
