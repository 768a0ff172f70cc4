// Renders the brand's PNGs from the SVGs brand.py draws, in headless Chromium (the same
// renderer as the page), and packs the app icon's ICO and ICNS from them. Run after brand.py:
//
//   NODE_PATH=/usr/share/nodejs node brand_png.mjs

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from '../harness/harness.mjs';

const brand = fileURLToPath(new URL('../../web/brand/', import.meta.url));
const manifest = JSON.parse(readFileSync(join(brand, 'manifest.json'), 'utf8'));

async function render(cdp, sessionId, svgText, width, height) {
  const url = `data:image/svg+xml;base64,${Buffer.from(svgText).toString('base64')}`;
  const { result, exceptionDetails } = await cdp.evaluate(`(async () => {
      const img = new Image();
      img.src = ${JSON.stringify(url)};
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = ${width};
      canvas.height = ${height};
      const g = canvas.getContext('2d');
      // keep the drawing's proportions, centred in the box
      const scale = Math.min(${width} / img.naturalWidth, ${height} / img.naturalHeight);
      const w = img.naturalWidth * scale, h = img.naturalHeight * scale;
      g.drawImage(img, (${width} - w) / 2, (${height} - h) / 2, w, h);
      return canvas.toDataURL('image/png').split(',')[1];
    })()`, { sessionId });
  if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
  return Buffer.from(result.value, 'base64');
}

// ICO: a directory of PNG images (sizes above 255 are written as 0, meaning 256).
function ico(images) {
  const entries = images.filter(({ size }) => size <= 256);
  const header = Buffer.alloc(6 + 16 * entries.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(entries.length, 4);
  let offset = header.length;
  entries.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, at);
    header.writeUInt8(size >= 256 ? 0 : size, at + 1);
    header.writeUInt16LE(1, at + 4); // colour planes
    header.writeUInt16LE(32, at + 6); // bits per pixel
    header.writeUInt32LE(png.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...entries.map(({ png }) => png)]);
}

// ICNS: typed PNG chunks after an 8-byte header.
const ICNS_TYPES = { 16: 'icp4', 32: 'icp5', 64: 'icp6', 128: 'ic07', 256: 'ic08', 512: 'ic09', 1024: 'ic10' };
function icns(images) {
  const chunks = images.filter(({ size }) => ICNS_TYPES[size]).map(({ size, png }) => {
    const head = Buffer.alloc(8);
    head.write(ICNS_TYPES[size], 0, 'latin1');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

const browser = await startBrowser();
try {
  const { targetId } = await browser.cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const appIcons = [];
  for (const file of manifest.files.filter((f) => f.type === 'png')) {
    const svgText = readFileSync(join(brand, file.source), 'utf8');
    const png = await render(browser.cdp, sessionId, svgText, file.width, file.height);
    writeFileSync(join(brand, file.path), png);
    if (file.role === 'app-icon') appIcons.push({ size: file.width, png });
  }
  appIcons.sort((a, b) => a.size - b.size);
  writeFileSync(join(brand, 'kestrove.ico'), ico(appIcons));
  writeFileSync(join(brand, 'kestrove.icns'), icns(appIcons));
  console.log(`rendered ${appIcons.length} app icon sizes and the other PNGs`);
} finally {
  await browser.close();
}
