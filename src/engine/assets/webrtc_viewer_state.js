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
// on it. Error answers are plain text meant for the user. The guest routes go without the
// browser's cookies; the owner's go with those of the page's own origin (`same_origin`), as
// the cloud's owner path knows the owner by its session there.
export async function call(method, path, { token = '', body, keepalive = false, same_origin = false } = {}) {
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
      credentials: same_origin ? 'same-origin' : 'omit',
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

// The host keeps this much of a guest's name, in bytes of UTF-8.
export const name_bytes = 32;

const utf8_length = (text) => {
  let bytes = 0;
  for (const c of text) {
    const point = c.codePointAt(0);
    // A lone surrogate goes as U+FFFD, three bytes.
    bytes += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  }
  return bytes;
};

// The longest start of the text, cut between characters, whose UTF-8 fits in `bytes`.
function cut_to(text, bytes) {
  let end = 0;
  let used = 0;
  for (const c of text) {
    used += utf8_length(c);
    if (used > bytes) break;
    end += c.length;
  }
  return text.slice(0, end);
}

// The name field's text after an edit, kept to what the host keeps of a name, so that the
// name the guest sees is the name the host shows: what came in before the caret is cut to
// what fits beside the text after it, as a field's length limit cuts a paste. Returns the
// text and where the caret goes.
export function fit_name(value, caret = value.length) {
  if (utf8_length(value) <= name_bytes) return { value, caret };
  const at = Math.max(0, Math.min(caret, value.length));
  const after = cut_to(value.slice(at), name_bytes);
  const before = cut_to(value.slice(0, at), name_bytes - utf8_length(after));
  return { value: before + after, caret: before.length };
}

export const get_invite = (token) => call('GET', 'guest/invite', { token });
export const join = (token, name) => call('POST', 'guest/join', { token, body: { name } });
export const get_status = (guest_id) => call('GET', `guest/${guest_id}`);
export const ask_draw = (guest_id) => call('POST', `guest/${guest_id}/request`, { body: { coach: 'draw' } });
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

// ---- When the frames the page shows were captured on the host.

const clock_ping_type = 31;
const clock_pong_type = 0x94;
const rtp_ticks_per_ms = 90;
const rtp_wrap = 2 ** 32;

// A clock ping with its id; the host answers with a clock pong of its clock's times.
export function clock_ping_message(id) {
  const out = new Uint8Array(8);
  out[0] = clock_ping_type;
  out[1] = 1;
  new DataView(out.buffer).setUint32(4, id >>> 0, true);
  return out;
}

// The picture's timing on the host's clock: the page's offset to it from the clock pong with
// the shortest round trip, and the pong's anchor, the host time of the video's RTP time 0, so
// that the RTP time of a frame the page shows gives the host time it was captured at.
// `now_ms` is the page's clock (performance.now()). ping() gives the next ping to send;
// pong(bytes) takes a host message, true for a clock pong; shown(metadata) counts a frame as
// requestVideoFrameCallback describes it once the clock is known; figures() gives the totals:
// frames timed, their capture to presentation and, where the browser says when the frame's
// last packet came, capture to that arrival, in ms summed over the frames (recent_means makes
// means of them); and the round trip of the answer the offset comes from (the offset is off
// by at most half of it).
export function picture_timing(now_ms = () => performance.now()) {
  const sent = new Map(); // ping id: the page's time it went
  let next_id = 1;
  let best_trip = Infinity;
  let offset_ms = null; // host clock minus page clock
  let anchor_ms = null;
  const totals = { timed_frames: 0, capture_to_present_ms_total: 0, received_frames: 0,
                   capture_to_receive_ms_total: 0 };
  const host_ms = (page_ms) => page_ms + offset_ms;
  // The RTP time wraps every 13 hours: the capture is the one nearest before `at_ms`.
  const capture_ms = (rtp, at_ms) => {
    const since = (at_ms - anchor_ms) * rtp_ticks_per_ms;
    const wraps = Math.round((since - rtp) / rtp_wrap);
    return anchor_ms + (rtp + wraps * rtp_wrap) / rtp_ticks_per_ms;
  };
  return {
    ping() {
      const id = next_id;
      next_id = (next_id + 1) >>> 0 || 1;
      sent.set(id, now_ms());
      // A ping that was lost is not waited for.
      if (sent.size > 32) sent.delete(sent.keys().next().value);
      return clock_ping_message(id);
    },
    pong(data) {
      const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
      if (bytes[0] !== clock_pong_type) return false;
      if (bytes.length < 32) return true;
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      const left = sent.get(view.getUint32(4, true));
      if (left === undefined) return true;
      sent.delete(view.getUint32(4, true));
      const back = now_ms();
      const received = Number(view.getBigUint64(8, true)) / 1000;
      const answered = Number(view.getBigUint64(16, true)) / 1000;
      const anchor = Number(view.getBigInt64(24, true)) / 1000;
      const trip = back - left - (answered - received);
      if (trip <= best_trip) {
        best_trip = trip;
        offset_ms = (received - left + (answered - back)) / 2;
      }
      // 0 until the host's media starts; the first frame may still move it.
      if (anchor !== 0) anchor_ms = anchor;
      return true;
    },
    shown(metadata) {
      const rtp = metadata?.rtpTimestamp;
      const presented = metadata?.presentationTime;
      if (offset_ms === null || anchor_ms === null || !Number.isFinite(rtp) ||
          !Number.isFinite(presented)) return;
      const at = host_ms(presented);
      const captured = capture_ms(rtp, at);
      totals.timed_frames += 1;
      totals.capture_to_present_ms_total += at - captured;
      if (Number.isFinite(metadata.receiveTime) && metadata.receiveTime > 0) {
        totals.received_frames += 1;
        totals.capture_to_receive_ms_total += host_ms(metadata.receiveTime) - captured;
      }
    },
    figures: () => ({ ...totals, clock_trip_ms: offset_ms === null ? null : best_trip }),
  };
}

// The means the page's figures give, each of a total ("<name>_total", summed since the stream
// began) over a count of frames.
const means = [
  ['capture_to_present_ms', 'timed_frames'],
  ['capture_to_receive_ms', 'received_frames'],
  ['jitter_buffer_ms', 'jitter_buffer_frames'],
];

// The figures as they are now rather than as they have been: each call takes the newest
// totals and gives them back with each mean beside them, of what its total and count gained
// in the last `window_ms` (since the start while the stream is younger), rounded to 0.01 ms;
// null while no frame was counted in that time.
export function recent_means(window_ms = 2000, now_ms = () => performance.now()) {
  const taken = [{ at: now_ms(), totals: {} }]; // oldest first; the first from before the window
  return (totals) => {
    const at = now_ms();
    taken.push({ at, totals });
    while (taken.length > 1 && taken[1].at <= at - window_ms) taken.shift();
    const then = taken[0].totals;
    const out = { ...totals };
    for (const [name, count] of means) {
      const frames = (totals[count] ?? 0) - (then[count] ?? 0);
      const sum = (totals[`${name}_total`] ?? 0) - (then[`${name}_total`] ?? 0);
      out[name] = frames > 0 ? Math.round((sum / frames) * 100) / 100 : null;
    }
    return out;
  };
}

// ---- The stream's own peer connection: the offer to /whep and what its answer means.

// The host's video codecs as its status names them, by the receiver's MIME type.
const codec_types = { h264: 'video/h264', hevc: 'video/h265', av1: 'video/av1' };

// H.264 the host can send: packetization-mode 1 and a Baseline, Main or High profile (a
// receiver without profile-level-id takes Constrained Baseline).
function usable_h264(fmtp) {
  const params = new Map((fmtp || '').split(';').map((piece) => {
    const at = piece.indexOf('=');
    return at < 0 ? [piece.trim().toLowerCase(), ''] :
      [piece.slice(0, at).trim().toLowerCase(), piece.slice(at + 1).trim()];
  }));
  if (params.get('packetization-mode') !== '1') return false;
  const profile = params.get('profile-level-id') ?? '42e01f';
  return /^(42|4d|64)[0-9a-f]{4}$/i.test(profile);
}

// Whether the browser can receive one of the host's video codecs over WebRTC, from
// RTCRtpReceiver.getCapabilities('video'). A browser that cannot say is taken at its offer:
// the host refuses one it cannot serve.
export function receives_host_video(capabilities, host_codecs) {
  if (!capabilities || !Array.isArray(capabilities.codecs)) return true;
  const host = Array.isArray(host_codecs) && host_codecs.length > 0 ? host_codecs : ['h264'];
  return capabilities.codecs.some((codec) => {
    const type = String(codec.mimeType || '').toLowerCase();
    if (type === codec_types.h264) return host.includes('h264') && usable_h264(codec.sdpFmtpLine);
    return host.some((name) => name !== 'h264' && codec_types[name] === type);
  });
}

// The ICE servers of the status document, as RTCPeerConnection takes them: entries without
// usable "urls" are left out.
export function ice_servers(status) {
  const list = Array.isArray(status?.ice_servers) ? status.ice_servers : [];
  return list.filter((s) => s && (typeof s.urls === 'string' ||
    (Array.isArray(s.urls) && s.urls.length > 0 && s.urls.every((u) => typeof u === 'string'))))
    .map((s) => {
      const out = { urls: s.urls };
      if (typeof s.username === 'string') out.username = s.username;
      if (typeof s.credential === 'string') out.credential = s.credential;
      return out;
    });
}

// What the page does with an answer of POST /whep:
//   'play'     201, the answer applies;
//   'fallback' the host cannot carry this browser's offer over WebRTC (a codec or transport
//              refusal, or no WHEP at all): the page plays over its socket instead;
//   'refused'  the guest's own standing (token, admission, too many attempts): another path
//              would be refused the same way;
//   'retry'    the host is busy, not hosting or not reachable now: the page tries again later.
export function whep_outcome(status) {
  if (status === 201) return 'play';
  if ([400, 404, 405, 406, 413, 415, 500, 501].includes(status)) return 'fallback';
  if ([401, 403, 429].includes(status)) return 'refused';
  return 'retry';
}

// The sentence for a refusal of the host: its own text, except for the capture's state, which
// comes as a code.
export function refusal_text(status, message) {
  if (typeof message === 'string' && message.startsWith('host_unavailable:')) {
    return "The host can't show its screen right now.";
  }
  if (status === 0) return "Lost the host's connection — trying again…";
  return message || `The host answered ${status}.`;
}

// Posts the offer to /whep (relative, beside the page) with the guest's token and id. The
// answer's resource is resolved against /whep, as its relative Location ("whep/<id>") means.
export async function post_whep(sdp, token, guest_id, page_href) {
  const headers = { 'Content-Type': 'application/sdp' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (guest_id) headers['X-Guest-Id'] = guest_id;
  let response;
  try {
    response = await fetch('whep', { method: 'POST', headers, body: sdp, cache: 'no-store',
                                     credentials: 'omit' });
  } catch {
    return { status: 0, answer: '', resource: '', message: '' };
  }
  const text = await response.text().catch(() => '');
  if (response.status !== 201) {
    return { status: response.status, answer: '', resource: '', message: text };
  }
  return { status: 201, answer: text, message: '',
           resource: whep_resource(response.headers.get('Location'), page_href) };
}

export function whep_resource(location, page_href) {
  if (!location || !page_href) return '';
  try {
    return new URL(location, new URL('whep', page_href)).href;
  } catch {
    return '';
  }
}

// Ends the session's resource; kept alive past the page's own end.
export function delete_whep(resource) {
  if (!resource) return Promise.resolve(0);
  return fetch(resource, { method: 'DELETE', cache: 'no-store', credentials: 'omit', keepalive: true })
    .then((r) => r.status, () => 0);
}

// The pointer moved by (dx, dy) pixels while the page holds it locked, for games that read
// relative motion; larger moves are cut to the message's range.
export function motion_message(dx, dy) {
  const out = new Uint8Array(5);
  const view = new DataView(out.buffer);
  const cut = (v) => Math.max(-32768, Math.min(32767, Math.round(Number.isFinite(v) ? v : 0)));
  out[0] = 2;
  view.setInt16(1, cut(dx), true);
  view.setInt16(3, cut(dy), true);
  return out;
}

const samples_per_frame = 960; // 20 ms at 48 kHz

// The page's figures from the peer connection's statistics (a report as getStats gives it,
// iterable over its entries): decoded video frames, the audio it decoded from the host's
// packets counted in 20 ms frames, as the socket's decoder counts them, and the time the
// video's frames spent in the browser's jitter buffer (ms summed over the frames it let go,
// for recent_means).
export function peer_figures(report) {
  let frames = 0;
  let samples = 0;
  let buffered_ms = 0;
  let buffered = 0;
  const each = (s) => {
    if (!s || s.type !== 'inbound-rtp') return;
    if (s.kind === 'video') {
      frames += s.framesDecoded || 0;
      buffered_ms += (s.jitterBufferDelay || 0) * 1000;
      buffered += s.jitterBufferEmittedCount || 0;
    }
    // Samples the decoder made up for lost packets are no sound of the host's.
    if (s.kind === 'audio') samples += (s.totalSamplesReceived || 0) - (s.concealedSamples || 0);
  };
  if (report && typeof report.forEach === 'function') report.forEach(each);
  return { frames_decoded: frames, audio_frames: Math.floor(samples / samples_per_frame),
           jitter_buffer_ms_total: buffered_ms, jitter_buffer_frames: buffered };
}

// How long the offer waits for a reflexive candidate once it has its first candidate. A STUN
// server that answers does so within a round trip of the page's network, which the page knows
// from its own calls to the host (`round_trip_ms`, the quickest of them; below 0 before any):
// a few of those, at least 100 ms and at most half a second. Waiting longer only keeps a
// page whose STUN servers never answer from its host, whose own gathering then takes 1.5 s.
export const reflexive_wait_max_ms = 500;
export function reflexive_wait_ms(round_trip_ms) {
  if (!(round_trip_ms >= 0)) return reflexive_wait_max_ms;
  return Math.min(reflexive_wait_max_ms, Math.max(100, 4 * round_trip_ms));
}

// Resolves once the peer connection has gathered its candidates: the host takes no trickled
// candidates, so the offer carries them all. A STUN server that does not answer (a network
// without a way out) would hold the offer back for long: a reflexive or relayed candidate
// ends the wait soon after it, the first candidate of any kind ends it `settle_ms` later, and
// `ms` ends it in any case.
function gathered(pc, ms, settle_ms) {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') {
      resolve();
      return;
    }
    let settle = 0;
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      clearTimeout(settle);
      pc.removeEventListener('icegatheringstatechange', check);
      pc.removeEventListener('icecandidate', candidate);
      resolve();
    }
    function check() { if (pc.iceGatheringState === 'complete') done(); }
    function candidate(event) {
      const text = event.candidate?.candidate || '';
      if (!text) return; // the end of candidates: the state says complete
      if (/ typ (srflx|relay)/.test(text)) {
        clearTimeout(settle);
        settle = setTimeout(done, 100);
      } else if (!settle) {
        settle = setTimeout(done, settle_ms);
      }
    }
    pc.addEventListener('icegatheringstatechange', check);
    pc.addEventListener('icecandidate', candidate);
  });
}

// How long a connection may stay disconnected before it counts as lost, and how long an
// answered one may take to come up (the host gives up on it after as long).
const disconnected_ms = 4000;
const connect_wait_ms = 15000;

// The stream over the page's own peer connection. `open_channels(pc)` makes the input
// channels before the offer and returns the function that stops them; `send_audio` makes the
// audio section send-receive, for a microphone the host accepts from this guest;
// `make_peer(config)` makes the RTCPeerConnection. on_state(state, detail) hears:
//   'answered' {stream}   the answer applies; stream holds the received tracks;
//   'open'                the connection is up (again);
//   'disconnected'        it stopped hearing the host, and may come back by itself;
//   'lost' {was_open}     a connection that was up, or on its way, went away (was_open
//                         false: it never came up, as where nothing but TCP gets through);
//   'refused' {status, message, outcome}  the host said no (see whep_outcome), or its answer
//              did not apply (outcome 'fallback').
// Returns { stop, figures, audio_sender }: stop() ends the session and its resource,
// figures() gives the statistics' counts, audio_sender() the audio section's sender.
// `reflexive_ms` is how long the offer waits for a reflexive candidate (reflexive_wait_ms).
export function play_over_peer({ token, guest_id, ice, send_audio = false, open_channels,
                                 on_state = () => {}, page_href, make_peer,
                                 gather_ms = 3000, reflexive_ms = reflexive_wait_max_ms,
                                 connect_ms = connect_wait_ms }) {
  let pc = null;
  let resource = '';
  let stopped = false;
  let stop_input = () => {};
  let audio = null;
  let lost_timer = 0;
  let connect_timer = 0;
  let was_lost = false;
  let was_open = false;
  // Once lost, the session has nothing more to say: the page makes a new one.
  const tell = (state, detail = {}) => { if (!stopped && !was_lost) on_state(state, detail); };
  const lose = () => {
    if (was_lost || stopped) return;
    tell('lost', { was_open });
    was_lost = true;
  };
  const watch = () => {
    const state = pc.connectionState;
    clearTimeout(lost_timer);
    if (state === 'connected') {
      was_open = true;
      clearTimeout(connect_timer);
      tell('open');
    } else if (state === 'failed' || state === 'closed') {
      lose();
    } else if (state === 'disconnected') {
      tell('disconnected');
      lost_timer = setTimeout(() => { if (pc.connectionState !== 'connected') lose(); },
                              disconnected_ms);
    }
  };
  const end = () => {
    clearTimeout(lost_timer);
    clearTimeout(connect_timer);
    stop_input();
    stop_input = () => {};
    if (pc) {
      try { pc.close(); } catch { /* closed already */ }
    }
  };
  const run = async () => {
    pc = make_peer({ iceServers: ice || [] });
    stop_input = open_channels(pc) || (() => {});
    pc.addTransceiver('video', { direction: 'recvonly' });
    audio = pc.addTransceiver('audio', { direction: send_audio ? 'sendrecv' : 'recvonly' });
    pc.addEventListener('connectionstatechange', watch);
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc, gather_ms, reflexive_ms);
    if (stopped) return;
    const posted = await post_whep(pc.localDescription.sdp, token, guest_id, page_href);
    if (stopped) {
      delete_whep(posted.resource);
      return;
    }
    if (posted.status !== 201) {
      end();
      tell('refused', { status: posted.status, message: posted.message,
                        outcome: whep_outcome(posted.status) });
      return;
    }
    resource = posted.resource;
    try {
      await pc.setRemoteDescription({ type: 'answer', sdp: posted.answer });
    } catch (error) {
      end();
      delete_whep(resource);
      resource = '';
      tell('refused', { status: 201, message: String(error?.message || error),
                        outcome: 'fallback' });
      return;
    }
    const tracks = pc.getReceivers().map((r) => r.track).filter(Boolean);
    tell('answered', { stream: new MediaStream(tracks) });
    connect_timer = setTimeout(() => { if (!was_open) lose(); }, connect_ms);
    watch();
  };
  run().catch((error) => {
    // The browser's own peer connection failed before the host saw an offer.
    end();
    tell('refused', { status: 0, message: String(error?.message || error), outcome: 'fallback' });
  });
  return {
    stop() {
      if (stopped) return Promise.resolve(0);
      stopped = true;
      end();
      return delete_whep(resource);
    },
    async figures() {
      if (!pc || stopped) return null;
      try {
        return peer_figures(await pc.getStats());
      } catch {
        return null;
      }
    },
    audio_sender: () => (audio && send_audio ? audio.sender : null),
  };
}

// The part of the host's picture the page shows, as fractions of it (0..65535 each way), with
// a number that grows with each change, so that the host keeps only the newest.
export function view_region_message(seq, x, y, width, height) {
  const fraction = (v) => Math.round(Math.max(0, Math.min(1, Number.isFinite(v) ? v : 0)) * 65535);
  const out = new Uint8Array(13);
  const view = new DataView(out.buffer);
  out[0] = 10;
  view.setUint32(1, seq >>> 0, true);
  view.setUint16(5, fraction(x), true);
  view.setUint16(7, fraction(y), true);
  view.setUint16(9, fraction(width), true);
  view.setUint16(11, fraction(height), true);
  return out;
}

// The stream's preferences: the quality goal ('' the host's own, 'performance', 'balanced',
// 'quality') and data saver; no caps of the page's own.
export const stream_goals = ['', 'performance', 'balanced', 'quality'];
export function stream_prefs_message({ goal = '', data_saver = false } = {}) {
  const wire_goal = Math.max(0, stream_goals.indexOf(goal));
  const out = new Uint8Array(10);
  out[0] = 13;
  out[1] = (data_saver ? 1 : 0) | (wire_goal << 2);
  return out;
}

// The page's own zoom of the picture: a scale of 1 (all of it) to 4 and the visible part of the
// element, as fractions of it. zoom(factor, fx, fy) keeps the element's point (fx, fy) where it
// is; pan(dx, dy) moves by fractions of the element; region(picture) gives the visible part of
// the picture, which sits at `picture` (left, top, width, height in fractions of the element).
export const zoom_max = 4;
export function make_zoom() {
  let scale = 1;
  let x = 0;
  let y = 0;
  const clamp = () => {
    const side = 1 / scale;
    x = Math.max(0, Math.min(1 - side, x));
    y = Math.max(0, Math.min(1 - side, y));
  };
  return {
    get scale() { return scale; },
    get view() { return { x, y, width: 1 / scale, height: 1 / scale }; },
    zoom(factor, fx = 0.5, fy = 0.5) {
      if (!(factor > 0)) return false;
      const next = Math.max(1, Math.min(zoom_max, scale * factor));
      if (next === scale) return false;
      // The element's point under (fx, fy) before and after is the same.
      const px = x + fx / scale;
      const py = y + fy / scale;
      scale = next;
      x = px - fx / scale;
      y = py - fy / scale;
      clamp();
      return true;
    },
    pan(dx, dy) {
      const before = [x, y];
      x -= dx / scale;
      y -= dy / scale;
      clamp();
      return before[0] !== x || before[1] !== y;
    },
    reset() {
      const changed = scale !== 1;
      scale = 1;
      x = 0;
      y = 0;
      return changed;
    },
    region(picture = { left: 0, top: 0, width: 1, height: 1 }) {
      const side = 1 / scale;
      const across = (from, size, at, length) => {
        const a = Math.max(0, Math.min(1, (from - at) / length));
        const b = Math.max(0, Math.min(1, (from + size - at) / length));
        return [a, Math.max(b - a, 0)];
      };
      if (!(picture.width > 0 && picture.height > 0)) return null;
      const [rx, rw] = across(x, side, picture.left, picture.width);
      const [ry, rh] = across(y, side, picture.top, picture.height);
      return { x: rx, y: ry, width: rw, height: rh };
    },
  };
}

// The host's answer to the view region (0x81): the part of its picture (fractions of it) its
// frames now show, and the whole picture's size in pixels. Nothing for another message or
// one too short.
export const view_applied_type = 0x81;
export function parse_view_applied(bytes) {
  if (!(bytes instanceof Uint8Array) || bytes.length < 17 || bytes[0] !== view_applied_type) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fraction = (at) => v.getUint16(at, true) / 65535;
  const applied = {
    seq: v.getUint32(1, true), x: fraction(5), y: fraction(7), width: fraction(9), height: fraction(11),
    source_width: v.getUint16(13, true), source_height: v.getUint16(15, true),
  };
  return applied.width > 0 && applied.height > 0 ? applied : null;
}

// Where the element shows a picture of `size` pixels, aspect kept and centred, in its pixels.
const fitted = (element, size) => {
  const k = Math.min(element.width / size.width, element.height / size.height);
  return { left: (element.width - size.width * k) / 2, top: (element.height - size.height * k) / 2,
           width: size.width * k, height: size.height * k };
};

// How the page places its element's content for the zoom's view (make_zoom's scale and view),
// as a CSS matrix from the element's top-left corner: a point (x, y) of the element as laid
// out shows at (a·x + e, d·y + f), in its pixels. `whole` is the host's whole picture, `frame`
// the frames' size, `applied` the part of the whole picture the frames show (the host crops
// them to the view region the page sent); the same part of the whole picture shows in the same
// place whether the host crops or not. Nothing while a size is unknown.
export function zoom_matrix(scale, view, element, whole, frame = whole, applied = null) {
  const known = (s) => s && s.width > 0 && s.height > 0;
  if (!(scale > 0) || !known(element) || !known(whole) || !known(frame)) return null;
  const shown = fitted(element, whole);
  const part = applied && known(applied) ? applied : { x: 0, y: 0, width: 1, height: 1 };
  const cropped = fitted(element, frame);
  const axis = (left, width, at, length, c_left, c_width, from, size) => {
    // The whole picture's point p: wanted at scale · (left + p · width − at · length); as laid
    // out at c_left + (p − from) / size · c_width.
    const a = scale * width * size / c_width;
    return [a, scale * (left - at * length) - a * (c_left - from * c_width / size)];
  };
  const [a, e] = axis(shown.left, shown.width, view.x, element.width, cropped.left, cropped.width,
                      part.x, part.width);
  const [d, f] = axis(shown.top, shown.height, view.y, element.height, cropped.top, cropped.height,
                      part.y, part.height);
  return { a, d, e, f };
}
