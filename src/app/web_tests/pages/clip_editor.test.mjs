// The Clip editor in Chromium with real MP4 playback: a Player's clip (made here by ffmpeg) read,
// played from memory, trimmed by keys in the page and saved as bytes ffprobe reads back; closing
// unsaved discards it; an own clip held, saved whole and released; a request answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tf-clip-editor-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '12', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-bf', '2', '-g', '60', '-sc_threshold', '0',
    '-c:a', 'aac', '-movflags', '+faststart', join(dir, 'clip.mp4')]);
  web = await startWeb();
});
after(async () => {
  await web?.close();
  rmSync(dir, { recursive: true, force: true });
});

const WAIT = { timeout: 20000 };
const text = (selector) => `document.querySelector('${selector}')?.textContent ?? null`;
// Reads are left out: engine GETs and the page's own refresh (every 10 s, which a loaded machine reaches).
const commands = "window.calls.filter(([c, a]) => (c !== 'engine_call' || a.method !== 'GET') && c !== 'shell_state' && c !== 'take_pending_link').map(([c, a, o]) => c === 'engine_call' ? `${a.method} ${a.path} ${JSON.stringify(a.body)}` : c === 'player_clip_save' ? `${c} ${JSON.stringify(o.headers)}` : `${c} ${JSON.stringify(a ?? {})}`)";

async function openPage(query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  // The page may fetch nothing but the app: the Player's bytes come in as the app would hand them.
  await page.eval(`window.clipBytes = Uint8Array.from(atob('${readFileSync(join(dir, 'clip.mp4')).toString('base64')}'), (c) => c.charCodeAt(0))`);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = async (c, a, o) => { window.calls.push([c, a, o]);
      if (c === 'player_clip_read') return window.clipBytes.slice();
      if (c === 'player_clip_save') window.savedBytes = a;
      return real(c, a, o); }; })()`);
  return page;
}

const playerClip = "window.tallowfen.openPlayerClip({ id: 'pc-1', host: 'Attic box', title: '', duration_ms: 12000, width: 320, height: 180 })";

test('a Player’s clip plays from memory, trims to keyframes by keys and saves the cut bytes', async () => {
  const page = await openPage();
  await page.eval(playerClip);
  await page.waitFor("document.getElementById('clip-stage')?.hidden === true", WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Clip · Attic box');
  assert.equal(await page.eval("document.getElementById('clip-title').placeholder"), 'Attic box clip');
  assert.equal(await page.eval(text('#clip-span')), '0:00 – 0:12');
  assert.equal(await page.eval(text('#clip-length')), '12.0 s');
  await page.waitFor("document.querySelectorAll('#clip-strip canvas[data-drawn]').length >= 4", WAIT);
  await page.waitFor("document.getElementById('clip-video').currentTime > 0", WAIT);

  // Keyframes every 2 s: End on the start handle asks 10 s, the last point that leaves 5 s is 6 s.
  await page.eval("document.getElementById('clip-start').focus()");
  await page.key('End');
  await page.waitFor(`${text('#clip-span')} === '0:06 – 0:12'`, WAIT);
  assert.equal(await page.eval(text('#clip-length')), '6.0 s');
  // ← moves the focused handle one cut point.
  await page.key('ArrowLeft');
  await page.waitFor(`${text('#clip-span')} === '0:04 – 0:12'`, WAIT);
  await page.eval("document.getElementById('clip-title').focus()");
  await page.type('Été');
  await page.eval("window.calls.length = 0");
  await page.key('Enter');
  await page.waitFor(`${text('#clip-status')}?.startsWith('Saved · ')`, WAIT);
  assert.equal(await page.eval(text('#clip-status')), 'Saved · Été.mp4');
  assert.deepEqual(await page.eval(commands), ['player_clip_save {"x-clip-id":"pc-1","x-clip-name":"c38974c3a9"}']);
  const saved = Buffer.from(await page.eval("(() => { let s = ''; for (const b of window.savedBytes) s += String.fromCharCode(b); return btoa(s); })()"), 'base64');
  const file = join(dir, 'saved.mp4');
  writeFileSync(file, saved);
  const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file]));
  assert.equal(probed.streams.length, 2);
  assert.ok(Math.abs(Number(probed.format.duration) - 8) < 0.1, probed.format.duration);
  assert.equal(await page.eval(text('#clip-foot')), 'Done');
  await page.click('#clip-done');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  assert.ok(!(await page.eval(commands)).some((c) => c.startsWith('player_clip_discard')), 'a saved clip is not discarded');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('closing a Player’s clip unsaved discards it; Discard says so', async () => {
  const page = await openPage();
  await page.eval(playerClip);
  await page.waitFor("document.getElementById('clip-stage')?.hidden === true", WAIT);
  await page.key('Escape');
  await page.waitFor("!document.getElementById('sheet').open", WAIT);
  await page.waitFor("window.calls.some(([c]) => c === 'player_clip_discard')", WAIT);
  await page.eval(playerClip);
  // Clicked only once the clip is loaded: while it loads the foot's buttons are disabled and
  // drawn anew, and a click on a disabled one is lost.
  await page.waitFor("document.getElementById('clip-stage')?.hidden === true && document.getElementById('clip-discard')?.disabled === false", WAIT);
  await page.eval("window.calls.length = 0");
  await page.click('#clip-discard');
  await page.waitFor(toastShown('Clip discarded'), WAIT);
  assert.deepEqual(await page.eval(commands), ['player_clip_discard {"id":"pc-1"}']);
  await page.close();
});

test('an own clip: held, no preview from this host, saved whole, released on close', async () => {
  const page = await openPage();
  await page.eval("import('/shell/recording.js').then((m) => m.openOwnClip({ id: 'h1', name: 'clip-h1', duration_ms: 30000 }, 'desktop'))");
  await page.waitFor(`${text('#clip-save')} === 'Save'`, WAIT);
  await page.waitFor(`${text('#clip-stage')} === 'The host didn’t play it'`, WAIT);
  assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Your clip');
  assert.equal(await page.eval(text('#clip-length')), 'Whole clip');
  await page.click('#clip-save');
  await page.waitFor(`${text('#clip-status')} === 'Saved · clip-h1.mp4'`, WAIT);
  assert.match(await page.eval(text('#clip-foot')), /Show in Files/);
  await page.click('#clip-done');
  await page.waitFor("window.calls.some(([c, a]) => c === 'engine_call' && a.body?.enabled === false)", WAIT);
  assert.deepEqual(await page.eval(commands), [
    'POST /api/tallowfen/clips/h1/hold {"enabled":true}', 'POST /api/tallowfen/rewind {"save_local":true}',
    'clip_save {"id":"h1","name":null}', 'POST /api/tallowfen/clips/h1/hold {"enabled":false}',
  ]);
  await page.close();
});

test('a request is answered from the editor: Deny and Allow', async () => {
  const page = await openPage();
  for (const [button, allow] of [['#clip-deny', false], ['#clip-allow', true]]) {
    await page.eval(`import('/shell/clip-editor.js').then((m) => m.openPreview({ id: 'cr-1', name: 'Ostin', duration_ms: 30000, cloud: null }, null, async (allow) => { window.answered = allow; }))`);
    // The closed sheet keeps its last buttons: wait for the one this preview opened.
    await page.waitFor(`document.getElementById('sheet').open && !!document.querySelector('${button}')`, WAIT);
    assert.equal(await page.eval("document.getElementById('sheet-title').textContent"), 'Ostin · 0:30');
    assert.equal(await page.eval("!!document.getElementById('clip-title')"), false);
    // The preview ending its load draws the editor again between the press and the release.
    const point = await page.pointerDown(button);
    await page.eval("document.getElementById('clip-video').dispatchEvent(new Event('error'))");
    await page.pointerUp(point);
    await page.waitFor(`window.answered === ${allow} && !document.getElementById('sheet').open`, WAIT);
  }
  await page.close();
});
