// What the web transport's session side (web.js) and its command table (web-commands.js)
// share: the refusal type, storage keys, identifier rules and small readers.

export const PREFS_KEY = 'tallowfen.prefs';
export const MANAGED_KEY = 'tallowfen.managed';
export const NOT_SIGNED_IN = 'You’re not signed in yet.';
export const NOT_MINE = 'That computer isn’t on your account.';
export const LINK_REQUEST_ID = /^[0-9a-f]{16}$/;
export const DEVICE_REQUEST_ID = /^[A-Za-z0-9_-]{1,64}$/;
export const CLIP_ID = /^[a-z2-7]{12}$/;

// A refusal the page shows unchanged, with the cloud's status, code and answer when it had one.
export class CloudError extends Error {
  constructor(message, { status = 0, code = null, body = null } = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export const fail = (message, extra) => Promise.reject(new CloudError(message, extra));
export const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function readStored(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(storage, key, value) {
  try {
    if (storage) storage.setItem(key, value);
  } catch {
    // A storage that refuses (private mode): the value lasts for the page.
  }
}

export function sixDigits(value) {
  const digits = String(value ?? '').replace(/[#\s]/g, '');
  return /^\d{6}$/.test(digits) ? digits : null;
}
