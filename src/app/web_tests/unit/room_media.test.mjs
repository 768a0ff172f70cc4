// Browser rooms without a browser: the codec each viewer gets, the codec list that pins it, each
// viewer's encoding within the shared upload, when a new one is applied, the socket's back-off
// and final closes, and the guest page's ended screens.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const M = await import('../../web/webhost/encoding.js');
const S = await import('../../web/webhost/cloud.js');

const ALL = ['video/AV1', 'video/VP9', 'video/H264', 'video/VP8'];

test('chooseCodec: the viewer’s pick, else hardware here, else the cheapest software encoder', () => {
  const table = [
    [{ host: ['video/H264', 'video/VP8'], guest: ALL, pick: 'av1' }, 'video/H264'],
    [{ host: ALL, guest: ALL, pick: 'AV1' }, 'video/AV1'],
    [{ host: ALL, guest: ['video/vp9', 'video/vp8'], pick: 'h264' }, 'video/VP8'],
    [{ host: ALL, guest: ALL, hardware: ['video/VP9', 'video/H264'] }, 'video/VP9'],
    [{ host: ALL, guest: ['video/AV1', 'video/VP9'] }, 'video/VP9'],
    [{ host: ['video/AV1'], guest: ALL, pick: 'vp8' }, 'video/AV1'],
    [{ host: ['video/VP9'], guest: ['video/H264'] }, null],
    [{}, null],
  ];
  for (const [input, want] of table) assert.equal(M.chooseCodec(input), want, JSON.stringify(input));
});

test('codecPreferences pins one codec, H.264 packetization mode 1 and constrained baseline first, helpers after', () => {
  const caps = [
    { mimeType: 'video/VP8' },
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=0;profile-level-id=42e01f' },
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=1;profile-level-id=640c1f' },
    { mimeType: 'video/rtx', sdpFmtpLine: 'apt=96' },
    { mimeType: 'video/H264', sdpFmtpLine: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' },
    { mimeType: 'video/red' }, { mimeType: 'video/ulpfec' }, { mimeType: 'video/AV1' },
  ];
  assert.deepEqual(M.codecPreferences(caps, 'video/H264').map((c) => `${c.mimeType} ${c.sdpFmtpLine ?? ''}`.trim()), [
    'video/H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
    'video/H264 packetization-mode=1;profile-level-id=640c1f',
    'video/H264 packetization-mode=0;profile-level-id=42e01f',
    'video/rtx apt=96', 'video/red', 'video/ulpfec',
  ]);
  assert.deepEqual(M.codecPreferences(caps, 'video/VP8').map((c) => c.mimeType), ['video/VP8', 'video/rtx', 'video/red', 'video/ulpfec']);
});

test('encodingFor: sized to the viewer’s box, never upscaled, within the shared upload', () => {
  const source = { width: 2560, height: 1440, frameRate: 60 };
  const table = [
    [{ source, view: { width: 1280, height: 720, dpr: 1 } }, { active: true, scale: 2, fps: 60, kbps: 5530 }],
    [{ source, view: { width: 1280, height: 720, dpr: 1.5 } }, { active: true, scale: 1.34, fps: 60, kbps: 12000 }],
    [{ source, view: { width: 3840, height: 2160, dpr: 2 }, viewers: 4 }, { active: true, scale: 1, fps: 60, kbps: 5000 }],
    [{ source, view: { width: 3840, height: 2160, dpr: 1 }, viewers: 4, dataSaver: true }, { active: true, scale: 1.34, fps: 30, kbps: 4000 }],
    [{ source, view: { width: 320, height: 180, dpr: 1, hidden: true }, codec: 'video/AV1' }, { active: false, scale: 8, fps: 60, kbps: 300 }],
    [{ source: {}, view: null }, { active: true, scale: 1, fps: 30, kbps: 2765 }],
    [{ source, view: { width: -5, height: Infinity, dpr: 99, hidden: 'yes' } }, { active: true, scale: 1, fps: 60, kbps: 12000 }],
    [{ source, view: { width: 1e6, height: 1e6, dpr: 99 }, viewers: 0 }, { active: true, scale: 1, fps: 60, kbps: 12000 }],
  ];
  for (const [input, want] of table) assert.deepEqual(M.encodingFor(input), want, JSON.stringify(input));
  for (let viewers = 1; viewers <= M.MAX_VIEWERS; viewers++) {
    const { kbps } = M.encodingFor({ source, viewers });
    assert.ok(kbps * viewers <= M.UPLOAD_KBPS, `${viewers} viewers`);
  }
  assert.deepEqual(M.sanitizeView({ width: 20000, height: 100, dpr: 9, hidden: 1 }), { width: 16384, height: 100, dpr: 8, hidden: false });
});

test('a new encoding is applied only past the small-drag thresholds, or when forced', () => {
  const base = { active: true, scale: 2, fps: 60, kbps: 5000 };
  const table = [
    [{ ...base }, false], [{ ...base, scale: 2.09 }, false], [{ ...base, scale: 2.11 }, true],
    [{ ...base, kbps: 5500 }, false], [{ ...base, kbps: 5501 }, true], [{ ...base, fps: 30 }, true],
    [{ ...base, active: false }, true],
  ];
  for (const [next, want] of table) assert.equal(M.worthApplying(base, next), want, JSON.stringify(next));
  assert.equal(M.worthApplying(base, base, true), true);
  assert.equal(M.worthApplying(null, base), true);
});

test('the room socket: back-off, final closes and three refusals', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 10].map(S.reconnectDelay), [500, 1000, 2000, 4000, 8000, 8000]);
  const table = [
    [4004, {}, true], [1000, {}, true], [4008, {}, true], [4000, {}, true], [4001, {}, true],
    [1006, { refusals: 2 }, false], [1006, { refusals: 3 }, true], [1011, {}, false], [1006, { byPage: true }, true],
  ];
  for (const [code, how, want] of table) assert.equal(S.isFinalClose(code, how), want, `${code} ${JSON.stringify(how)}`);
});

test('the guest page’s ended screens, with and without the host’s name', () => {
  assert.deepEqual(S.endedWords('kicked', 'Wren'), { title: 'Wren removed you.', line: 'If this was a mistake, ask Wren to let you back in.', action: 'Ask to rejoin' });
  assert.deepEqual(S.endedWords('denied', ''), { title: 'The host didn\'t let you in.', line: 'Ask the host, then try again.', action: 'Try again' });
  assert.deepEqual(S.endedWords('link_expired', null), { title: 'This link no longer works.', line: 'The share ended or the link was replaced. Ask the host for a new one.', action: null });
  assert.deepEqual(S.endedWords('mystery', 'Wren'), { title: 'The session ended.', line: 'You can rejoin while the link is valid.', action: 'Rejoin' });
  assert.deepEqual(['stopped', 'kicked', 'full', 'no_codec', 'odd'].map(S.byeReason), ['ended', 'kicked', 'full', 'unsupported', 'ended']);
});
