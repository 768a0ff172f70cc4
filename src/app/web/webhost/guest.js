// The guest page's session: the address read, the room looked up, the name asked for, the
// wait for the host, the room socket and the media with its retries, and the ended screens.
// Screens: landing → name → waiting → session (resuming after a reload) → ended.

import { cloud as roomCloud, roomSocketUrl } from './cloud.js';
import { RoomSocket } from './cloud.js';
import { byeReason } from './cloud.js';
import { guestNameError, parseRoomAddress } from './cloud.js';
import { Subscriber } from './subscriber.js';

export const NAME_KEY = 'tallowfen.guest.name';
export const SAVER_KEY = 'tallowfen.room.data_saver';
export const MEDIA_RETRIES = 3;
export const RETRY_MS = 1000;
export const LEAVE_CLOSE_MS = 150;
const FORGETS = ['ended', 'kicked', 'denied', 'expired', 'left', 'link_expired'];
const FINAL_STATES = ['denied', 'kicked', 'expired', 'left', 'ended'];
const ENDING_CODES = { not_found: 'link_expired', rate_limited: 'rate_limited', full: 'full' };

const tokenKey = (room) => `tallowfen.room.${room}`;
const lookupReason = (error) => ENDING_CODES[error?.code] ?? 'disconnected';

export class GuestSession {
  constructor({
    location = globalThis.location, storage = globalThis.localStorage, session = globalThis.sessionStorage,
    api = roomCloud(), WebSocketImpl = globalThis.WebSocket, onChange = () => {}, SubscriberImpl = Subscriber,
  } = {}) {
    Object.assign(this, { location, storage, session, api, WebSocketImpl, onChange, SubscriberImpl });
    this.address = parseRoomAddress(location.pathname, location.hash);
    this.view = null;
    this.reset();
  }

  reset() {
    this.screen = 'landing';
    this.reason = null;
    this.room = null;
    this.guest = null;
    this.token = null;
    this.ice = [];
    this.hostOnline = true;
    this.nameError = null;
    this.joining = false;
    this.prefill = '';
    this.media = 'idle';
    this.attempt = 0;
    this.stream = null;
    this.source = null;
    this.socket = null;
    this.subscriber = null;
    this.retry = null;
  }

  changed() {
    this.onChange(this.snapshot());
  }

  read(key, store = this.storage) {
    try {
      return store?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  write(key, value, store = this.storage) {
    try {
      if (value === null) store?.removeItem(key);
      else store?.setItem(key, value);
    } catch {
      // Storage refused (private mode): the page works without it.
    }
  }

  storedToken() {
    try {
      const token = JSON.parse(this.read(tokenKey(this.address.room), this.session) ?? 'null')?.token;
      return typeof token === 'string' && token ? token : null;
    } catch {
      return null;
    }
  }

  forgetToken() {
    if (this.address.room) this.write(tokenKey(this.address.room), null, this.session);
  }

  get dataSaver() {
    return this.read(SAVER_KEY) === '1';
  }

  async init() {
    const { room, share } = this.address;
    if (!room) return this.end('no_link');
    if (typeof globalThis.RTCPeerConnection !== 'function') return this.end('unsupported');
    const guestToken = this.address.guest ?? this.storedToken();
    if (guestToken) {
      try {
        const answer = await this.api.lookup(room, guestToken);
        this.screen = 'resuming';
        this.room = answer?.room ?? null;
        this.token = guestToken;
        this.connect();
        this.changed();
        return;
      } catch (error) {
        this.forgetToken();
        this.address.guest = null;
        if (!(error?.code === 'not_found' && share)) return this.end(error?.code === 'not_found' ? 'link_expired' : 'disconnected');
      }
    }
    if (share) {
      try {
        this.room = (await this.api.lookup(room, share))?.room ?? null;
      } catch (error) {
        return this.end(lookupReason(error));
      }
      this.prefill = this.read(NAME_KEY) ?? '';
      if (!this.prefill) this.prefill = await this.api.me().then((me) => me?.account?.name ?? me?.name ?? '', () => '');
      this.screen = 'name';
      this.changed();
      return;
    }
    try {
      this.joined(await this.api.joinWithAccount(room));
    } catch (error) {
      if (error?.status === 401) return this.end('sign_in');
      if (error?.code === 'forbidden') return this.end('forbidden');
      return this.end(lookupReason(error));
    }
  }

  // The name screen's Ask to watch: refused locally, else stored and sent with the share token.
  async submitName(name) {
    if (this.screen !== 'name' || this.joining) return false;
    this.nameError = guestNameError(name);
    if (this.nameError) {
      this.changed();
      return false;
    }
    const trimmed = String(name).trim();
    this.write(NAME_KEY, trimmed);
    this.prefill = trimmed;
    this.joining = true;
    try {
      const answer = await this.api.joinWithLink(this.address.room, trimmed, this.address.share);
      this.joining = false;
      this.joined(answer);
      return true;
    } catch (error) {
      this.joining = false;
      if (ENDING_CODES[error?.code]) {
        this.end(ENDING_CODES[error.code]);
      } else {
        this.nameError = error?.code === 'offline' || !error?.message ? 'Couldn’t join. Try again.' : error.message;
        this.changed();
      }
      return false;
    }
  }

  joined(answer) {
    this.guest = answer?.guest ?? null;
    this.token = answer?.guest_token ?? null;
    this.room = answer?.room ?? this.room;
    this.ice = Array.isArray(answer?.ice_servers) ? answer.ice_servers : [];
    if (this.token) this.write(tokenKey(this.address.room), JSON.stringify({ token: this.token }), this.session);
    this.screen = this.guest?.state === 'admitted' ? 'session' : 'waiting';
    this.connect();
    if (this.screen === 'session') this.startMedia();
    this.changed();
  }

  connect() {
    this.socket = new RoomSocket({
      url: roomSocketUrl(this.location.origin, this.address.room),
      token: this.token,
      WebSocketImpl: this.WebSocketImpl,
      onMessage: (message) => this.message(message),
      onFinal: () => {
        if (this.screen !== 'ended') this.end(this.screen === 'session' ? 'ended' : 'disconnected');
      },
    });
    this.socket.open();
  }

  message(message) {
    switch (message.type) {
      case 'hello':
        if (message.room) this.room = message.room;
        if (message.guest) this.guest = message.guest;
        if (Array.isArray(message.ice_servers)) this.ice = message.ice_servers;
        if (typeof message.host_online === 'boolean') this.hostOnline = message.host_online;
        this.applyState(message.state ?? message.guest?.state);
        break;
      case 'state':
        this.applyState(message.state);
        break;
      case 'room':
        if (message.room) this.room = { ...this.room, ...message.room };
        break;
      case 'host': {
        const back = message.online === true && !this.hostOnline;
        this.hostOnline = message.online === true;
        if (back && this.screen === 'session' && this.media !== 'live') this.restartMedia();
        break;
      }
      case 'signal':
        this.subscriber?.signal(message.data);
        return;
      default:
        return;
    }
    if (this.screen !== 'ended') this.changed();
  }

  applyState(state) {
    if (this.screen === 'ended') return;
    if (state === 'pending') {
      this.screen = 'waiting';
    } else if (state === 'admitted') {
      this.screen = 'session';
      if (!this.subscriber) this.startMedia();
    } else if (FINAL_STATES.includes(state)) {
      this.end(state);
    }
  }

  startMedia() {
    clearTimeout(this.retry);
    this.subscriber?.close();
    const subscriber = new this.SubscriberImpl({
      send: (data) => this.socket?.send({ type: 'signal', data }),
      iceServers: this.ice,
      view: this.view,
      prefs: { codec: null, data_saver: this.dataSaver },
      onStream: (stream) => {
        this.stream = stream;
        this.changed();
      },
      onState: (state) => this.mediaState(subscriber, state),
      onBye: (reason) => this.end(byeReason(reason)),
      onSource: (source) => {
        this.source = source;
        if (this.room) this.room = { ...this.room, source: source.surface };
        this.changed();
      },
    });
    this.subscriber = subscriber;
    subscriber.start();
  }

  restartMedia() {
    this.attempt = 0;
    this.startMedia();
  }

  mediaState(subscriber, state) {
    if (subscriber !== this.subscriber || this.screen === 'ended') return;
    if (state === 'live') {
      this.attempt = 0;
      this.media = 'live';
    } else if (state === 'connecting') {
      this.media = this.attempt ? 'retrying' : 'connecting';
    } else if (state === 'failed') {
      this.media = 'failed';
      if (this.attempt >= MEDIA_RETRIES) return this.end('connection_lost');
      this.attempt += 1;
      clearTimeout(this.retry);
      this.retry = setTimeout(() => {
        if (this.screen === 'session' && this.subscriber === subscriber) this.startMedia();
      }, RETRY_MS * this.attempt);
    }
    this.changed();
  }

  // What the page displays now ({width, height, dpr, hidden}).
  setView(view) {
    this.view = { ...view };
    this.subscriber?.setView(this.view);
  }

  setDataSaver(on) {
    this.write(SAVER_KEY, on ? '1' : '0');
    if (this.screen === 'session') this.restartMedia();
    this.changed();
  }

  async stats() {
    return this.media === 'live' ? this.subscriber?.stats().catch(() => null) ?? null : null;
  }

  leave() {
    if (this.screen === 'ended') return;
    this.socket?.send({ type: 'leave' });
    this.end('left');
  }

  end(reason) {
    if (this.screen === 'ended') return;
    this.screen = 'ended';
    this.reason = reason;
    clearTimeout(this.retry);
    this.subscriber?.close();
    this.subscriber = null;
    this.stream = null;
    this.media = 'idle';
    const socket = this.socket;
    this.socket = null;
    // After a leave the socket closes a moment later, so the message goes out.
    if (socket) setTimeout(() => socket.close(), reason === 'left' ? LEAVE_CLOSE_MS : 0);
    if (FORGETS.includes(reason)) this.forgetToken();
    this.changed();
  }

  // Back to the name screen with a share token, else a fresh account join.
  rejoin() {
    if (this.screen !== 'ended') return Promise.resolve();
    this.address = { ...this.address, guest: null };
    this.forgetToken();
    this.reset();
    this.changed();
    return this.init();
  }

  snapshot() {
    return {
      screen: this.screen, reason: this.reason, room: this.room, guest: this.guest, hostOnline: this.hostOnline,
      media: this.media, nameError: this.nameError, prefill: this.prefill, dataSaver: this.dataSaver, stream: this.stream,
      source: this.source,
    };
  }
}
