// The cloud's room calls as the host and guest pages make them. The web app runs on the cloud's
// origin: account calls ride the session cookie, guests present the share token or their guest
// token as a bearer. Ids are checked before they go into a path. The room socket and the
// room's words are here as well, since both pages use them.

export const ROOM_ID = /^[a-z2-7]{6,32}$/;
const GUEST_ID = /^[A-Za-z0-9_-]{1,64}$/;
const OFFLINE = 'Can’t reach Kestrove Cloud. Check your connection.';

export class RoomCloudError extends Error {
  constructor(code, message, status = 0) {
    super(message);
    this.code = code;
    this.status = status;
  }
}

function roomPath(id) {
  if (!ROOM_ID.test(String(id ?? ''))) throw new RoomCloudError('not_found', 'That room doesn’t exist.');
  return `/api/v1/rooms/${id}`;
}

function guestPath(id, guest) {
  if (!GUEST_ID.test(String(guest ?? ''))) throw new RoomCloudError('not_found', 'That guest has left.');
  return `${roomPath(id)}/guests/${guest}`;
}

// `base`: the cloud's origin ('' for this page's own); `bearer`: the default token, if any.
export function cloud({ base = '', bearer = null, fetchImpl = (...args) => fetch(...args) } = {}) {
  async function call(method, path, body, token = bearer) {
    const headers = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    let response;
    try {
      response = await fetchImpl(`${base}${path}`, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body), credentials: 'same-origin', cache: 'no-store',
      });
    } catch {
      throw new RoomCloudError('offline', OFFLINE);
    }
    if (response.status === 204) return null;
    const answer = await response.json().catch(() => null);
    if (!response.ok) {
      const code = typeof answer?.error === 'string' && answer.error ? answer.error : 'error';
      const message = typeof answer?.message === 'string' && answer.message ? answer.message : `Kestrove Cloud answered ${response.status}.`;
      throw new RoomCloudError(code, message, response.status);
    }
    return answer;
  }
  return {
    me: async () => call('GET', '/api/v1/me'),
    createRoom: async ({ name, source, audio, max_viewers: maxViewers }) => call('POST', '/api/v1/rooms',
      { ...(name ? { name } : {}), source, audio: Boolean(audio), max_viewers: maxViewers }),
    updateRoom: async (id, { source, audio }) => call('PATCH', roomPath(id), { source, audio: Boolean(audio) }),
    closeRoom: async (id) => call('DELETE', roomPath(id)),
    listRooms: async () => call('GET', '/api/v1/rooms'),
    admit: async (id, guest) => call('POST', `${guestPath(id, guest)}/admit`, {}),
    reject: async (id, guest) => call('POST', `${guestPath(id, guest)}/reject`, {}),
    kick: async (id, guest) => call('POST', `${guestPath(id, guest)}/kick`, {}),
    invite: async (id, friend) => call('POST', `${roomPath(id)}/invites`, { friend }),
    lookup: async (id, token) => call('GET', `${roomPath(id)}/guest`, undefined, token),
    joinWithLink: async (id, name, token) => call('POST', `${roomPath(id)}/join`, { name }, token),
    joinWithAccount: async (id) => call('POST', `${roomPath(id)}/join`, {}, null),
  };
}

// The room socket's address for this origin.
export function roomSocketUrl(origin, id) {
  const url = new URL(roomPath(id) + '/ws', origin);
  url.protocol = url.protocol === 'http:' ? 'ws:' : 'wss:';
  return url.href;
}

// The room socket's rules, and the guest page's ended screens.
export const PING_MS = 20000;
export const FINAL_CODES = [1000, 4000, 4001, 4004, 4008];
export const REFUSALS_MAX = 3;

export function reconnectDelay(attempt) {
  return Math.min(8000, 500 * 2 ** attempt);
}

// Whether a close ends the socket for good: a final code, the page's own close, or three
// refusals in a row (closed before it ever opened).
export function isFinalClose(code, { byPage = false, refusals = 0 } = {}) {
  return byPage || FINAL_CODES.includes(code) || refusals >= REFUSALS_MAX;
}

const ENDED = {
  ended: ['{Host} stopped sharing.', 'You can rejoin with the same link while they share.', 'Rejoin'],
  kicked: ['{Host} removed you.', 'If this was a mistake, ask {host} to let you back in.', 'Ask to rejoin'],
  denied: ['{Host} didn\'t let you in.', 'Ask {host}, then try again.', 'Try again'],
  expired: ['{Host} didn\'t answer.', 'Let {host} know you\'re waiting, then try again.', 'Try again'],
  full: ['The room is full.', 'A browser share carries up to 4 viewers. Ask {host} to make room, then try again.', 'Try again'],
  disconnected: ['Connection lost.', 'Check your internet connection, then rejoin.', 'Rejoin'],
  connection_lost: ['Connection lost.', 'We tried 3 times. Check your internet connection, then rejoin.', 'Rejoin'],
  left: ['You left.', 'You can rejoin while the link is valid.', 'Rejoin'],
  link_expired: ['This link no longer works.', 'The share ended or the link was replaced. Ask {host} for a new one.', null],
  no_link: ['This link is incomplete.', 'Open the full link you were sent, or ask for a new one.', null],
  sign_in: ['Sign in to join.', 'Open Kestrove and sign in, or ask for a share link.', null],
  forbidden: ['This share is for friends.', 'Ask {host} for a share link.', null],
  rate_limited: ['Too many tries.', 'Wait a few minutes, then reload this page.', null],
  unsupported: ['This browser can\'t play the stream.', 'Use a current Chrome, Edge, Firefox or Safari.', null],
};
const OTHER = ['The session ended.', 'You can rejoin while the link is valid.', 'Rejoin'];

// {title, line, action} of the ended screen; action null when there is nothing to do.
export function endedWords(reason, hostName) {
  const name = String(hostName ?? '').trim();
  const fill = (text) => text.replaceAll('{Host}', name || 'The host').replaceAll('{host}', name || 'the host');
  const [title, line, action] = ENDED[reason] ?? OTHER;
  return { title: fill(title), line: fill(line), action };
}

// A guest's closing bye from the host, as the reason the page ends with.
export function byeReason(reason) {
  return { stopped: 'ended', kicked: 'kicked', full: 'full', no_codec: 'unsupported' }[reason] ?? 'ended';
}

// The room socket: the cloud's relay of room state and signals, opened with the room's
// subprotocol and the token as a second one (browsers cannot set headers on a socket). It pings
// to stay open, reconnects with a back-off after an unexpected close, and stops for good on a
// final close code, the page's own close, or three refusals in a row.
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

// The browser room's words and small readings: the guest page's address, the name it asks for,
// what the host's card says a viewer gets, and the guest page's title.
export const NAME_MAX = 32;
const CODECS = { 'video/AV1': 'AV1', 'video/VP9': 'VP9', 'video/H264': 'H.264', 'video/VP8': 'VP8' };
const SURFACES = { screen: 'screen', window: 'window', tab: 'tab' };

// `/r/<room id>` with `#t=<share token>` or `#g=<guest token>`; `#room=<id>` stands in for the path.
export function parseRoomAddress(pathname, hash) {
  const fragment = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  const fromPath = /^\/r\/([^/]+)\/?$/.exec(String(pathname ?? ''))?.[1] ?? null;
  const candidate = fromPath ?? fragment.get('room');
  const room = candidate && ROOM_ID.test(candidate) ? candidate : null;
  const token = (key) => {
    const value = fragment.get(key);
    return value && /^[A-Za-z0-9._~-]{1,512}$/.test(value) ? value : null;
  };
  return { room, share: token('t'), guest: token('g') };
}

// The name screen's refusal, or null for a name it sends.
export function guestNameError(name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return 'Enter a name so the host knows who you are.';
  if ([...trimmed].length > NAME_MAX) return 'Use 32 characters or fewer.';
  return null;
}

export function codecName(mime) {
  return CODECS[mime] ?? String(mime ?? '').replace(/^video\//, '');
}

export function rateWords(kbps) {
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(1)} Mbps` : `${Math.round(kbps)} kbps`;
}

// What the host's card says one viewer gets.
export function viewerLine(viewer) {
  const state = viewer?.state;
  if (state === 'waiting' || state === 'connecting') return 'Connecting…';
  if (state === 'failed') return 'Connection failed. They can rejoin with the link.';
  if (state === 'paused') return 'Paused while their tab is hidden';
  const s = viewer?.stats;
  if (!s || !(s.width > 0) || !(s.height > 0)) return 'Watching';
  const line = `${s.width}×${s.height} · ${Math.round(s.fps ?? 0)} fps · ${codecName(viewer.codec)} · ${rateWords(s.kbps ?? 0)}`;
  return s.limitation === 'cpu' ? `${line} · limited by this computer` : line;
}

// The guest page's title: the host's surface in a session, else the product.
export function guestTitle(room, inSession) {
  if (!inSession || !room) return 'Kestrove';
  return `${room.host?.name || 'The host'}'s ${SURFACES[room.source] ?? 'screen'} · Kestrove`;
}
