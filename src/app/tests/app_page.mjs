// Evaluates one expression in the app's page through WebKit's remote inspector and prints its
// value as JSON. A promise is awaited. Arguments: the inspector's port, a file holding the
// expression and the page's address after the app's origin (default: the main window's).
// Exits 1 with the reason on standard error when there is no value.

import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import http from 'node:http';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

const [port, file, address = 'index.html'] = process.argv.slice(2);
const expression = readFileSync(file, 'utf8');
const fail = (why) => {
  process.stderr.write(`${why}\n`);
  process.exit(1);
};
setTimeout(() => fail('the page did not answer in time'), 15000).unref();

// The listing names each page's address and socket; the main window shows the shell's page,
// the live status pill the same page with its query.
const listing = await new Promise((resolve) => {
  http.get(`http://127.0.0.1:${port}/`, (reply) => {
    let text = '';
    reply.setEncoding('utf8');
    reply.on('data', (chunk) => { text += chunk; });
    reply.on('end', () => resolve(text));
  }).on('error', (error) => fail(`no inspector on port ${port}: ${error.message}`));
});
const main = listing.split('<tr>').find((row) => row.includes(`>tfapp://localhost/${address}<`));
const path = main?.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
if (!path) fail(`no window showing ${address} among the inspector's pages: ${listing}`);

const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`, { perMessageDeflate: false });
let target = null;
let next = 100;
const waiting = new Map();
const inner = (method, params) => new Promise((resolve) => {
  const id = next++;
  waiting.set(id, resolve);
  socket.send(JSON.stringify({
    id, method: 'Target.sendMessageToTarget',
    params: { targetId: target, message: JSON.stringify({ id, method, params }) },
  }));
});

socket.on('error', (error) => fail(`inspector socket: ${error.message}`));
socket.on('close', () => fail('the inspector closed the connection'));
socket.on('message', async (data) => {
  const message = JSON.parse(String(data));
  if (message.error) fail(`the inspector refused: ${JSON.stringify(message.error)}`);
  if (message.method === 'Target.dispatchMessageFromTarget') {
    const reply = JSON.parse(message.params.message);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
    return;
  }
  if (message.method !== 'Target.targetCreated' || target) return;
  if (message.params?.targetInfo?.type !== 'page') return;
  target = message.params.targetInfo.targetId;
  // Always a promise, so one path awaits it whatever the expression gives.
  const made = await inner('Runtime.evaluate', {
    expression: `(async () => (${expression}\n))()`, returnByValue: false,
  });
  if (made.result?.wasThrown) fail(`the expression threw: ${JSON.stringify(made.result)}`);
  const promise = made.result?.result?.objectId;
  if (!promise) fail(`no promise from the page: ${JSON.stringify(made)}`);
  const settled = await inner('Runtime.awaitPromise', { promiseObjectId: promise, returnByValue: true });
  const result = settled.result;
  if (!result || result.wasThrown) fail(`the expression threw: ${JSON.stringify(settled)}`);
  process.stdout.write(`${JSON.stringify(result.result.value ?? null)}\n`);
  process.exit(0);
});
