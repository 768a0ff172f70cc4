// A small WebDriver BiDi client: one WebSocket to the browser's session endpoint, commands
// answered by id, events delivered to listeners.

import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
// Debian's node-ws, found through NODE_PATH=/usr/share/nodejs as for the DevTools client.
const WebSocket = require('ws');

export class Bidi {
  static connect(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
      socket.once('open', () => resolve(new Bidi(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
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
    if (message.type === 'success' || message.type === 'error') {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.type === 'error') {
        waiting.reject(new Error(`${waiting.method}: ${message.error}: ${message.message}`));
      } else {
        waiting.resolve(message.result);
      }
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // script.evaluate that awaits a promise; the value as JSON would carry it (BiDi's remote
  // values turned back into plain ones), or an Error with the page's exception.
  async evaluate(context, expression) {
    const answer = await this.send('script.evaluate', {
      expression, target: { context }, awaitPromise: true, resultOwnership: 'none',
    });
    if (answer.type === 'exception') {
      throw new Error(`${expression}: ${answer.exceptionDetails?.text}`);
    }
    return plain(answer.result);
  }

  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close() {
    this.socket.close();
  }
}

// A BiDi remote value as the plain value it stands for.
export function plain(remote) {
  if (!remote) return undefined;
  switch (remote.type) {
    case 'undefined': return undefined;
    case 'null': return null;
    case 'string': case 'boolean': return remote.value;
    case 'number':
      if (typeof remote.value === 'number') return remote.value;
      return { NaN: NaN, '-0': -0, Infinity: Infinity, '-Infinity': -Infinity }[remote.value];
    case 'bigint': return BigInt(remote.value);
    case 'array': return (remote.value || []).map(plain);
    case 'object': {
      const out = {};
      for (const [key, value] of remote.value || []) out[typeof key === 'string' ? key : plain(key)] = plain(value);
      return out;
    }
    default: return remote.value;
  }
}
