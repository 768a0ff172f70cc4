// The browser room's small readings: the guest page's address, the name it takes, what the host
// sees a viewer get, and the guest page's title.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const R = await import('../../web/webhost/cloud.js');

test('the guest page’s address: the room from the path or the fragment, and its tokens', () => {
  const table = [
    ['/r/abcdef27', '#t=share.tok', { room: 'abcdef27', share: 'share.tok', guest: null }],
    ['/r/abcdef27/', '#g=gtok', { room: 'abcdef27', share: null, guest: 'gtok' }],
    ['/app/webhost/view.html', '#room=abcdef27&t=x', { room: 'abcdef27', share: 'x', guest: null }],
    ['/r/ABCDEF27', '', { room: null, share: null, guest: null }],
    ['/r/abc', '#t=x', { room: null, share: 'x', guest: null }],
    ['/r/abcdef27', '#t=a%20b', { room: 'abcdef27', share: null, guest: null }],
    ['/r/abcdef27', '', { room: 'abcdef27', share: null, guest: null }],
  ];
  for (const [path, hash, want] of table) assert.deepEqual(R.parseRoomAddress(path, hash), want, `${path}${hash}`);
});

test('a guest name: empty is refused, 32 characters pass and 33 do not', () => {
  const table = [['', 'Enter a name so the host knows who you are.'], ['   ', 'Enter a name so the host knows who you are.'],
    ['a'.repeat(32), null], ['a'.repeat(33), 'Use 32 characters or fewer.'], ['🦊'.repeat(32), null], [' Moss ', null]];
  for (const [name, want] of table) assert.equal(R.guestNameError(name), want, name);
});

test('what a viewer gets, and the guest page’s title', () => {
  const table = [
    [{ state: 'waiting' }, 'Connecting…'], [{ state: 'connecting' }, 'Connecting…'],
    [{ state: 'failed' }, 'Connection failed. They can rejoin with the link.'], [{ state: 'paused' }, 'Paused while their tab is hidden'],
    [{ state: 'live' }, 'Watching'],
    [{ state: 'live', codec: 'video/H264', stats: { width: 1920, height: 1080, fps: 59.6, kbps: 4820 } }, '1920×1080 · 60 fps · H.264 · 4.8 Mbps'],
    [{ state: 'live', codec: 'video/VP8', stats: { width: 640, height: 360, fps: 30, kbps: 740, limitation: 'cpu' } }, '640×360 · 30 fps · VP8 · 740 kbps · limited by this computer'],
    [{ state: 'live', codec: 'video/AV1', stats: { width: 640, height: 360, fps: 30, kbps: 740, limitation: 'bandwidth' } }, '640×360 · 30 fps · AV1 · 740 kbps'],
  ];
  for (const [viewer, want] of table) assert.equal(R.viewerLine(viewer), want, JSON.stringify(viewer));
  assert.equal(R.guestTitle({ host: { name: 'Wren' }, source: 'tab' }, true), 'Wren\'s tab · Kestrove');
  assert.equal(R.guestTitle({ host: {}, source: 'window' }, true), 'The host\'s window · Kestrove');
  assert.equal(R.guestTitle({ host: { name: 'Wren' }, source: 'tab' }, false), 'Kestrove');
});
