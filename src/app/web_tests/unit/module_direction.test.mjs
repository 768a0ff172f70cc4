// The shell's modules import one way: no module reaches itself through the modules it
// imports, so a screen module only pulls in what lies below it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const folder = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/shell');

function imports(file) {
  const text = readFileSync(path.join(folder, file), 'utf8');
  const found = new Set();
  for (const match of text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+'\.\/([\w.-]+\.js)'/g)) found.add(match[1]);
  for (const match of text.matchAll(/(?:^|\n)\s*import\s+'\.\/([\w.-]+\.js)'/g)) found.add(match[1]);
  return [...found];
}

test('no shell module imports itself through others', () => {
  const files = readdirSync(folder).filter((name) => name.endsWith('.js'));
  const graph = new Map(files.map((name) => [name, imports(name)]));
  const circles = [];
  // A depth-first walk that names the first circle through each module.
  for (const start of files) {
    const seen = new Set();
    const walk = (name, trail) => {
      for (const next of graph.get(name) ?? []) {
        if (next === start) { circles.push([...trail, next].join(' → ')); return true; }
        if (seen.has(next)) continue;
        seen.add(next);
        if (walk(next, [...trail, next])) return true;
      }
      return false;
    };
    walk(start, [start]);
  }
  assert.deepEqual(circles, []);
});
