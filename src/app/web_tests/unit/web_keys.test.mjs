// The web app's device key in node's WebCrypto, checked by python3-cryptography over transcript
// bytes the checker's side builds itself; link words against python3-mnemonic's English list.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import * as labels from '../../web/transport/web-keys.js';
import { LINK_WORDS } from '../../web/transport/link-words.js';
import {
  authorityOf, b64url, browserDeviceName, canonicalKey, confirmTranscript, fromB64url, generateDeviceKey, linkWords,
  memoryKeyStore, sessionTranscript, signWith,
} from '../../web/transport/web-keys.js';
import { cloudTranscript, startVerifier } from '../cloud/verifier.mjs';

const subtle = webcrypto.subtle;
const checker = startVerifier();
after(() => checker.close());

test('the page’s word list is the BIP-39 English list, word for word', async () => {
  assert.deepEqual([...LINK_WORDS], await checker.wordlist());
});

test('base64url both ways, without padding, over every remainder', () => {
  for (const bytes of [[], [0xfb], [0xfb, 0xff], [0xfb, 0xff, 0xbf], [0, 1, 2, 3, 254, 255]]) {
    const text = b64url(new Uint8Array(bytes));
    assert.equal(text, Buffer.from(bytes).toString('base64url'));
    assert.doesNotMatch(text, /[+/=]/);
    assert.deepEqual([...fromB64url(text)], bytes);
  }
});

test('authority is the lower-cased host, with a port only when not the default', () => {
  for (const [url, want] of [
    ['https://Cloud.Example.test', 'cloud.example.test'], ['https://cloud.example.test:443/app', 'cloud.example.test'],
    ['https://cloud.example.test:8443', 'cloud.example.test:8443'], ['http://127.0.0.1:80/', '127.0.0.1'],
    ['http://127.0.0.1:4100', '127.0.0.1:4100'],
  ]) assert.equal(authorityOf(url), want, url);
});

test('session and confirm signatures check out in an independent verifier, and only for their own bytes', async () => {
  const nonce = b64url(webcrypto.getRandomValues(new Uint8Array(32)));
  const authority = 'cloud.example.test:8443';
  for (const preferP256 of [false, true]) {
    const key = await generateDeviceKey(subtle, { preferP256 });
    assert.equal(key.type, preferP256 ? 'p256' : 'ed25519');
    assert.equal(fromB64url(key.publicKey).length, preferP256 ? 65 : 32);
    assert.equal(key.privateKey.extractable, false);
    const session = await signWith(subtle, key, sessionTranscript(nonce, authority));
    const confirm = await signWith(subtle, key, confirmTranscript('remove-device', nonce, authority));
    if (preferP256) assert.equal(fromB64url(session).length, 64);
    const expect = async (signature, kind, extra, want) => assert.equal(
      await checker.verify(key.type, key.publicKey, signature, cloudTranscript(labels, kind, { nonce, authority, ...extra })),
      want, `${key.type} ${kind} ${JSON.stringify(extra)}`);
    await expect(session, 'session', {}, true);
    await expect(confirm, 'confirm', { action: 'remove-device' }, true);
    // The same signature over a different purpose, action or authority is refused.
    await expect(session, 'confirm', { action: 'remove-device' }, false);
    await expect(confirm, 'confirm', { action: 'revoke-sessions' }, false);
    await expect(confirm, 'confirm', { action: 'remove-device', authority: 'cloud.example.test' }, false);
    await expect(session, 'session', { nonce: b64url(new Uint8Array(32)) }, false);
  }
});

test('without Ed25519 the key falls back to P-256; with neither the refusal names the cause', async () => {
  const noEd = {
    generateKey: (algorithm, ...rest) => (algorithm.name === 'Ed25519'
      ? Promise.reject(new Error('Ed25519 unsupported')) : subtle.generateKey(algorithm, ...rest)),
    exportKey: (...args) => subtle.exportKey(...args),
  };
  assert.equal((await generateDeviceKey(noEd)).type, 'p256');
  const none = { generateKey: () => Promise.reject(new Error('no curves')) };
  await assert.rejects(generateDeviceKey(none), {
    message: 'This browser can’t create a secure key (no curves). Try a current Chrome, Edge, Firefox or Safari.',
  });
});

test('link words match an independent SHA-256 and word pick, for both key forms', async () => {
  const cases = [
    ['482193', 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8', '0123456789abcdef'],
    ['000000', canonicalKey('p256', 'BAAB'), 'ffffffffffffffff'],
    ['999999', canonicalKey('ed25519', 'x-_y'), '00000000deadbeef'],
  ];
  const enc = new TextEncoder();
  for (const [code, key, id] of cases) {
    const data = Buffer.concat([enc.encode(`${labels.CLOUD_CONTEXT}\0${labels.LINK_WORDS_PURPOSE}\0${code}\0${key}\0${id}`)]);
    const words = await linkWords(subtle, code, key, id);
    assert.deepEqual(words, await checker.words(data), `${code} ${key} ${id}`);
    assert.match(words.join(' '), /^[A-Z]+ [A-Z]+$/);
  }
  // Any change to the code, key or request changes what the checker computes.
  assert.notDeepEqual(await linkWords(subtle, '482193', 'k', 'a'), await linkWords(subtle, '482194', 'k', 'a'));
});

test('the memory key store keeps one record for this tab', async () => {
  const store = memoryKeyStore();
  assert.equal(await store.get(), null);
  await store.put({ type: 'ed25519', publicKey: 'x' });
  assert.equal((await store.get()).publicKey, 'x');
  await store.delete();
  assert.equal(await store.get(), null);
});

test('browser device names: browser tested in order, then the system', () => {
  for (const [agent, want] of [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36', 'Chrome on macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0', 'Edge on Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/105.0', 'Opera on Linux'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', 'Firefox on Linux'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Version/17.1 Mobile Safari/604.1', 'Safari on iOS'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Chrome on Android'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 'Chrome on ChromeOS'],
    ['curl/8.0', 'Browser'],
    ['', 'Browser'],
  ]) assert.equal(browserDeviceName(agent), want, agent);
});
