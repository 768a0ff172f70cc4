// The glyph list against the page's sprite: 88 glyphs in their groups, each symbol drawn at
// the three optical sizes with exactly the variants the manifest gives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const web = new URL('../../web/', import.meta.url);
const manifest = JSON.parse(readFileSync(new URL('icons/manifest.json', web), 'utf8'));
const page = readFileSync(new URL('index.html', web), 'utf8');

const GROUPS = {
  Navigation: 'computers friends settings help live',
  'Host and share': 'share hosting window copy link send reset-link performance balanced quality gauge sliders router speaker speaker-off mic mic-off',
  States: 'sharing waiting restarting error warn screen-rec',
  Access: 'eye gamepad keyboard mouse rewind clip control approve deny kick shield access',
  Coach: 'point draw eraser',
  Connectivity: 'lan mesh globe relay punch offline measuring',
  Devices: 'desktop laptop phone tv deck farrowick browser',
  Account: 'user recovery export download trash signout add-device pencil bell timer',
  Player: 'play connect leave fullscreen fullscreen-exit fit fill zoom-in zoom-out stats warp',
  Utility: 'check x plus minus chevron chevron-down back external reload',
  Brand: 'brand',
};

test('the manifest holds the 88 glyphs in their groups with every field', () => {
  assert.equal(manifest.length, 88);
  const grouped = {};
  for (const entry of manifest) {
    assert.deepEqual(Object.keys(entry).sort(), ['group', 'id', 'label', 'meaning', 'name', 'sizes', 'variants']);
    assert.equal(entry.id, `i-${entry.name}`);
    assert.deepEqual(entry.sizes, [16, 20, 24]);
    assert.ok(entry.variants[0] === 'fill' && entry.variants.every((v) => v === 'fill' || v === 'line'), entry.name);
    assert.ok(entry.label && entry.meaning, entry.name);
    (grouped[entry.group] ??= []).push(entry.name);
  }
  assert.deepEqual(Object.fromEntries(Object.entries(grouped).map(([g, names]) => [g, names.join(' ')])), GROUPS);
});

test('every glyph is a sprite symbol with three sizes, each filled and outlined as listed', () => {
  for (const entry of manifest) {
    const start = page.indexOf(`<symbol id="${entry.id}" viewBox="0 0 24 24">`);
    assert.ok(start >= 0, entry.id);
    const symbol = page.slice(start, page.indexOf('</symbol>', start));
    for (const size of [16, 20, 24]) {
      const at = symbol.indexOf(`<g class="g-o${size}">`);
      assert.ok(at >= 0, `${entry.name} ${size}`);
      const next = symbol.indexOf('<g class="g-o', at + 1);
      const group = symbol.slice(at, next < 0 ? undefined : next);
      assert.equal(group.includes('<g class="g-fill">'), true, `${entry.name} ${size} fill`);
      assert.equal(group.includes('<g class="g-line">'), entry.variants.includes('line'), `${entry.name} ${size} line`);
    }
  }
});
