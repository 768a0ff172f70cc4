// The browser's device key: a non-extractable WebCrypto key that proves this browser to the
// cloud. There is no password; the cloud knows only the public half. Transcripts are the exact
// bytes signed and checked on both sides.

import { LINK_WORDS } from './link-words.js';

// The labels every signed cloud transcript starts with. The page, the desktop app's cloud client
// and the cloud service sign and check the same bytes, so these texts are kept here once: the app
// reads them from this file at build time, so each stays one `export const NAME = '<ascii>';` line.
export const CLOUD_CONTEXT = 'tallowfen-cloud/v1';
export const SESSION_PURPOSE = 'session';
export const CONFIRM_PURPOSE = 'confirm';
export const LINK_WORDS_PURPOSE = 'link-words';
// The link protocol's labels, which the link client signs with its host key: the head of every
// link transcript, the two hello kinds, and the cloud transcript that ties a device to a computer.
export const LINK_CONTEXT = 'tallowfen-link/v1';
export const AUTH_PURPOSE = 'auth';
export const ENROLL_PURPOSE = 'enroll';
export const DEVICE_COMPUTER_PURPOSE = 'device-computer';

const encoder = new TextEncoder();

export function b64url(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (const byte of view) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function fromB64url(text) {
  const clean = String(text).replace(/-/g, '+').replace(/_/g, '/');
  const padded = clean + '='.repeat((4 - (clean.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function concat(parts) {
  const chunks = parts.map((part) => (typeof part === 'string' ? encoder.encode(part) : part));
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

const NUL = new Uint8Array([0]);

function header(purpose) {
  return [CLOUD_CONTEXT, NUL, purpose, NUL];
}

function nonceBytes(nonce) {
  return typeof nonce === 'string' ? fromB64url(nonce) : nonce;
}

// The host of the cloud's public URL, with its port only when it is not the scheme's default.
export function authorityOf(url) {
  const parsed = new URL(url);
  return parsed.host.toLowerCase();
}

export function sessionTranscript(nonce, authority) {
  return concat([...header(SESSION_PURPOSE), nonceBytes(nonce), NUL, authority, NUL]);
}

export function confirmTranscript(action, nonce, authority) {
  return concat([...header(CONFIRM_PURPOSE), action, NUL, nonceBytes(nonce), NUL, authority, NUL]);
}

const ALGORITHMS = {
  ed25519: { generate: { name: 'Ed25519' }, sign: { name: 'Ed25519' } },
  p256: { generate: { name: 'ECDSA', namedCurve: 'P-256' }, sign: { name: 'ECDSA', hash: 'SHA-256' } },
};

export async function generateDeviceKey(subtle, { preferP256 = false } = {}) {
  const order = preferP256 ? ['p256'] : ['ed25519', 'p256'];
  let last = null;
  for (const type of order) {
    try {
      const pair = await subtle.generateKey(ALGORITHMS[type].generate, false, ['sign', 'verify']);
      const raw = await subtle.exportKey('raw', pair.publicKey);
      return { type, privateKey: pair.privateKey, publicKey: b64url(raw) };
    } catch (error) {
      last = error;
    }
  }
  const why = last && last.message ? last.message : String(last);
  throw new Error(`This browser can’t create a secure key (${why}). Try a current Chrome, Edge, Firefox or Safari.`);
}

// Ed25519, or ECDSA P-256 with SHA-256 whose WebCrypto signature is already raw r‖s.
export async function signWith(subtle, key, data) {
  const algorithm = ALGORITHMS[key.type === 'p256' ? 'p256' : 'ed25519'].sign;
  return b64url(await subtle.sign(algorithm, key.privateKey, data));
}

export function canonicalKey(type, publicKey) {
  return type === 'p256' ? `p256:${publicKey}` : publicKey;
}

// The two words a new device shows while a trusted device approves it; never taken from the
// cloud, so a cloud in the middle cannot make two different requests look alike.
export async function linkWords(subtle, code, publicKey, requestId) {
  const data = concat([...header(LINK_WORDS_PURPOSE), String(code), NUL, String(publicKey), NUL, String(requestId)]);
  const digest = new Uint8Array(await subtle.digest('SHA-256', data));
  const bits = ((digest[0] << 16) | (digest[1] << 8) | digest[2]) >>> 2;
  return [LINK_WORDS[(bits >> 11) & 0x7ff], LINK_WORDS[bits & 0x7ff]].map((word) => word.toUpperCase());
}

const DB_NAME = 'tallowfen';
const STORE = 'keys';
const RECORD = 'device';

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

export function indexedDbKeyStore(indexedDB) {
  let opened = null;
  function db() {
    if (!opened) {
      const req = indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      opened = request(req).catch((error) => {
        opened = null;
        throw error;
      });
    }
    return opened;
  }
  async function run(mode, work) {
    const tx = (await db()).transaction(STORE, mode);
    const done = new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('The key store refused the change.'));
    });
    const result = await request(work(tx.objectStore(STORE)));
    await done;
    return result;
  }
  return {
    kind: 'indexeddb',
    get: async () => (await run('readonly', (store) => store.get(RECORD))) || null,
    put: (record) => run('readwrite', (store) => store.put(record, RECORD)).then(() => undefined),
    delete: () => run('readwrite', (store) => store.delete(RECORD)).then(() => undefined),
  };
}

// Without IndexedDB the key lasts for this tab only.
export function memoryKeyStore() {
  let record = null;
  return {
    kind: 'memory',
    get: async () => record,
    put: async (value) => {
      record = value;
    },
    delete: async () => {
      record = null;
    },
  };
}

const BROWSERS = [['Edg/', 'Edge'], ['OPR/', 'Opera'], ['Firefox', 'Firefox'], ['Chrome', 'Chrome'], ['Safari', 'Safari']];
const SYSTEMS = [[/iPhone|iPad/, 'iOS'], [/Android/, 'Android'], [/Mac OS X|Macintosh/, 'macOS'], [/Windows/, 'Windows'], [/CrOS/, 'ChromeOS'], [/Linux/, 'Linux']];

export function browserDeviceName(userAgent) {
  const agent = String(userAgent ?? '');
  const browser = (BROWSERS.find(([mark]) => agent.includes(mark)) || [null, 'Browser'])[1];
  const system = SYSTEMS.find(([mark]) => mark.test(agent));
  return system ? `${browser} on ${system[1]}` : browser;
}
