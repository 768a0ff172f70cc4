// The Clip editor's filmstrip in Chromium: a Player's clip (made here by ffmpeg) drawn frame by
// frame, and rebuilt with the frames that fit once its track is resized.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWeb } from '../harness/harness.mjs';

let web;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tf-clip-strip-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30', '-t', '6',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30', '-movflags', '+faststart', join(dir, 'clip.mp4')]);
  web = await startWeb();
});
after(async () => {
  await web?.close();
  rmSync(dir, { recursive: true, force: true });
});

const WAIT = { timeout: 30000 };

test('the filmstrip follows a resized track: rebuilt once resizing settles, with the frames that fit', async () => {
  const page = await web.open('/index.html?latency=0&static=1', { viewport: { width: 1400, height: 900 } });
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  // The Player's bytes come in as the app would hand them.
  await page.eval(`window.clipBytes = Uint8Array.from(atob('${readFileSync(join(dir, 'clip.mp4')).toString('base64')}'), (c) => c.charCodeAt(0))`);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = async (c, a, o) => (c === 'player_clip_read' ? window.clipBytes.slice() : real(c, a, o)); })()`);
  await page.eval("window.tallowfen.openPlayerClip({ id: 'pc-1', host: 'Attic box', title: '', duration_ms: 6000, width: 320, height: 180 })");
  await page.waitFor("document.querySelectorAll('#clip-strip canvas[data-drawn]').length >= 4", WAIT);
  // Frames that fit: the track's width over one 16:9 frame of its height, 4 to 16.
  const fits = "(() => { const r = document.getElementById('clip-rail'); return Math.max(4, Math.min(16, Math.ceil(r.clientWidth / (r.clientHeight * 16 / 9)))); })()";
  const wide = await page.eval(fits);
  assert.equal(await page.eval("document.querySelectorAll('#clip-strip canvas').length"), wide);
  await page.send('Emulation.setDeviceMetricsOverride', { width: 560, height: 900, deviceScaleFactor: 1, mobile: false });
  const narrow = await page.eval(fits);
  assert.notEqual(narrow, wide, 'the narrow window fits fewer frames');
  await page.waitFor(`document.querySelectorAll('#clip-strip canvas').length === ${narrow}`, WAIT);
  await page.waitFor("document.querySelectorAll('#clip-strip canvas[data-drawn]').length >= 1", WAIT);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
