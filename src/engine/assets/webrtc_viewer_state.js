// What the page knows from its address, the guest routes it calls, and its answer to the host's
// path probe. No DOM here.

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

// The host's path probe: bursts of filler packets (type 141) on "input-fast", each step closed
// by a step end (type 142) on "input-reliable", which the page answers with a report (type 26)
// of how that step arrived. The host judges the step from the report alone. `send_report` gets
// the 20-byte report; `now_us` is the page's clock in microseconds. The returned function takes
// every message of both input channels and answers true for the probe's own.
export function probe_answerer(send_report, now_us = () => Math.round(performance.now() * 1000)) {
  let step = null; // the probe and step whose packets are arriving, and what came of them
  return (data) => {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    if (bytes.length < 6 || (bytes[0] !== 141 && bytes[0] !== 142)) return false;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const probe = bytes[1];
    const index = bytes[2];
    if (bytes[0] === 141) {
      if (bytes.length < 16) return true;
      const at = now_us();
      // Send times are the host's clock, arrivals the page's: only the change of their
      // difference over the step means anything, a queue filling on the way.
      const offset = (at - view.getUint32(8, true)) | 0;
      if (!step || step.probe !== probe || step.index !== index) {
        step = { probe, index, received: 0, bytes: 0, first: at, last: at, low: offset, offset };
      }
      step.received += 1;
      step.bytes += bytes.length;
      step.last = at;
      step.low = ((offset - step.low) | 0) < 0 ? offset : step.low;
      step.offset = offset;
      return true;
    }
    const mine = step && step.probe === probe && step.index === index;
    const report = new Uint8Array(20);
    const out = new DataView(report.buffer);
    report[0] = 26;
    report[1] = probe;
    report[2] = index;
    if (mine) {
      out.setUint16(4, Math.min(step.received, 0xffff), true);
      out.setUint32(8, Math.max(0, Math.min(step.last - step.first, 0xffffffff)), true);
      out.setUint32(12, Math.min(step.bytes, 0xffffffff), true);
      out.setInt32(16, (step.offset - step.low) | 0, true);
      step = null;
    }
    send_report(report);
    return true;
  };
}
