// A small DevTools protocol client: one WebSocket to the browser, commands answered by id,
// events delivered to listeners, each flat session addressed by its id.

import { BrowserSocket, connectSocket } from '../browser_client/socket.mjs';

export class Cdp extends BrowserSocket {
  static connect(url) {
    return connectSocket(url, (socket) => new Cdp(socket));
  }

  constructor(socket) {
    super(socket);
    this.groups = 0;
  }

  receive(message) {
    if (message.id !== undefined) {
      this.settle(message.id, message.error ? message.error.message : undefined, message.result);
      return;
    }
    this.deliver(message);
  }

  send(method, params = {}, sessionId = undefined) {
    return this.request(method, (id) => {
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      return message;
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
}
