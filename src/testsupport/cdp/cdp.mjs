// A small DevTools protocol client: one WebSocket to the browser, commands answered by id,
// events delivered to listeners, each flat session addressed by its id.

import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
// Debian's node-ws; the machine's Node may not search Debian's module folder by itself, so
// the tests run with NODE_PATH=/usr/share/nodejs.
const WebSocket = require('ws');

export class Cdp {
  static connect(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
      socket.once('open', () => resolve(new Cdp(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.groups = 0;
    this.pending = new Map();
    this.listeners = new Set();
    socket.on('message', (data) => this.receive(JSON.parse(String(data))));
    socket.on('close', () => {
      for (const { reject, method } of this.pending.values()) {
        reject(new Error(`browser connection closed during ${method}`));
      }
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) {
        waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      } else {
        waiting.resolve(message.result);
      }
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify(message));
    });
  }

  // Runtime.evaluate that awaits a promise and returns by value, answered as that call is
  // ({ result, exceptionDetails }). The value stays in an object group of its own until it is
  // read: some Chromium releases hold an awaited promise only weakly, and a garbage collection
  // between its settling and the browser reading it failed the call ("Promise was collected").
  async evaluate(expression, { sessionId, userGesture = false } = {}) {
    const objectGroup = `tf-evaluate-${++this.groups}`;
    const first = await this.send('Runtime.evaluate', { expression, objectGroup, userGesture }, sessionId);
    const { objectId, subtype } = first.result ?? {};
    if (first.exceptionDetails || !objectId) return first;
    try {
      if (subtype === 'promise') {
        return await this.send('Runtime.awaitPromise', { promiseObjectId: objectId, returnByValue: true }, sessionId);
      }
      return await this.send('Runtime.callFunctionOn', {
        objectId, functionDeclaration: 'function () { return this; }', returnByValue: true,
      }, sessionId);
    } finally {
      // A page that navigated away has let go of the group already.
      this.send('Runtime.releaseObjectGroup', { objectGroup }, sessionId).catch(() => {});
    }
  }

  // Calls `listener(message)` for every event; returns the function that stops it.
  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The first event of `method` (and session) for which `match` holds.
  waitFor(method, { sessionId, match = () => true, timeout = 10000 } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`no ${method} within ${timeout} ms`));
      }, timeout);
      const stop = this.on((message) => {
        if (message.method !== method) return;
        if (sessionId && message.sessionId !== sessionId) return;
        if (!match(message.params)) return;
        clearTimeout(timer);
        stop();
        resolve(message.params);
      });
    });
  }

  close() {
    this.socket.close();
  }
}
