// The page's origin in front of the test server with a real engine behind /engine/…: what the
// app's own origin does for the page's engine calls. Requests under /engine go to the engine's
// local API on loopback with the app token added, over TLS pinned to the engine's certificate;
// everything else goes to the test server unchanged, but for the page policy's connect-src,
// which also allows this origin.
//
//   const proxy = await startEngineProxy({ upstream: 'http://127.0.0.1:4100',
//     engine: { port: 47990, tokenFile, certFile } });
//   proxy.origin; await proxy.close();

import http from 'node:http';
import https from 'node:https';
import { X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';

const TOKEN_HEADER = 'X-Tallowfen-App-Token';
const ENGINE_PREFIX = '/engine/';
const BODY_LIMIT = 1 << 20;

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new Error('request body too large'));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function refuse(response, status, text) {
  if (response.headersSent) {
    response.destroy();
    return;
  }
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
  response.end(`${text}\n`);
}

function toEngine(request, response, engine, pin) {
  const path = request.url.slice(ENGINE_PREFIX.length - 1);
  if (!path.startsWith('/api/') || path.includes('..')) {
    refuse(response, 404, 'not an engine route');
    return;
  }
  readBody(request).then((body) => {
    const headers = { [TOKEN_HEADER]: readFileSync(engine.tokenFile, 'utf8').trim(), Accept: 'application/json' };
    if (body.length) {
      headers['Content-Type'] = request.headers['content-type'] || 'application/json';
      headers['Content-Length'] = String(body.length);
    }
    const outgoing = https.request({
      host: '127.0.0.1', port: engine.port, method: request.method, path, headers, timeout: 30000,
      // The engine's own self-signed certificate is the one trusted, pinned by its digest: it
      // names no address to check.
      ca: engine.certPem,
      checkServerIdentity: (_host, cert) => (cert.fingerprint256 === pin ? undefined : new Error('not the engine’s pinned certificate')),
    }, (answer) => {
      const kept = {};
      for (const name of ['content-type', 'content-length']) {
        if (answer.headers[name]) kept[name] = answer.headers[name];
      }
      response.writeHead(answer.statusCode, { ...kept, 'Cache-Control': 'no-store' });
      answer.pipe(response);
    });
    outgoing.on('timeout', () => outgoing.destroy(new Error('the engine did not answer in time')));
    outgoing.on('error', (error) => {
      // A refused connection is an engine between two processes: expected while it restarts.
      if (error.code !== 'ECONNREFUSED') console.error(`engine proxy: ${request.method} ${path}: ${error.message}`);
      refuse(response, 502, 'the engine did not answer');
    });
    outgoing.end(body);
  }, () => refuse(response, 413, 'request body too large'));
}

function toServer(request, response, upstream) {
  const target = new URL(upstream);
  const outgoing = http.request({
    host: target.hostname, port: target.port, method: request.method, path: request.url, headers: { ...request.headers, host: target.host },
  }, (answer) => {
    const headers = { ...answer.headers };
    // In the app the page reaches the engine through its bridge; on this origin the simulated
    // bridge fetches /engine/…, which the page's policy must then allow.
    const policy = headers['content-security-policy'];
    if (policy) headers['content-security-policy'] = policy.replace(/connect-src([^;]*)/, "connect-src 'self'$1");
    response.writeHead(answer.statusCode, headers);
    answer.pipe(response);
  });
  outgoing.on('error', () => refuse(response, 502, 'the test server did not answer'));
  request.pipe(outgoing);
}

export async function startEngineProxy({ upstream, engine: given }) {
  const certPem = readFileSync(given.certFile, 'utf8');
  const engine = { ...given, certPem };
  const pin = new X509Certificate(certPem).fingerprint256;
  const server = http.createServer((request, response) => {
    if (request.url.startsWith(ENGINE_PREFIX)) toEngine(request, response, engine, pin);
    else toServer(request, response, upstream);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
