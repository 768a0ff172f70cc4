// The independent checker (verify.py, Debian's python3 with python3-cryptography and
// python3-mnemonic) as a node object: one child, one JSON line per question.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

export function startVerifier() {
  const child = spawn('/usr/bin/python3', [fileURLToPath(new URL('./verify.py', import.meta.url))], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on('exit', () => {
    for (const w of waiting.splice(0)) w.reject(new Error('verify.py ended'));
  });
  const ask = (request) => new Promise((resolve, reject) => {
    waiting.push({ resolve, reject });
    child.stdin.write(`${JSON.stringify(request)}\n`);
  });
  return {
    verify: async (type, publicKey, signature, data) =>
      (await ask({ op: 'verify', type, public_key: publicKey, signature, data: Buffer.from(data).toString('base64url') })).ok,
    words: async (data) => (await ask({ op: 'words', data: Buffer.from(data).toString('base64url') })).words,
    wordlist: async () => (await ask({ op: 'wordlist' })).words,
    close: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}

// The transcripts as the cloud rebuilds them from what it knows, never from the page's code.
const NUL = Buffer.from([0]);
// A device-computer transcript is signed by the computer's host key: it says that the device
// whose key text is `deviceKey` runs on `computer`.
export function cloudTranscript(labels, kind, { action, nonce, authority, computer, deviceKey }) {
  const parts = [Buffer.from(labels.CLOUD_CONTEXT), NUL];
  if (kind === 'session') parts.push(Buffer.from(labels.SESSION_PURPOSE), NUL, Buffer.from(nonce, 'base64url'), NUL);
  else if (kind === 'device-computer') {
    parts.push(Buffer.from(labels.DEVICE_COMPUTER_PURPOSE), NUL, Buffer.from(nonce, 'base64url'), NUL,
      Buffer.from(computer), NUL, Buffer.from(deviceKey), NUL);
  } else parts.push(Buffer.from(labels.CONFIRM_PURPOSE), NUL, Buffer.from(action), NUL, Buffer.from(nonce, 'base64url'), NUL);
  parts.push(Buffer.from(authority), NUL);
  return Buffer.concat(parts);
}
