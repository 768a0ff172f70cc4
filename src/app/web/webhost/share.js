// The share controller: the publisher, the cloud's room and its socket as one share.
// States: idle → picking → opening → live → ended (stopped / ended / closed), or error.

import { MAX_VIEWERS } from './encoding.js';
import { cloud as roomCloud, roomSocketUrl } from './cloud.js';
import { RoomSocket } from './cloud.js';
import { Publisher } from './publisher.js';

const FINAL_GUEST = ['denied', 'kicked', 'expired', 'left', 'ended'];
const PICK_WORDS = {
  denied: 'Nothing was shared. Pick a screen, window or tab to start.',
  unsupported: 'This browser can’t share its screen. Use a current Chrome, Edge or Firefox on a computer.',
};

export function canShareFromBrowser() {
  return Publisher.supported();
}

export class BrowserShare {
  constructor({
    api = roomCloud(), origin = globalThis.location?.origin, onChange = () => {}, maxViewers = MAX_VIEWERS,
    PublisherImpl = Publisher, WebSocketImpl = globalThis.WebSocket,
  } = {}) {
    Object.assign(this, { api, origin, onChange, maxViewers, PublisherImpl, WebSocketImpl });
    this.reset();
  }

  reset() {
    this.state = 'idle';
    this.reason = null;
    this.message = null;
    this.room = null;
    this.shareUrl = null;
    this.hostToken = null;
    this.guests = new Map();
    this.rowErrors = new Map();
    this.publisher = null;
    this.socket = null;
  }

  changed() {
    this.onChange(this.snapshot());
  }

  async start({ audio = true } = {}) {
    if (this.state === 'picking' || this.state === 'opening' || this.state === 'live') return;
    this.reset();
    const publisher = new this.PublisherImpl({
      maxViewers: this.maxViewers,
      send: (to, data) => this.socket?.send({ type: 'signal', to, data }),
      onChange: () => this.publisherChanged(publisher),
      onSource: (source) => this.room && this.api.updateRoom(this.room.id, { source: source.surface, audio: source.audio }).catch(() => {}),
    });
    this.publisher = publisher;
    this.state = 'picking';
    this.changed();
    const picked = await publisher.start({ audio });
    if (this.publisher !== publisher) return;
    if (!picked) {
      if (publisher.state === 'error') {
        this.state = 'error';
        this.reason = publisher.reason;
        this.message = PICK_WORDS[publisher.reason] ?? 'Sharing didn’t start. Try again.';
      }
      this.changed();
      return;
    }
    this.state = 'opening';
    this.changed();
    let opened;
    try {
      opened = await this.api.createRoom({ source: publisher.source.surface, audio: publisher.source.audio, max_viewers: this.maxViewers });
    } catch (error) {
      if (this.publisher !== publisher || this.state !== 'opening') return;
      publisher.stop('stopped');
      this.state = 'error';
      this.reason = 'cloud';
      this.message = error?.message || 'Couldn’t open the room. Try again.';
      this.changed();
      return;
    }
    if (this.publisher !== publisher || this.state !== 'opening') {
      // The share stopped meanwhile: the new room closes quietly.
      this.api.closeRoom(opened.room.id).catch(() => {});
      return;
    }
    this.room = opened.room;
    this.shareUrl = opened.share_url;
    this.hostToken = opened.host_token;
    publisher.iceServers = Array.isArray(opened.ice_servers) ? opened.ice_servers : [];
    this.state = 'live';
    this.socket = new RoomSocket({
      url: roomSocketUrl(this.origin, this.room.id),
      token: this.hostToken,
      WebSocketImpl: this.WebSocketImpl,
      onMessage: (message) => this.message_(message),
      onFinal: () => {
        if (this.state === 'live') this.end('closed');
      },
    });
    this.socket.open();
    this.changed();
  }

  publisherChanged(publisher) {
    if (this.publisher !== publisher) return;
    // The browser's own Stop sharing bar, or the shared window closing.
    if (publisher.state === 'stopped' && publisher.reason === 'ended' && this.state !== 'ended') {
      if (this.state === 'live') this.end('ended');
      else if (this.state === 'picking' || this.state === 'opening') this.finish('ended');
      return;
    }
    this.changed();
  }

  message_(message) {
    if (message.type === 'hello') {
      if (message.room) this.room = { ...this.room, ...message.room };
      const listed = new Set();
      for (const guest of Array.isArray(message.guests) ? message.guests : []) {
        listed.add(guest.id);
        this.applyGuest(guest);
      }
      for (const id of [...this.guests.keys()]) {
        if (!listed.has(id)) this.applyGuest({ ...this.guests.get(id), state: 'left' });
      }
    } else if (message.type === 'guest' && message.guest) {
      this.applyGuest(message.guest);
    } else if (message.type === 'room' && message.room) {
      this.room = { ...this.room, ...message.room };
    } else if (message.type === 'signal' && typeof message.from === 'string') {
      const guest = this.guests.get(message.from);
      if (guest?.state === 'admitted') this.publisher.signal(message.from, guest.name, message.data);
      return;
    }
    this.changed();
  }

  applyGuest(guest) {
    if (!guest || typeof guest.id !== 'string') return;
    if (FINAL_GUEST.includes(guest.state)) {
      this.guests.delete(guest.id);
      this.rowErrors.delete(guest.id);
      this.publisher.remove(guest.id, guest.state === 'kicked' ? 'kicked' : null);
      return;
    }
    this.guests.set(guest.id, { ...guest });
    if (guest.state === 'admitted' && !this.publisher.admit(guest.id, guest.name)) {
      // The cloud and the page disagree on the limit: the page's holds, and takes no signal
      // from that guest while the kick goes out.
      this.guests.set(guest.id, { ...guest, state: 'kicking' });
      this.api.kick(this.room.id, guest.id).catch(() => {});
    }
  }

  full() {
    return this.publisher ? this.publisher.counted() >= this.maxViewers : false;
  }

  async guestCall(id, call) {
    this.rowErrors.delete(id);
    try {
      await call();
    } catch (error) {
      this.rowErrors.set(id, error?.message || 'That didn’t work. Try again.');
      this.changed();
      throw error;
    }
  }

  async accept(id) {
    if (this.state !== 'live') return;
    if (this.full()) {
      this.rowErrors.set(id, `The room is full (${this.maxViewers} viewers).`);
      this.changed();
      const error = new Error(`The room is full (${this.maxViewers} viewers).`);
      error.code = 'full';
      error.status = 409;
      throw error;
    }
    await this.guestCall(id, () => this.api.admit(this.room.id, id));
  }

  async reject(id) {
    if (this.state === 'live') await this.guestCall(id, () => this.api.reject(this.room.id, id));
  }

  async kick(id) {
    if (this.state === 'live') await this.guestCall(id, () => this.api.kick(this.room.id, id));
  }

  // While picking or opening the capture stops; while live the publisher stops and the share ends.
  stop() {
    if (this.state === 'picking' || this.state === 'opening') this.finish('stopped');
    else if (this.state === 'live') this.end('stopped');
  }

  finish(reason) {
    this.publisher?.stop(reason);
    this.state = 'ended';
    this.reason = reason;
    this.changed();
  }

  // Ending closes the socket and, unless the cloud closed it, the room.
  end(reason) {
    const room = this.room;
    this.publisher.stop(reason);
    this.socket?.close();
    this.socket = null;
    if (reason !== 'closed' && room) this.api.closeRoom(room.id).catch(() => {});
    this.state = 'ended';
    this.reason = reason;
    this.guests.clear();
    this.changed();
  }

  // Leaving the page closes the room at once, its request outliving the page.
  leavePage() {
    if (this.state !== 'live' || !this.room) return;
    fetch(`/api/v1/rooms/${this.room.id}`, { method: 'DELETE', keepalive: true, credentials: 'same-origin', headers: { Accept: 'application/json' } }).catch(() => {});
  }

  snapshot() {
    const p = this.publisher?.snapshot();
    return {
      state: this.state,
      reason: this.reason,
      message: this.message,
      room: this.room && { ...this.room },
      shareUrl: this.shareUrl,
      surface: p?.source?.surface ?? null,
      full: this.full(),
      pending: [...this.guests.values()].filter((g) => g.state === 'pending').map((g) => ({ ...g, error: this.rowErrors.get(g.id) ?? null })),
      viewers: (p?.viewers ?? []).map((v) => ({ ...v, error: this.rowErrors.get(v.id) ?? null })),
    };
  }
}

// The page's one share, outliving the Computers tab's redraws.
let current = null;
const listeners = new Set();

export function browserShare() {
  if (!current) {
    current = new BrowserShare({ onChange: () => listeners.forEach((listener) => listener(browserShareStatus())) });
    globalThis.addEventListener?.('pagehide', () => current.leavePage());
  }
  return current;
}

// {live, viewers, pending} for the rail and the title.
export function browserShareStatus() {
  const s = current?.snapshot();
  return { live: s?.state === 'live', viewers: s?.viewers.length ?? 0, pending: s?.pending.length ?? 0 };
}

export function onBrowserShareChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
