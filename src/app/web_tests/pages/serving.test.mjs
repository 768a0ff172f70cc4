// The harness itself: pages come from the app's table with its policy, fixture pages get the
// main page's policy and the page's glyph sprite, and a policy violation is seen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb({ fixtures: new URL('../fixtures/', import.meta.url) }); });
after(async () => { await web?.close(); });

test('the app page is served with the policy the app sends', async () => {
  const response = await fetch(`${web.origin}/`);
  assert.equal(response.status, 200);
  assert.match(response.headers.get('content-type'), /^text\/html/);
  const policy = response.headers.get('content-security-policy');
  assert.match(policy, /(^|; )style-src 'self'(;|$)/);
  assert.match(policy, /(^|; )script-src 'self'( 'sha256-[A-Za-z0-9+/]+=')+(;|$)/);
  assert.doesNotMatch(policy, /unsafe-inline/);
  const script = await fetch(`${web.origin}/shell/dom.js`);
  assert.match(script.headers.get('content-type'), /^text\/javascript/);
  assert.equal(script.headers.get('content-security-policy'), null);
  // a path that names nothing falls back to the page, as in the app
  const missing = await fetch(`${web.origin}/brand/nothing.png`);
  assert.match(missing.headers.get('content-type'), /^text\/html/);
});

test('a fixture page runs under the same policy with the page sprite', async () => {
  const response = await fetch(`${web.origin}/__test/controls.html`);
  const page = await fetch(`${web.origin}/`);
  assert.equal(response.headers.get('content-security-policy'), page.headers.get('content-security-policy'));
  assert.match(await response.text(), /<svg class="glyph-sprite"/);
  // fetch would resolve the dots itself; the raw request keeps them
  const { get } = await import('node:http');
  const status = await new Promise((resolve, reject) => {
    const { hostname, port } = new URL(web.origin);
    get({ hostname, port, path: '/__test/../CMakeLists.txt' }, (r) => { r.resume(); resolve(r.statusCode); }).on('error', reject);
  });
  assert.equal(status, 404);
});

test('an inline style attribute is caught as a policy violation', async () => {
  const tab = await web.open('/__test/controls.html');
  await tab.waitFor('document.documentElement.dataset.ready');
  assert.deepEqual(await tab.problems(), []);
  assert.equal(await tab.eval("document.querySelectorAll('.glyph-sprite symbol').length"), 92);
  await tab.eval("stage.insertAdjacentHTML('beforeend', '<p style=\"color: red\">x</p>')");
  await tab.waitFor('window.__tfViolations.length > 0');
  assert.equal(await tab.eval('window.__tfViolations.length'), 1);
  assert.ok((await tab.problems()).some((p) => /^policy: style-src/.test(p)));
  await tab.close();
});

test('the app table holds the page files under their keys, and the policy hashes every script of it', async () => {
  const { readFile, readdir } = await import('node:fs/promises');
  const { createHash } = await import('node:crypto');
  const folder = new URL('../../web/', import.meta.url);
  const cases = [
    ['/IPC.md', '# The page’s calls to the app'],
    ['/pairing.css', '/* The device-pairing share'],
    ['/shell/mp4-cut.js', '// Reading and cutting MP4 files'],
    ['/shell/qrcodegen.js', '// A QR code encoder'],
    ['/shell/account-devices.js', '// Settings → Account'],
    ['/webhost/webhost.css', null],
    ['/shell/invites.js', '// Share links'],
    ['/shell/squad-model.js', "// The Squad view's pure rules"],
    ['/webhost/cloud.js', "// The cloud's room calls"],
    ['/webhost/guest.js', "// The guest page's session"],
    ['/webhost/share.js', '// The share controller'],
    ['/webhost/encoding.js', '// What a browser room sends each viewer'],
    ['/webhost/host.js', '// The "Share from this browser" card'],
    ['/shell/indicator-view.js', '// The live status pill'],
    ['/shell/indicator-settings.js', '// Settings → Host → Live status'],
    ['/shell/rewind.js', "// The managed host's Rewind"],
    ['/webhost/logo.svg', '<svg'],
    ['/shell/viewlink.js', '// View links'],
    ['/shell/linkdevice.js', '// Adding a device, on the existing device'],
    ['/shell/linkreceiver.js', '// Linking on the new device'],
  ];
  for (const [key, start] of cases) {
    const body = await (await fetch(`${web.origin}${key}`)).text();
    assert.equal(body, await readFile(new URL(`.${key}`, folder), 'utf8'), key);
    if (start) assert.ok(body.startsWith(start), key);
  }
  // The old names are gone: they fall back to the page.
  for (const key of ['/shell/mp4.js', '/shell/qr.js', '/shell/devices.js', '/webhost/room.css', '/shell/links.js', '/shell/squad-policy.js',
    '/webhost/room-cloud.js', '/webhost/guest-session.js', '/webhost/browser-share.js', '/webhost/room-media.js',
    '/webhost/share-card.js', '/shell/pill.js', '/shell/live-status.js', '/shell/rewind-host.js']) {
    const response = await fetch(`${web.origin}${key}`);
    assert.match(response.headers.get('content-type'), /^text\/html/, key);
    assert.match(await response.text(), /^<!doctype html>/i, key);
  }
  const scripts = [];
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    if (entry.isFile() && entry.name.endsWith('.js')) scripts.push(`${entry.parentPath ?? entry.path}/${entry.name}`);
  }
  const expected = await Promise.all(scripts.map(async (path) => `'sha256-${createHash('sha256').update(await readFile(path)).digest('base64')}'`));
  const policy = (await fetch(`${web.origin}/`)).headers.get('content-security-policy');
  const listed = /(?:^|; )script-src 'self' ([^;]*)/.exec(policy)[1].split(' ');
  assert.deepEqual(listed, [...expected].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
});

// Every file the page is made of, by folder; the app's table holds exactly these keys.
const TABLE_KEYS = [
  ...['index.html', 'tallowfen.css', 'shell.css', 'pairing.css', 'squad.css', 'indicator.css', 'quality-rate.js', 'mock-ipc.js',
    'mock-clips.js', 'mock-indicator.js', 'mock-rewind.js', 'IPC.md', 'DESIGN.md'].map((name) => `/${name}`),
  ...['access', 'account-devices', 'account', 'app', 'budget', 'chrome', 'clip-editor', 'clips', 'coach', 'computers', 'controls',
    'device-link', 'dialogs', 'dock', 'dom', 'engine', 'entry', 'friends', 'indicator-model', 'indicator-page', 'indicator-preview',
    'indicator-settings', 'indicator-view', 'invite', 'invites', 'ipc', 'keymap', 'linkdevice', 'linkreceiver', 'live', 'machost',
    'motion', 'mp4-cut', 'panel-hooks', 'people', 'qrcodegen', 'quality', 'reads', 'recording', 'rewind', 'rights', 'settings', 'squad-entry', 'squad-model',
    'squad-replay', 'squad', 'state', 'status-strip', 'store', 'tiers', 'toasts', 'trusted', 'viewer', 'viewlink',
    'webnotify', 'panes', 'pane-hold', 'settings-rows', 'settings-advanced', 'settings-host', 'settings-network', 'settings-client',
    'host-words', 'sound-words', 'share-gates', 'share-sheet', 'squad-perspective'].map((name) => `/shell/${name}.js`),
  ...['index', 'desktop', 'web', 'web-compose', 'web-keys', 'link-words'].map((name) => `/transport/${name}.js`),
  ...['view.html', 'view.js', 'host.js', 'guest.js', 'cloud.js', 'share.js', 'publisher.js', 'subscriber.js', 'encoding.js',
    'webhost.css', 'logo.svg'].map((name) => `/webhost/${name}`),
  '/icons/glyphs.css', '/icons/manifest.json',
  ...['manifest.json', ...[16, 20, 24, 32, 40, 48, 64, 96, 128, 180, 192, 256, 512, 1024].map((size) => `kestrove-${size}.png`),
    'kestrove-icon.svg', ...['mark', 'lockup', 'wordmark'].flatMap((kind) => [`kestrove-${kind}-dark.png`, `kestrove-${kind}-dark.svg`,
      `kestrove-${kind}-light.png`, `kestrove-${kind}-light.svg`, `kestrove-${kind}-mono.svg`]),
    ...['idle', 'live', 'paused', 'waiting'].flatMap((state) => [`kestrove-tray-${state}.png`, `kestrove-tray-${state}.svg`]),
    'kestrove.icns', 'kestrove.ico'].map((name) => `/brand/${name}`),
  '/brand/fonts/Outfit-600.ttf', '/brand/fonts/OFL.txt',
];

test('the app table is exactly the page’s files: each served with its bytes, each script hashed, nothing else', async () => {
  const { readFile, readdir } = await import('node:fs/promises');
  const { createHash } = await import('node:crypto');
  const folder = new URL('../../web/', import.meta.url);
  assert.equal(new Set(TABLE_KEYS).size, 142);
  // the table is packed from the folder, so the folder holds the keys and nothing more
  const files = [];
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) files.push(`/${path.relative(fileURLToPath(folder), path.join(entry.parentPath ?? entry.path, entry.name))}`);
  }
  assert.deepEqual(files.filter((key) => !TABLE_KEYS.includes(key)).sort(), [], 'files that are not keys');
  assert.deepEqual(TABLE_KEYS.filter((key) => !files.includes(key)), [], 'keys without a file');
  const hashes = [];
  for (const key of TABLE_KEYS) {
    const response = await fetch(`${web.origin}${key}`);
    assert.equal(response.status, 200, key);
    const bytes = Buffer.from(await response.arrayBuffer());
    assert.ok(bytes.equals(await readFile(new URL(`.${key}`, folder))), `${key} is served with its own bytes`);
    if (key.endsWith('.js')) hashes.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  // the policy lists one hash per script of the table, and no other
  assert.equal(hashes.length, 86);
  const policy = (await fetch(`${web.origin}/`)).headers.get('content-security-policy');
  const listed = /(?:^|; )script-src 'self' ([^;]*)/.exec(policy)[1].split(' ');
  assert.deepEqual(listed, [...hashes].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
  // names the page's modules once had are not in the table: they fall back to the page
  for (const key of ['/mock-people.js', '/shell/gates.js', '/shell/rewind-words.js', '/transport/web-commands.js', '/webhost/room-socket.js']) {
    const response = await fetch(`${web.origin}${key}`);
    assert.match(response.headers.get('content-type'), /^text\/html/, key);
    assert.match(await response.text(), /^<!doctype html>/i, key);
  }
});

test('the page loads its style sheets in order, the pairing sheet after the shell’s', async () => {
  const page = await web.open('/index.html?latency=0&static=1');
  assert.deepEqual(await page.eval("[...document.styleSheets].map((s) => new URL(s.href).pathname)"),
    ['/tallowfen.css', '/shell.css', '/pairing.css', '/icons/glyphs.css', '/indicator.css']);
  assert.ok(await page.eval("[...document.styleSheets].find((s) => s.href.endsWith('/pairing.css')).cssRules.length > 0"));
  await page.close();
});
