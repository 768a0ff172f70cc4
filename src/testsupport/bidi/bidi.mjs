// A small WebDriver BiDi client: one WebSocket to the browser's session endpoint, commands
// answered by id, events delivered to listeners.

import { BrowserSocket, connectSocket } from '../browser_client/socket.mjs';

export class Bidi extends BrowserSocket {
  static connect(url) {
    return connectSocket(url, (socket) => new Bidi(socket));
  }

  receive(message) {
    if (message.type === 'success' || message.type === 'error') {
      const error = message.type === 'error' ? `${message.error}: ${message.message}` : undefined;
      this.settle(message.id, error, message.result);
      return;
    }
    this.deliver(message);
  }

  send(method, params = {}) {
    return this.request(method, (id) => ({ id, method, params }));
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
