// The tests' stand-in for the engine's browser viewer server: HTTPS with its own self-signed
// certificate, answering every request with what it received and echoing WebSocket messages.
//
//   node viewer_echo.cjs DIR        (NODE_PATH=/usr/share/nodejs, for Debian's ws)
//
// DIR receives cert.pem and key.pem, then ready.json once the port listens:
// {"port", "cert_file", "cert_sha256"} (the certificate's SHA-256 over its DER bytes, 64
// lower-case hex digits, the pin a client takes).
//
// An answer is 200 with a JSON body: {"method", "path", "headers": [[name, value], ...],
// "body": base64}. Headers keep their order and case; each value's bytes are read as Latin-1,
// so every byte stands as one character. A WebSocket request is accepted with the first
// subprotocol it offers, and every message comes back as it came, text as text and binary as
// binary.

'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const path = require('path');
const { WebSocketServer } = require('ws');

function fail(message) {
  process.stderr.write(`viewer echo: ${message}\n`);
  process.exit(2);
}

function makeCertificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  const made = childProcess.spawnSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=viewer echo',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { encoding: 'utf8' });
  if (made.status !== 0) fail(`openssl could not make the certificate: ${made.stderr}`);
  return { cert, key };
}

function echo(request, response) {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('error', () => response.destroy());
  request.on('end', () => {
    const headers = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2) {
      headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
    }
    const body = JSON.stringify({
      method: request.method,
      path: request.url,
      headers,
      body: Buffer.concat(chunks).toString('base64'),
    });
    response.writeHead(200, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(body),
    });
    response.end(body);
  });
}

function main() {
  const dir = process.argv[2];
  if (!dir || !fs.existsSync(dir)) fail('usage: node viewer_echo.cjs DIR (an existing folder)');
  const { cert, key } = makeCertificate(dir);
  const certPem = fs.readFileSync(cert);
  const certSha256 = new crypto.X509Certificate(certPem).fingerprint256.replace(/:/g, '').toLowerCase();

  const server = https.createServer({ cert: certPem, key: fs.readFileSync(key), ALPNProtocols: ['http/1.1'] }, echo);
  const sockets = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.size ? protocols.values().next().value : false),
  });
  sockets.on('connection', (ws) => {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
    ws.on('error', () => ws.terminate());
  });
  server.on('upgrade', (request, socket, head) => {
    socket.on('error', () => socket.destroy());
    sockets.handleUpgrade(request, socket, head, (ws) => sockets.emit('connection', ws, request));
  });
  server.on('clientError', (error, socket) => socket.destroy());
  server.listen(0, '127.0.0.1', () => {
    const ready = { port: server.address().port, cert_file: cert, cert_sha256: certSha256 };
    fs.writeFileSync(path.join(dir, 'ready.json.part'), JSON.stringify(ready));
    fs.renameSync(path.join(dir, 'ready.json.part'), path.join(dir, 'ready.json'));
    process.stdout.write(`viewer echo ready on ${ready.port}\n`);
  });
  process.on('SIGTERM', () => process.exit(0));
}

main();
