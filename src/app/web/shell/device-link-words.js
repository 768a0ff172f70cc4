// Device links and the words of linking, without the page: reading and making the one-use link
// that carries an account and a pairing code, and the three word pairs the existing device
// offers when the new one waits for approval.

import { WEB_APP_URL } from './state.js';

export const LINK_MAX = 256;
export const CODE_LIFE_S = 305;
export const NATIVE_PREFIX = 'tallowfen://link-device';
export const PAIR_URL = `${WEB_APP_URL}/app/`;
export const INVALID = 'This device link is invalid. Ask for a new link on your other device.';
export const EXPIRED = 'This device link has expired. Ask for a new link.';
export const DECOYS = ['AMBER', 'ORBIT', 'LUNAR', 'MAPLE', 'RIVER', 'EMBER', 'SOLAR', 'HAVEN', 'CORAL', 'DELTA',
  'FABLE', 'GLINT', 'IVORY', 'JUNIPER', 'KESTREL', 'MEADOW'];
export const TRUST_LINE = 'It gets owner access to your computers';
export const TRUST_SENTENCE = 'Linked devices can access this account’s computers over LAN or the internet with owner privileges. Being on the same Wi-Fi does not grant access.';

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const SHAPE = new RegExp(`^(?:${escape(PAIR_URL.slice(0, -1))}/?|${escape(NATIVE_PREFIX)})`
  + '#pair=1&account=(\\d{6})&code=(\\d{6})&expires=(\\d{10})$');

// Pairing-shaped input is reserved for device linking, even when malformed.
export function isDeviceLink(text) {
  return /^tallowfen:\/\/link-device/i.test(text) || /[?#](pair|account|code)=/.test(text);
}

export class DeviceLinkError extends Error {}

// {account, code, expires} of a device link, or a DeviceLinkError with the words to show.
export function parseDeviceLink(input, now = Date.now() / 1000) {
  if (typeof input !== 'string' || input.length > LINK_MAX) throw new DeviceLinkError(INVALID);
  const match = SHAPE.exec(input);
  if (!match) throw new DeviceLinkError(INVALID);
  const expires = Number(match[3]);
  if (expires <= now) throw new DeviceLinkError(EXPIRED);
  if (expires > now + CODE_LIFE_S) throw new DeviceLinkError(INVALID);
  return { account: match[1], code: match[2], expires };
}

// The link for a code the app gave ("123 456", account "#482193" or "482193"): the web
// address, or the app's own when `native`. It must read back, else it throws.
export function deviceLink(account, code, expires, native = false, now = Date.now() / 1000) {
  const prefix = native ? NATIVE_PREFIX : PAIR_URL;
  const link = `${prefix}#pair=1&account=${String(account ?? '').replace(/^#/, '')}`
    + `&code=${String(code ?? '').replace(/\s/g, '')}&expires=${Math.floor(Number(expires))}`;
  parseDeviceLink(link, now);
  return link;
}

// A small deterministic sequence seeded from the request id (FNV-1a, then xorshift32), so the
// same request always shows the same choices in the same order.
function sequence(seed) {
  let state = 0x811c9dc5;
  for (const ch of String(seed ?? '')) {
    state ^= ch.codePointAt(0);
    state = Math.imul(state, 0x01000193) >>> 0;
  }
  if (state === 0) state = 0x9e3779b9;
  return (n) => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state % n;
  };
}

// The three pairs to pick from: {choices: ["A · B", …], answer: index of the real pair}.
export function wordChoices(request) {
  const real = (request?.words || []).map((w) => String(w).toUpperCase());
  const next = sequence(request?.id);
  const pool = DECOYS.filter((w) => !real.includes(w));
  const draw = () => pool.splice(next(pool.length), 1)[0];
  const decoys = [`${draw()} · ${draw()}`, `${draw()} · ${draw()}`];
  const answer = next(3);
  decoys.splice(answer, 0, real.join(' · '));
  return { choices: decoys, answer };
}

// m:ss for the countdowns under an hour, h:mm:ss for the receipt's.
export function clock(seconds, hours = false) {
  const s = Math.max(0, Math.ceil(seconds));
  const pad = (n) => String(n).padStart(2, '0');
  if (hours) return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

// When a just-added device's account changes unlock: 24 h from the cloud's `added_at` when that
// lies within the last day and at most 60 s ahead, else from now.
export const NEW_DEVICE_S = 24 * 3600;
export function lockedUntil(addedAt, now) {
  const fair = typeof addedAt === 'number' && addedAt > now - NEW_DEVICE_S && addedAt <= now + 60;
  return (fair ? addedAt : now) + NEW_DEVICE_S;
}
