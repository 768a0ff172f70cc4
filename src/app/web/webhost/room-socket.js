// The room socket: the cloud's relay of room state and signals, opened with the room's
// subprotocol and the token as a second one (browsers cannot set headers on a socket). It pings
// to stay open, reconnects with a back-off after an unexpected close, and stops for good on a
// final close code, the page's own close, or three refusals in a row.

import { PING_MS, isFinalClose, reconnectDelay } from './room-socket-words.js';

export const ROOM_PROTOCOL = 'tallowfen-room.v1';

export class RoomSocket {
  // onMessage(message), onOpen(), onFinal(code): the owner's hooks.
  constructor({ url, token, onMessage = () => {}, onOpen = () => {}, onFinal = () => {}, WebSocketImpl = globalThis.WebSocket, pingMs = PING_MS, delay = reconnectDelay } = {}) {
    Object.assign(this, { url, token, onMessage, onOpen, onFinal, WebSocketImpl, pingMs, delay });
    this.attempt = 0;
    this.refusals = 0;
    this.byPage = false;
    this.done = false;
    this.socket = null;
    this.ping = null;
    this.retry = null;
  }

  open() {
    if (this.done) return;
    const socket = new this.WebSocketImpl(this.url, [ROOM_PROTOCOL, `bearer.${this.token}`]);
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      opened = true;
      this.attempt = 0;
      this.refusals = 0;
      this.ping = setInterval(() => this.send({ type: 'ping' }), this.pingMs);
      this.onOpen();
    };
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      let message;
      try {
        message = JSON.parse(typeof event.data === 'string' ? event.data : String(event.data));
      } catch {
        return;
      }
      if (!message || typeof message !== 'object' || Array.isArray(message) || message.type === 'pong') return;
      this.onMessage(message);
    };
    socket.onerror = () => {};
    socket.onclose = (event) => {
      if (socket !== this.socket) return;
      clearInterval(this.ping);
      this.ping = null;
      if (!opened) this.refusals += 1;
      if (isFinalClose(event.code, { byPage: this.byPage, refusals: this.refusals })) {
        this.done = true;
        this.onFinal(event.code);
        return;
      }
      this.retry = setTimeout(() => {
        this.retry = null;
        this.open();
      }, this.delay(this.attempt++));
    };
  }

  send(message) {
    if (this.socket && this.socket.readyState === 1) this.socket.send(JSON.stringify(message));
  }

  // The page's own close: final.
  close() {
    this.byPage = true;
    clearTimeout(this.retry);
    clearInterval(this.ping);
    if (this.socket && this.socket.readyState <= 1) {
      this.socket.close(1000);
    } else if (!this.done) {
      this.done = true;
      this.onFinal(1000);
    }
  }
}
