// What the page knows from its address, and the guest routes it calls. No DOM here.

// Options the desktop app's join window passes beside the session token and guest id; kept
// for the stream, which reads them once the guest is let in.
const stream_options = ['goal', 'res', 'rate', 'quality', 'bitrate_kbps', 'codec', 'view', 'warp'];

// An invite link carries its token in the fragment ("#t=<token>"), so it never reaches a server
// log; the app's join window has joined already and passes "s=<session token>&g=<guest id>".
export function read_location(where) {
  const fragment = new URLSearchParams(where.hash.replace(/^#/, ''));
  const query = new URLSearchParams(where.search);
  const options = {};
  for (const name of stream_options) {
    if (query.has(name)) options[name] = query.get(name);
  }
  const guest = query.get('g') || '';
  return {
    token: fragment.get('t') || '',
    session: query.get('s') || '',
    guest: /^[0-9a-f]{32}$/.test(guest) ? guest : '',
    options,
  };
}

// One call of a guest route. Relative paths, so a page served under a proxy's prefix stays
// on it. Error answers are plain text meant for the user.
export async function call(method, path, { token = '', body, keepalive = false } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let response;
  try {
    response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      credentials: 'omit',
      keepalive,
    });
  } catch {
    return { status: 0, data: null, message: 'The host cannot be reached.' };
  }
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    const data = await response.json().catch(() => null);
    return { status: response.status, data, message: '' };
  }
  const text = await response.text().catch(() => '');
  return { status: response.status, data: null, message: text || `The host answered ${response.status}.` };
}

export const get_invite = (token) => call('GET', 'guest/invite', { token });
export const join = (token, name) => call('POST', 'guest/join', { token, body: { name } });
export const get_status = (guest_id) => call('GET', `guest/${guest_id}`);
export const leave = (guest_id) => call('DELETE', `guest/${guest_id}`, { keepalive: true });
