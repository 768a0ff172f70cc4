// The fake cloud's own check of device-computer signatures, for the host key's test to ask.
// Usage: node cloud_check.mjs <web_tests folder> <cases.json> <out.json>
// Each case: { origin, nonce, computer, device_key, public_key, signature }; the cloud builds
// the transcript from its own origin and the labels it reads, and verify.py checks it.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webTests, casesFile, outFile] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(join(webTests, path)).href);
const { cloudTranscript, startVerifier } = await load('cloud/verifier.mjs');
const labels = await load('../web/transport/web-keys.js');

const checker = startVerifier();
const out = [];
for (const c of JSON.parse(readFileSync(casesFile, 'utf8'))) {
  const data = cloudTranscript(labels, 'device-computer', {
    nonce: c.nonce, computer: c.computer, deviceKey: c.device_key, authority: new URL(c.origin).host,
  });
  out.push(await checker.verify('ed25519', c.public_key, c.signature, data));
}
await checker.close();
writeFileSync(outFile, JSON.stringify(out));
