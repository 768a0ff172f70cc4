// The web app's in-page viewer with a guest page on a second loopback origin: the frame's
// attributes, the shell made inert, clip requests answered to the frame (and to no other
// window), a clip's link copied on a press in the frame (and no other address, nor one from
// another window), back and Show viewer, and Disconnect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { framingSuite } from '../harness/harness.mjs';
import { clipboardStub, toast } from '../harness/page_probes.mjs';

const rig = framingSuite();

const WAIT = { timeout: 15000 };

test('the viewer plays the guest page, answers its clip requests and goes back and away', async () => {
  const page = await rig.web.open('/index.html?static=1&latency=0&client=web');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'", WAIT);
  await page.eval(clipboardStub);
  await page.eval(`(() => { window.log = []; window.calls = [];
    window.addEventListener('message', (e) => { if (e.data?.type === 'guest-log') window.log.push(e.data); });
    const b = window.__TALLOWFEN_IPC__; const real = b.invoke.bind(b);
    b.invoke = (c, a, o) => { window.calls.push([c, a]); return real(c, a, o); };
    b.world.connect = { computer_id: 'c-attic', name: 'Attic box', entry: 'computer', phase: 'playing', mode: 'browser',
      viewer: { url: ${JSON.stringify(`${rig.guest.origin}/__test/viewer-guest.html#t=ticket`)}, title: 'Attic box' } };
    return b.invoke('computers_reload'); })()`);
  await page.waitFor("!document.getElementById('viewer').hidden && !!document.querySelector('#viewer-stage iframe')", WAIT);
  const frame = await page.eval(`(() => { const f = document.querySelector('#viewer-stage iframe');
    return [f.title, f.getAttribute('allow'), f.allowFullscreen, f.referrerPolicy, document.querySelector('.main').inert, document.activeElement.id]; })()`);
  assert.deepEqual(frame, ['Attic box, web viewer', 'fullscreen *; gamepad *; autoplay *; clipboard-write *; local-network *', true, 'no-referrer', true, 'viewer-hide']);

  await page.waitFor('window.log.length === 2', WAIT);
  const answers = await page.eval('window.log.map((l) => [l.origin, l.data.action, l.data.request, l.data.message ?? null, Boolean(l.data.url)])');
  assert.deepEqual(answers.sort((a, b) => a[2] - b[2]), [
    [rig.web.origin, 'clip-created', 7, null, true], [rig.web.origin, 'clip-create-failed', 8, 'That range can’t be clipped', false],
  ]);
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'clips_call').map(([, a]) => a)"),
    [{ operation: 'create', body: { kind: 'single', audience: 'friends', parts: [{ computer: 'c-attic', start_us: 1000000, end_us: 31000000 }] } }]);
  // A message from any other window is not the frame's; the frame's copy of an address that
  // is not a clip's (sent before its answers came) copied nothing.
  const clip = 'https://clips.example/c/abcdefgh2345';
  await page.eval(`(() => { window.postMessage({ type: 'tallowfen-viewer', action: 'clip-create', request: 9, startUs: 1, endUs: 2 }, '*');
    window.postMessage({ type: 'tallowfen-viewer', action: 'clip-copy', url: ${JSON.stringify(clip)} }, '*'); })()`);
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(await page.eval("window.calls.filter(([c]) => c === 'clips_call').length"), 1);
  assert.deepEqual(await page.eval('window.copied'), []);
  // A press on the guest page's Copy asks for its clip's link from within the press: copied.
  await page.click(await page.center('#viewer-stage iframe'));
  await page.waitFor('window.copied.length === 1', WAIT);
  assert.deepEqual(await page.eval('window.copied'), [clip]);
  await page.waitFor(toast('Link copied'), WAIT);

  await page.click('#viewer-hide');
  await page.waitFor("document.getElementById('viewer').hidden && !document.querySelector('.main').inert", WAIT);
  await page.waitFor("!!document.querySelector('[data-key=\"session-viewer\"]')", WAIT);
  await page.click('[data-key="session-viewer"]');
  await page.waitFor("!document.getElementById('viewer').hidden", WAIT);
  await page.click('#viewer-close');
  await page.waitFor("document.getElementById('viewer').hidden && !document.querySelector('#viewer-stage iframe')", WAIT);
  assert.ok(await page.eval("window.calls.some(([c]) => c === 'connect_cancel')"));
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
