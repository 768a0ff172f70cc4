// The web interface's link words for the app's test to compare with.
// Usage: node words_check.mjs <web folder> <cases.json> <out.json>
import { readFileSync, writeFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [web, casesFile, outFile] = process.argv.slice(2);
const { linkWords } = await import(pathToFileURL(join(web, 'transport', 'web-keys.js')).href);
const out = [];
for (const [code, key, id] of JSON.parse(readFileSync(casesFile, 'utf8'))) {
  out.push(await linkWords(webcrypto.subtle, code, key, id));
}
writeFileSync(outFile, JSON.stringify(out));
