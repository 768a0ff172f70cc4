// Device links read and made, the reserved pairing shapes, the word choices' fixed order, the
// receipt's lock clock, and the page's QR encoder module for module against Debian's
// python3-qrcodegen at level Medium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const W = await import('../../web/shell/dialogs.js');
const { qrModules } = await import('../../web/shell/qrcodegen.js');

const NOW = 1_800_000_000;
const web = (tail) => `https://app.kestrove.example/app/#pair=1&${tail}`;
const fields = (expires) => `account=482193&code=123456&expires=${expires}`;

test('parseDeviceLink: the one shape, its lifetime and its words', () => {
  const good = { account: '482193', code: '123456' };
  const cases = [
    [web(fields(NOW + 300)), { ...good, expires: NOW + 300 }],
    [`https://app.kestrove.example/app#pair=1&${fields(NOW + 1)}`, { ...good, expires: NOW + 1 }],
    [`tallowfen://link-device#pair=1&${fields(NOW + 305)}`, { ...good, expires: NOW + 305 }],
    [web(fields(NOW + 306)), W.INVALID],
    [web(fields(NOW)), W.EXPIRED],
    [web(fields(NOW - 10)), W.EXPIRED],
    [web(`code=123456&account=482193&expires=${NOW + 60}`), W.INVALID],
    [web(`account=482193&code=123%20456&expires=${NOW + 60}`), W.INVALID],
    [web(`${fields(NOW + 60)}&x=1`), W.INVALID],
    [web(`account=48219&code=123456&expires=${NOW + 60}`), W.INVALID],
    ['tallowfen://link-device#pair=1', W.INVALID],
    [`https://elsewhere.example/app/#pair=1&${fields(NOW + 60)}`, W.INVALID],
    [`${web(fields(NOW + 60))}${' '.repeat(200)}`, W.INVALID],
    [42, W.INVALID],
  ];
  for (const [input, want] of cases) {
    if (typeof want === 'string') assert.throws(() => W.parseDeviceLink(input, NOW), { message: want }, String(input));
    else assert.deepEqual(W.parseDeviceLink(input, NOW), want, input);
  }
});

test('deviceLink makes links that read back, and refuses what would not', () => {
  assert.equal(W.deviceLink('#482193', '123 456', NOW + 299.7, false, NOW), web(fields(NOW + 299)));
  assert.equal(W.deviceLink('482193', '123456', NOW + 10, true, NOW), `tallowfen://link-device#pair=1&${fields(NOW + 10)}`);
  assert.throws(() => W.deviceLink('482193', '12345', NOW + 10, false, NOW), { message: W.INVALID });
  assert.throws(() => W.deviceLink('482193', '123456', NOW - 1, false, NOW), { message: W.EXPIRED });
});

test('isDeviceLink reserves every pairing shape, malformed or not', () => {
  const table = [
    ['tallowfen://link-device#pair=1', true], ['TALLOWFEN://LINK-DEVICE', true], ['https://x.example/?pair=1', true],
    ['https://x.example/#account=1', true], ['https://x.example/?code=1', true], ['#code=1', true],
    ['https://x.example/join?c=abc', false], ['tallowfen://join/abc', false], ['pair=1', false],
  ];
  for (const [input, want] of table) assert.equal(W.isDeviceLink(input), want, input);
});

test('wordChoices: the real pair among two decoy pairs, in the same order on every redraw', () => {
  const positions = new Set();
  for (let i = 0; i < 40; i++) {
    const request = { id: `req-${i}`, words: ['maple', 'kestrel'] };
    const first = W.wordChoices(request);
    assert.deepEqual(W.wordChoices({ ...request }), first);
    assert.equal(first.choices.length, 3);
    assert.equal(first.choices[first.answer], 'MAPLE · KESTREL');
    const decoys = first.choices.filter((_, i2) => i2 !== first.answer).flatMap((c) => c.split(' · '));
    assert.equal(new Set(decoys).size, 4);
    for (const word of decoys) assert.ok(W.DECOYS.includes(word) && word !== 'MAPLE' && word !== 'KESTREL', word);
    positions.add(first.answer);
  }
  assert.deepEqual([...positions].sort(), [0, 1, 2], 'no position gives the answer away');
});

test('the receipt locks account changes for a day from a fair added_at, else from now', () => {
  const day = 24 * 3600;
  assert.equal(W.lockedUntil(NOW - 2 * 3600, NOW) - NOW, 22 * 3600);
  assert.equal(W.lockedUntil(NOW + 3600, NOW), NOW + day);
  assert.equal(W.lockedUntil(NOW + 60, NOW), NOW + 60 + day);
  assert.equal(W.lockedUntil(NOW - day - 1, NOW), NOW + day);
  assert.equal(W.lockedUntil(null, NOW), NOW + day);
  assert.deepEqual([W.clock(65.2), W.clock(0), W.clock(22 * 3600, true), W.clock(3599, true)], ['1:06', '0:00', '22:00:00', '0:59:59']);
});

test('QR modules match python3-qrcodegen at level Medium', () => {
  const texts = ['A', W.deviceLink('482193', '123 456', NOW + 300, false, NOW),
    W.deviceLink('482193', '123 456', NOW + 300, true, NOW), 'x'.repeat(150), 'é'.repeat(128), 'y'.repeat(256)];
  const script = `import json, sys
from qrcodegen import QrCode, QrSegment
out = []
for t in json.load(sys.stdin):
    q = QrCode.encode_segments([QrSegment.make_bytes(t.encode())], QrCode.Ecc.MEDIUM, boostecl=False)
    out.append([[q.get_module(x, y) for x in range(q.get_size())] for y in range(q.get_size())])
print(json.dumps(out))`;
  const want = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { input: JSON.stringify(texts) }).toString());
  texts.forEach((text, i) => assert.deepEqual(qrModules(text).dark, want[i], `text of ${text.length}`));
});
