// The cloud's room calls as the host and guest pages make them. The web app runs on the cloud's
// origin: account calls ride the session cookie, guests present the share token or their guest
// token as a bearer. Ids are checked before they go into a path.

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
