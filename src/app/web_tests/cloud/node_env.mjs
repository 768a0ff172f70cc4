// A browser-like environment for the web transport inside node: fetch and the events socket
// with a cookie jar (the browser's HttpOnly session cookie), node's WebCrypto, an in-memory key
// store, recorded timers the test fires by hand, and recorded page effects.

import { webcrypto } from 'node:crypto';
import { createRequire } from 'node:module';
import { createWebTransport } from '../../web/transport/web.js';
import { memoryKeyStore } from '../../web/transport/web-keys.js';

// Debian's node-ws, found through NODE_PATH (ES imports don't search it).
const require = createRequire(import.meta.url);
const WebSocket = require('ws');

export function nodeTransport(cloud, overrides = {}) {
  const jar = { cookie: null };
  const effects = { opened: [], downloads: [], clipboard: [], replaced: [], navigated: [], events: [], pendingTabs: [] };
  const timers = [];
  const fetchLog = [];
  const net = { down: false };
  const sockets = [];
  const env = {
    fetch: async (url, init = {}) => {
      fetchLog.push(url);
      if (net.down) throw new TypeError('Failed to fetch');
      const headers = { ...(init.headers || {}) };
      if (jar.cookie) headers.cookie = jar.cookie;
      if (init.keepalive) headers['x-keepalive'] = '1';
      const response = await fetch(url, { ...init, headers });
      const set = response.headers.get('set-cookie');
      if (set) jar.cookie = set.split(';')[0];
      return response;
    },
    WebSocket: class extends WebSocket {
      constructor(url) {
        super(url, { headers: jar.cookie ? { cookie: jar.cookie } : {} });
        this.on('error', () => {});
        sockets.push(this);
      }
    },
    subtle: webcrypto.subtle,
    keyStore: memoryKeyStore(),
    origin: cloud.origin,
    href: `${cloud.origin}/app`,
    search: '',
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36',
    storage: null,
    Notification: null,
    clipboard: async (text) => effects.clipboard.push(text),
    download: (file, text, type) => effects.downloads.push({ file, text, type }),
    open: (url) => effects.opened.push(url),
    openPending: () => {
      const tab = { location: { href: 'about:blank' }, closed: false, close() { this.closed = true; } };
      effects.pendingTabs.push(tab);
      return tab;
    },
    navigate: (path) => effects.navigated.push(path),
    replaceUrl: (url) => effects.replaced.push({ url, fetchesBefore: fetchLog.length }),
    hidden: () => false,
    onVisibility: () => {},
    dispatch: (type, detail) => effects.events.push({ type, detail }),
    setTimeout: (fn, ms) => {
      const timer = { fn, ms };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (timer) => {
      const at = timers.indexOf(timer);
      if (at >= 0) timers.splice(at, 1);
    },
    ...overrides,
  };
  const transport = createWebTransport(env);
  const snapshots = [];
  transport.onUpdate((snapshot) => snapshots.push(snapshot));
  return {
    transport, env, jar, effects, timers, fetchLog, net, snapshots, sockets,
    invoke: (command, args) => transport.invoke(command, args),
    last: () => snapshots[snapshots.length - 1],
    // Runs (and removes) the recorded timers of one delay.
    fire: async (ms) => {
      const due = timers.filter((t) => t.ms === ms);
      for (const t of due) timers.splice(timers.indexOf(t), 1);
      for (const t of due) await t.fn();
      return due.length;
    },
    delays: () => timers.map((t) => t.ms),
  };
}

export async function until(test, { timeout = 10000, interval = 10 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${test}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
