// A real browser room: the web app's "Share from this browser" card in one headless Chromium
// captures a fake screen, the fake cloud opens the room and relays its socket, and two guest
// pages in a second Chromium ask to watch, are let in and get a live picture over WebRTC; one
// is removed, then the host stops sharing. Runs in a network namespace with a veth pair
// (src/testsupport/run_in_room_netns.sh): Chromium gathers no ICE candidates with loopback alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Page, startBrowser, startServer } from '../harness/harness.mjs';
import { startFakeCloud } from '../cloud/fake_cloud.mjs';

const ROOM_BROWSER = {
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  disableFeatures: ['WebRtcHideLocalIpsWithMdns'],
};
const LONG = { timeout: 45000, interval: 100 };

let server;
let cloud;
let hostBrowser;
let guestBrowser;
before(async () => {
  server = await startServer();
  cloud = await startFakeCloud({ upstream: server.origin });
  hostBrowser = await startBrowser(ROOM_BROWSER);
  guestBrowser = await startBrowser(ROOM_BROWSER);
});
after(async () => {
  await hostBrowser?.close();
  await guestBrowser?.close();
  await cloud?.close();
  await server?.close();
});

async function open(browser, path) {
  const { targetId } = await browser.cdp.send('Target.createTarget', { url: 'about:blank', newWindow: true });
  const { sessionId } = await browser.cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const page = new Page(browser.cdp, sessionId, targetId, cloud.origin);
  await Promise.all([page.send('Page.enable'), page.send('Runtime.enable'), page.send('Log.enable')]);
  await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.navigate(path);
  return page;
}

const text = (selector) => `(document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null)`;
const SHARE = `import('/app/webhost/share.js').then((m) => m.browserShare().snapshot())`;

// Waits in node for the fake cloud to see something.
async function until(check, what) {
  for (const deadline = Date.now() + LONG.timeout; !check();) {
    assert.ok(Date.now() < deadline, `timed out: ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// The host lets a waiting guest in. The list redraws as an earlier guest moves from waiting to
// watching, so a press that landed while the rows moved is made again.
async function admit(host, room, id) {
  const accept = `[data-key="accept-${id}"]`;
  const waiting = () => room.guests.get(id)?.state === 'pending';
  for (const deadline = Date.now() + LONG.timeout; waiting();) {
    assert.ok(Date.now() < deadline, `timed out letting guest ${id} in`);
    if (await host.eval(`!!document.querySelector('${accept}')`)) {
      await host.click(accept);
      for (const settled = Date.now() + 3000; waiting() && Date.now() < settled;) await new Promise((done) => setTimeout(done, 100));
    } else {
      await new Promise((done) => setTimeout(done, 100));
    }
  }
}

// The guest's picture: frames keep arriving at the video element.
async function framesFlow(page) {
  const frames = `document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames`;
  await page.waitFor(`document.getElementById('video').videoWidth > 0 && ${frames} > 0`, LONG);
  const first = await page.eval(frames);
  await page.waitFor(`${frames} > ${first + 5}`, LONG);
}

async function askToWatch(page, name) {
  await page.waitFor(`document.body.dataset.screen === 'name'`, LONG);
  await page.eval(`document.getElementById('guest-name').value = ''; true`); // a stored name comes prefilled
  await page.click('#guest-name');
  await page.type(name);
  await page.click('#ask');
}

test('a host shares from the browser, two guests watch a live picture, one is removed and the share stops', async () => {
  const host = await open(hostBrowser, '/app/');
  await host.waitFor(`import('/app/shell/ipc.js').then((m) => m.invoke('shell_state')).then((s) => s.identity.setup_done === false)`, LONG);
  await host.eval(`import('/app/shell/ipc.js').then((m) => m.invoke('identity_set_name', { name: 'Wren' })).then(() => true)`);
  await host.waitFor(`document.querySelector('#browser-share #room-share')`, LONG);
  assert.equal(await host.eval(text('#browser-share .row__sub')), 'Up to 4 watch');
  await host.click('#room-share');
  await host.waitFor(`document.getElementById('browser-share').dataset.state === 'live'`, LONG);
  assert.equal(await host.eval(text('#browser-share .row__title')), 'Sharing your screen');
  assert.equal(await host.eval(text('#room-count')), 'Browser share · 0 of 4 watching');
  assert.equal(await host.eval(text('.room__nobody')), 'Nobody yet. Send the link; people show up here when you let them in.');
  const link = new URL(await host.eval(`document.getElementById('room-link').value`));
  const roomId = /^\/r\/([a-z2-7]+)$/.exec(link.pathname)[1];
  const room = cloud.world.roomsById.get(roomId);
  assert.equal(room.room.source, 'screen');
  assert.deepEqual(cloud.world.roomSockets.filter((s) => s.room === roomId).map((s) => [s.who, s.protocols]),
    [['host', ['tallowfen-room.v1', `bearer.${room.hostToken}`]]]);

  // Two guests ask with the share link; a name of 33 characters is refused in the page.
  const ash = await open(guestBrowser, link.pathname + link.hash);
  await ash.waitFor(`document.body.dataset.screen === 'name'`, LONG);
  assert.equal(await ash.eval(text('#name-lead')), 'Wren is sharing their screen. Up to 4 people can watch.');
  await ash.click('#guest-name');
  await ash.type('x'.repeat(33));
  await ash.click('#ask');
  await ash.waitFor(`document.getElementById('name-error').textContent === 'Use 32 characters or fewer.'`);
  assert.equal(room.guests.size, 0);
  await ash.eval(`document.getElementById('guest-name').value = ''; true`);
  await askToWatch(ash, 'Ash');
  await ash.waitFor(`document.body.dataset.screen === 'waiting'`, LONG);
  assert.equal(await ash.eval(text('#waiting-title')), 'Waiting for Wren to let you in…');
  const birch = await open(guestBrowser, link.pathname + link.hash);
  // Birch watches in a small window: its viewer is encoded smaller.
  await birch.send('Emulation.setDeviceMetricsOverride', { width: 480, height: 360, deviceScaleFactor: 1, mobile: false });
  await askToWatch(birch, 'Birch');
  await birch.waitFor(`document.body.dataset.screen === 'waiting'`, LONG);

  // The host lets both in.
  await host.waitFor(`${text('#browser-share')}.includes('Waiting to join (2)')`, LONG);
  const ids = Object.fromEntries([...room.guests.values()].map((g) => [g.name, g.id]));
  assert.equal(await host.eval(text(`[data-key="pending-${ids.Ash}"] .row__title`)), 'Ash wants to watch');
  assert.equal(await host.eval(text(`[data-key="pending-${ids.Ash}"] .row__sub`)), 'Joined with the link');
  await admit(host, room, ids.Ash);
  await admit(host, room, ids.Birch);

  for (const guest of [ash, birch]) {
    await guest.waitFor(`document.body.dataset.screen === 'session'`, LONG);
    await framesFlow(guest);
    await guest.waitFor(`/^\\d+×\\d+ · \\d+ fps · (AV1|VP9|H\\.264|VP8) · \\d+ ms$/.test(${text('#stats-badge')})`, LONG);
    assert.equal(await guest.eval('document.title'), 'Wren\'s screen · Kestrove');
    assert.equal(await guest.eval(text('#host-badge')), 'Wren · Browser share');
  }
  // The host sees what each gets, encoded within half the upload each.
  await host.waitFor(`${text('#room-count')} === 'Browser share · 2 of 4 watching'`, LONG);
  await host.waitFor(`[...document.querySelectorAll('.room__gets')].filter((n) => /^\\d+×\\d+ · \\d+ fps · (AV1|VP9|H\\.264|VP8) · (?!0 kbps)[\\d.]+ (kbps|Mbps)$/.test(n.textContent)).length === 2`, LONG);
  const live = await host.eval(SHARE);
  assert.deepEqual(live.viewers.map((v) => [v.name, v.state]).sort(), [['Ash', 'live'], ['Birch', 'live']]);
  for (const v of live.viewers) assert.ok(v.encoding.active && v.encoding.kbps <= 10000, JSON.stringify(v.encoding));
  const scale = Object.fromEntries(live.viewers.map((v) => [v.name, v.encoding.scale]));
  assert.ok(scale.Ash < scale.Birch, JSON.stringify(live));
  const ashWidth = await ash.eval(`document.getElementById('video').videoWidth`);
  await birch.waitFor(`document.getElementById('video').videoWidth > 0 && document.getElementById('video').videoWidth <= ${Math.ceil(ashWidth / scale.Birch)}`, LONG);

  // Remove Birch: its page ends, Ash keeps watching.
  await host.click(`[data-key="remove-${ids.Birch}"]`);
  await birch.waitFor(`document.body.dataset.screen === 'ended'`, LONG);
  assert.deepEqual([await birch.eval(text('#ended-title')), await birch.eval(text('#ended-line')), await birch.eval(text('#ended-action'))],
    ['Wren removed you.', 'If this was a mistake, ask Wren to let you back in.', 'Ask to rejoin']);
  assert.equal(await birch.eval(`sessionStorage.getItem('tallowfen.room.${roomId}')`), null);
  await host.waitFor(`${text('#room-count')} === 'Browser share · 1 of 4 watching'`, LONG);
  await framesFlow(ash);

  // Data saver is stored and restarts Ash's media on a fresh connection, capped for it.
  await ash.click('#saver');
  await ash.waitFor(`document.getElementById('saver').getAttribute('aria-pressed') === 'true'`);
  assert.equal(await ash.eval(`localStorage.getItem('tallowfen.room.data_saver')`), '1');
  await host.waitFor(`${SHARE}.then((s) => s.viewers.length === 1 && s.viewers[0].dataSaver && s.viewers[0].state === 'live')`, LONG);
  await framesFlow(ash);
  const saver = (await host.eval(SHARE)).viewers[0].encoding;
  assert.ok(saver.fps <= 30 && saver.kbps <= 4000, JSON.stringify(saver));

  // Stop sharing: the guest's page ends and the room is closed.
  await host.click('#room-stop');
  await ash.waitFor(`document.body.dataset.screen === 'ended'`, LONG);
  assert.equal(await ash.eval(text('#ended-title')), 'Wren stopped sharing.');
  assert.equal(await ash.eval(text('#ended-action')), 'Rejoin');
  await host.waitFor(`${text('#browser-share .room__state')} === 'You stopped sharing.'`, LONG);
  assert.equal(await host.eval(text('#room-share')), 'Share again');
  assert.ok(cloud.calls.some((c) => c.method === 'DELETE' && c.path === `/rooms/${roomId}`));
  assert.equal(cloud.world.roomsById.has(roomId), false);

  // Rejoin from an ended share: the link no longer works.
  await ash.click('#ended-action');
  await ash.waitFor(`document.body.dataset.screen === 'ended' && ${text('#ended-title')} === 'This link no longer works.'`, LONG);
  assert.equal(await ash.eval(`document.getElementById('ended-action').hidden`), true);

  for (const page of [host, ash, birch]) {
    // The first /me before the key signs in is an expected 401 in the console.
    assert.deepEqual((await page.problems()).filter((p) => !/status of 40[14]/.test(p)), []);
    await page.close();
  }
});

test('the guest page ends for an incomplete link, a room that is gone and no sign-in; a stale guest token falls back to the name; the host socket reconnects and ends on a final close', async () => {
  const cases = [
    ['/r/NOT-A-ROOM', 'This link is incomplete.'],
    ['/r/abcdefgh?1#t=share-token', 'This link no longer works.'],
    ['/r/abcdefgh?2#g=old-token', 'This link no longer works.'],
  ];
  const page = await open(guestBrowser, '/app/brand/kestrove-icon.svg');
  for (const [path, title] of cases) {
    await page.navigate(path);
    await page.waitFor(`document.body.dataset.screen === 'ended'`, LONG);
    assert.equal(await page.eval(text('#ended-title')), title, path);
    assert.equal(await page.eval('document.title'), 'Kestrove');
  }
  // A live room: a guest token the cloud no longer knows, with the share token, asks the name again.
  const host = await open(hostBrowser, '/app/');
  await host.waitFor(`document.querySelector('#browser-share #room-share')`, LONG);
  await host.click('#room-share');
  await host.waitFor(`document.getElementById('browser-share').dataset.state === 'live'`, LONG);
  const link = new URL(await host.eval(`document.getElementById('room-link').value`));
  await page.navigate(`${link.pathname}?signed-out`); // no token and no session
  await page.waitFor(`document.body.dataset.screen === 'ended'`, LONG);
  assert.equal(await page.eval(text('#ended-title')), 'Sign in to join.');
  await page.navigate(`${link.pathname}#g=old-token&${link.hash.slice(1)}`);
  await page.waitFor(`document.body.dataset.screen === 'name'`, LONG);
  assert.equal(await page.eval(`document.getElementById('guest-name').value`), 'Birch'); // the stored name

  // The host's room socket dropped reconnects; closed for good (4008, replaced elsewhere), the
  // share ends as closed and the page leaves the room to the cloud.
  const roomId = link.pathname.split('/')[2];
  const sockets = () => cloud.world.roomSockets.filter((s) => s.room === roomId && s.who === 'host').length;
  cloud.world.roomsById.get(roomId).host.terminate();
  await until(() => sockets() === 2 && cloud.world.roomsById.get(roomId).host?.readyState === 1, 'the host socket reconnects');
  assert.equal(await host.eval(`document.getElementById('browser-share').dataset.state`), 'live');
  cloud.world.roomsById.get(roomId).host.close(4008);
  await host.waitFor(`${text('#browser-share .room__state')} === 'The share was closed from another device.'`, LONG);
  assert.equal(sockets(), 2);
  assert.equal(cloud.calls.some((c) => c.method === 'DELETE' && c.path === `/rooms/${roomId}`), false);
  await host.close();
  await page.close();
});
