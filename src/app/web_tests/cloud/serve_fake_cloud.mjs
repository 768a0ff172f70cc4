// The fake cloud as a process of its own, for tests of the desktop app: it listens on a free
// loopback port (HTTPS when given a key and a certificate), prints its origin as the first
// line of standard output, serves /_fake/ for the test to read and change it, and ends on
// SIGTERM or once the process that started it is gone.
//
//   NODE_PATH=/usr/share/nodejs node serve_fake_cloud.mjs

import { readFileSync } from 'node:fs';
import { startFakeCloud } from './fake_cloud.mjs';

// FAKE_CLOUD_TLS_KEY and FAKE_CLOUD_TLS_CERT (PEM files) make it serve HTTPS.
const { FAKE_CLOUD_TLS_KEY: key, FAKE_CLOUD_TLS_CERT: cert } = process.env;
const tls = key && cert ? { key: readFileSync(key), cert: readFileSync(cert) } : null;
const cloud = await startFakeCloud({ control: true, tls });
process.stdout.write(`${cloud.origin}\n`);

let closing = false;
async function end() {
  if (closing) return;
  closing = true;
  await cloud.close();
  process.exit(0);
}
process.on('SIGTERM', end);
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) end();
}, 1000).unref();
