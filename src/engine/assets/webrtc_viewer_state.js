// What the page knows from its address, the guest routes it calls, the input messages it sends
// the host on the stream, and its answer to the host's path probe. No DOM here.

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

// The stream's input: the messages the host's input channel reads (byte 0 the type, integers
// little-endian), which of them the guest's rights let through, and the data channel each
// goes on. The host drops input the guest has no right to as well; the page simply does not
// send it.

const text = new TextEncoder();

// A key by its KeyboardEvent code ("KeyA", "ShiftLeft"): nothing for a code the host could
// not carry (empty, too long, not plain ASCII).
export function key_message(code, down) {
  if (typeof code !== 'string' || !/^[\x21-\x7e]{1,24}$/.test(code)) return null;
  const name = text.encode(code);
  const out = new Uint8Array(3 + name.length);
  out.set([1, down ? 1 : 0, name.length]);
  out.set(name, 3);
  return out;
}

// The pointer at (x, y) of a picture of width × height pixels.
export function pointer_message(x, y, width, height) {
  const out = new Uint8Array(9);
  const view = new DataView(out.buffer);
  out[0] = 3;
  view.setUint16(1, x, true);
  view.setUint16(3, y, true);
  view.setInt16(5, width, true);
  view.setInt16(7, height, true);
  return out;
}

// Mouse buttons as the browser numbers them (0 left, 1 middle, 2 right, 3 back, 4 forward)
// and as the host does (1 to 5); nothing for others.
export function button_message(browser_button, down) {
  const host = [1, 2, 3, 4, 5][browser_button];
  return host ? Uint8Array.of(4, down ? 1 : 0, host) : null;
}

// One wheel turn in the host's units (120 a notch; vertical up and horizontal right are
// positive). A wheel event's delta in pixels, lines or pages becomes that; nothing for none.
export function wheel_messages(delta_x, delta_y, delta_mode) {
  const per = [1.2, 40, 120][delta_mode] ?? 1.2;
  const amount = (delta) => Math.max(-32768, Math.min(32767, Math.round(delta * per)));
  const out = [];
  const vertical = amount(-delta_y);
  const horizontal = amount(delta_x);
  const message = (type, value) => {
    const m = new Uint8Array(3);
    m[0] = type;
    new DataView(m.buffer).setInt16(1, value, true);
    return m;
  };
  if (vertical) out.push(message(5, vertical));
  if (horizontal) out.push(message(6, horizontal));
  return out;
}

// What the page can do besides plain input, one bit each; modules that draw or read more
// declare theirs before the stream starts.
export function capabilities_message(bits) {
  const out = new Uint8Array(8);
  out[0] = 22;
  out[1] = 1;
  new DataView(out.buffer).setUint32(4, bits >>> 0, true);
  return out;
}

export const visibility_message = (visible) => Uint8Array.of(12, visible ? 1 : 0);

// The size in device pixels of the element that shows the picture, so the host encodes no
// more than it shows; nothing for an element not laid out.
export function viewport_message(css_width, css_height, pixel_ratio = 1) {
  const side = (v) => Math.min(65535, Math.round(v * (pixel_ratio > 0 ? pixel_ratio : 1)));
  const width = side(css_width);
  const height = side(css_height);
  if (!(width >= 1 && height >= 1)) return null;
  const out = new Uint8Array(5);
  const view = new DataView(out.buffer);
  out[0] = 11;
  view.setUint16(1, width, true);
  view.setUint16(3, height, true);
  return out;
}

// The point of the picture under the client point (x, y) of an element at `box` (a
// DOMRect) that shows a frame of frame_width × frame_height scaled to fit, with bars
// where the shapes differ. A point on a bar lands on the nearest edge; nothing without a
// frame or a box.
export function picture_point(x, y, box, frame_width, frame_height) {
  if (!(frame_width > 0 && frame_height > 0 && box && box.width > 0 && box.height > 0)) return null;
  const scale = Math.min(box.width / frame_width, box.height / frame_height);
  const left = box.left + (box.width - frame_width * scale) / 2;
  const top = box.top + (box.height - frame_height * scale) / 2;
  const clamp = (v, size) => Math.max(0, Math.min(size - 1, Math.floor(v)));
  return {
    x: clamp((x - left) / scale, frame_width),
    y: clamp((y - top) / scale, frame_height),
  };
}

// The guest's rights, from the "permissions" of its status document, per kind of input.
export function input_rights(permissions) {
  const p = permissions || {};
  return {
    keyboard: p.keyboard === true || p.keyboard_as_controller === true,
    mouse: p.mouse === true,
    gamepad: p.gamepad === true,
  };
}

// The page's two input channels on its peer connection, made before the offer: one ordered
// and reliable for everything whose loss would leave something stuck, and one that never
// resends for pointer moves, where only the newest counts.
export function open_input_channels(pc) {
  return {
    reliable: pc.createDataChannel('input-reliable', { ordered: true }),
    fast: pc.createDataChannel('input-fast', { ordered: false, maxRetransmits: 0 }),
  };
}

// Sends input on the channels while the rights allow it. kind: 'keyboard', 'mouse',
// 'gamepad', or 'control' for messages about the page itself.
export function make_input_sender() {
  let rights = input_rights(null);
  let channels = { reliable: null, fast: null };
  const is_open = (channel) => channel && channel.readyState === 'open';
  return {
    set_rights(permissions) { rights = input_rights(permissions); },
    allowed(kind) { return kind === 'control' || rights[kind] === true; },
    attach(both) { channels = both; },
    // Sent or not; fast messages go on the reliable channel while the fast one is not open.
    send(kind, message, fast = false) {
      if (!message || !this.allowed(kind)) return false;
      const channel = fast && is_open(channels.fast) ? channels.fast : channels.reliable;
      if (!is_open(channel)) return false;
      try {
        channel.send(message);
        return true;
      } catch {
        return false; // a channel closing under us
      }
    },
  };
}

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
