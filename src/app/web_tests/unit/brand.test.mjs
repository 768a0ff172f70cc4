// The brand files: every role the manifest lists is there, each PNG is the size it claims,
// and the ICO and ICNS hold the app icon's sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';

const brand = fileURLToPath(new URL('../../web/brand/', import.meta.url));
const manifest = JSON.parse(readFileSync(join(brand, 'manifest.json'), 'utf8'));
const files = manifest.files;

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('the manifest lists every role and every file it lists exists', () => {
  for (const f of files) assert.ok(existsSync(join(brand, f.path)), f.path);
  const has = (role, variant, type) => files.some((f) => f.role === role && (!variant || f.variant === variant) &&
    (!type || f.type === type));
  for (const variant of ['light', 'dark', 'mono']) {
    for (const role of ['mark', 'wordmark', 'lockup']) {
      assert.ok(has(role, variant, 'svg'), `${role} ${variant}`);
      assert.equal(has(role, variant, 'png'), variant !== 'mono', `${role} ${variant} png`);
    }
  }
  for (const state of ['idle', 'live', 'paused', 'waiting']) {
    assert.ok(has('tray', state, 'svg') && has('tray', state, 'png'), `tray ${state}`);
  }
  assert.ok(has('app-icon', null, 'ico') && has('app-icon', null, 'icns'));
  assert.ok(has('font') && has('font-licence'));
  // the page's brand folder: 41 files, the manifest among them
  assert.equal(files.filter((f) => !f.path.startsWith('fonts/')).length + 1, 41);
  assert.ok(files.every((f) => /^(kestrove[-.][a-z0-9.-]+|fonts\/(Outfit-600\.ttf|OFL\.txt))$/.test(f.path)), 'names');
  assert.match(readFileSync(join(brand, 'fonts/OFL.txt'), 'utf8'), /SIL OPEN FONT LICENSE Version 1\.1/);
  // the font key holds a TrueType face
  assert.equal(readFileSync(join(brand, 'fonts/Outfit-600.ttf')).readUInt32BE(0), 0x00010000);
  assert.deepEqual(manifest.colours, { ink: '#5548a5', night: '#10111c', moon: '#b7b5ff' });
});

test('every PNG is the size it claims; the app icon comes in every size up to its 1024 px master', () => {
  const appSizes = [];
  for (const f of files.filter((x) => x.type === 'png')) {
    assert.deepEqual(pngSize(readFileSync(join(brand, f.path))), [f.width, f.height], f.path);
    assert.ok(files.some((s) => s.path === f.source), `${f.path} is drawn from ${f.source}`);
    if (f.role === 'app-icon') {
      assert.equal(f.width, f.height);
      appSizes.push(f.width);
    }
  }
  assert.deepEqual(appSizes, [16, 20, 24, 32, 40, 48, 64, 96, 128, 180, 192, 256, 512, 1024]);
});

test('the ICO and the ICNS hold the app icon as PNG images', () => {
  const ico = readFileSync(join(brand, 'kestrove.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const at = 6 + 16 * i;
    const size = ico.readUInt8(at) || 256;
    const length = ico.readUInt32LE(at + 8);
    const offset = ico.readUInt32LE(at + 12);
    assert.deepEqual(pngSize(ico.subarray(offset, offset + length)), [size, size]);
    sizes.push(size);
  }
  assert.deepEqual(sizes, [16, 20, 24, 32, 40, 48, 64, 96, 128, 180, 192, 256]);

  const icns = readFileSync(join(brand, 'kestrove.icns'));
  assert.equal(icns.subarray(0, 4).toString('latin1'), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length);
  const types = {};
  for (let at = 8; at < icns.length;) {
    const type = icns.subarray(at, at + 4).toString('latin1');
    const length = icns.readUInt32BE(at + 4);
    types[type] = pngSize(icns.subarray(at + 8, at + length))[0];
    at += length;
  }
  assert.deepEqual(types, { icp4: 16, icp5: 32, icp6: 64, ic07: 128, ic08: 256, ic09: 512, ic10: 1024 });
});
