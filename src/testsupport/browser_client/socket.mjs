// What the browsers' protocol clients share: one WebSocket to the browser, commands answered
// by id, events handed to listeners, and every command still waiting failed when the
// connection closes. Each protocol reads its own answers and writes its own commands.

import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
// Debian's node-ws; the machine's Node may not search Debian's module folder by itself, so
// the tests run with NODE_PATH=/usr/share/nodejs.
const WebSocket = require('ws');

// Opens the socket and gives `make(socket)`, the protocol's client over it.
export function connectSocket(url, make) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    socket.once('open', () => resolve(make(socket)));
    socket.once('error', reject);
  });
}

export class BrowserSocket {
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

  // Sends the command `message(id)` makes; answered when `settle` hears of its id.
  request(method, message) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify(message(id)));
    });
  }

  // The answer to a command: its error text (`method: …`) or its result. An id nobody waits
  // for is left alone.
  settle(id, error, result) {
    const waiting = this.pending.get(id);
    if (!waiting) return;
    this.pending.delete(id);
    if (error !== undefined) waiting.reject(new Error(`${waiting.method}: ${error}`));
    else waiting.resolve(result);
  }

  // Hands an event to every listener.
  deliver(message) {
    for (const listener of [...this.listeners]) listener(message);
  }

  // Calls `listener(message)` for every event; returns the function that stops it.
  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close() {
    this.socket.close();
  }
}
