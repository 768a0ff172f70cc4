// Rewind: the host's recent moments. The host's state message (family 0x8F, kind 1) says what
// it keeps and whether this guest may go back; the page asks for it and switches between live
// and the past with its own messages (family 25). Little-endian; no DOM here.

// The host's capability bit of a rewind recorder.
export const rewind_capability = 0x100;

const page_family = 25;
const engine_family = 0x8f;
const state_min_size = 66;
const position_kind = 1;
const state_request_kind = 5;

export const mode = { live: 0, playing: 1, paused: 2 };

export const state_flag = { recording: 0x01, may_rewind: 0x02 };

// Why the host records nothing, by its reason number.
const reason_text = [
  '',
  'Rewind is off on this host.',
  'Rewind is paused for a private app.',
  "Rewind isn't available right now.",
  'Rewind is paused while the encoder is busy.',
  'Rewind is paused to save memory.',
  'Rewind starts over for the new picture.',
];

const read_u64 = (v, at) => v.getUint32(at, true) + v.getUint32(at + 4, true) * 2 ** 32;

// One state message (family byte first), else null.
export function read_state(bytes) {
  if (bytes.length < state_min_size || bytes[0] !== engine_family || bytes[1] === 0 ||
      bytes[2] !== 1) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    flags: bytes[3],
    reason: bytes[4],
    epoch: v.getUint32(6, true),
    range_start_us: read_u64(v, 10),
    range_end_us: read_u64(v, 18),
    floor_us: read_u64(v, 26),
  };
}

export const state_request_message = () => Uint8Array.of(page_family, 1, state_request_kind);

// Live (mode 0), or playing or paused at position_us of the recording of `epoch`; speed in
// percent (the host keeps it within 25..200).
export function position_message(to_mode, epoch, position_us = 0, speed = 100, tag = 0) {
  const out = new Uint8Array(22);
  const v = new DataView(out.buffer);
  out.set([page_family, 1, position_kind, to_mode]);
  v.setUint16(4, speed, true);
  v.setUint32(6, epoch >>> 0, true);
  const at = Math.max(0, Math.floor(position_us));
  v.setUint32(10, at % 2 ** 32, true);
  v.setUint32(14, Math.floor(at / 2 ** 32), true);
  v.setUint32(18, tag >>> 0, true);
  return out;
}

// The page's side: send(bytes) goes to the host. message() answers whether the bytes were a
// rewind state; view() tells what to show.
export function make_rewind_model(send) {
  let state = null;
  let current = mode.live;
  let position = null; // where the last step back went: { epoch, at_us }
  // The earliest moment this guest may see: the host's floor keeps out what came before it joined.
  const earliest = () => Math.max(state.range_start_us, state.floor_us);
  const both = state_flag.recording | state_flag.may_rewind;
  const may_rewind = () => state !== null && state.reason === 0 &&
    (state.flags & both) === both && state.range_end_us > earliest();
  return {
    ask() { send(state_request_message()); },
    message(bytes) {
      const next = read_state(bytes);
      if (!next) return bytes.length > 0 && bytes[0] === engine_family;
      // A new recording makes a place in the old one meaningless: back to live.
      if (state && next.epoch !== state.epoch) current = mode.live;
      state = next;
      if (!may_rewind()) current = mode.live;
      return true;
    },
    // Goes back `seconds` from the newest moment, not before the earliest one allowed.
    back(seconds) {
      if (!may_rewind()) return false;
      const at = Math.max(earliest(), state.range_end_us - seconds * 1e6);
      current = mode.playing;
      position = { epoch: state.epoch, at_us: at };
      send(position_message(mode.playing, state.epoch, at));
      return true;
    },
    live() {
      if (current === mode.live) return false;
      current = mode.live;
      send(position_message(mode.live, state ? state.epoch : 0));
      return true;
    },
    get position() { return current === mode.live ? null : position; },
    get epoch() { return state ? state.epoch : null; },
    view() {
      if (!state) return { shown: false };
      const rewinding = current !== mode.live;
      let text;
      if (state.reason !== 0 || (state.flags & state_flag.recording) === 0) {
        text = reason_text[state.reason] || "Rewind isn't recording.";
      } else if ((state.flags & state_flag.may_rewind) === 0) {
        text = "The host doesn't let you rewind.";
      } else if (rewinding) {
        text = 'Rewinding';
      } else {
        const seconds = Math.floor(Math.max(0, state.range_end_us - earliest()) / 1e6);
        text = `Live · ${seconds} s to rewind`;
      }
      return { shown: true, text, rewinding, may_rewind: may_rewind() };
    },
  };
}

const fetch_kind = 4;

// Asks for `count` fragments of the recording of `epoch` from time_us on; rendition 0 main,
// 1 small, 2 the host's choice.
export function fetch_message(epoch, time_us, count = 4, rendition = 0, flags = 0) {
  const out = new Uint8Array(18);
  const v = new DataView(out.buffer);
  out.set([page_family, 1, fetch_kind]);
  v.setUint32(3, epoch >>> 0, true);
  const at = Math.max(0, Math.floor(time_us));
  v.setUint32(7, at % 2 ** 32, true);
  v.setUint32(11, Math.floor(at / 2 ** 32), true);
  out[15] = count;
  out[16] = rendition;
  out[17] = flags;
  return out;
}

// The codecs of an MP4 initialisation segment as Media Source Extensions name them: the
// picture's from its sample entry (with its profile and level for H.264) and the sound's; null
// when it holds no picture the page knows.
export function init_codecs(bytes) {
  const find = (name, from = 0) => {
    const code = [...name].map((c) => c.charCodeAt(0));
    for (let i = Math.max(4, from); i + 4 <= bytes.length; ++i) {
      if (bytes[i] === code[0] && bytes[i + 1] === code[1] && bytes[i + 2] === code[2] &&
          bytes[i + 3] === code[3]) return i;
    }
    return -1;
  };
  const hex = (b) => b.toString(16).padStart(2, '0');
  const codecs = [];
  const avcc = find('avcC');
  if (avcc >= 0 && avcc + 8 <= bytes.length) {
    codecs.push(`avc1.${hex(bytes[avcc + 5])}${hex(bytes[avcc + 6])}${hex(bytes[avcc + 7])}`);
  } else if (find('hvcC') >= 0) {
    codecs.push('hvc1.1.6.L93.B0');
  } else {
    return null;
  }
  if (find('mp4a') >= 0) codecs.push('mp4a.40.2');
  else if (find('Opus') >= 0) codecs.push('opus');
  return codecs;
}

// A hole this short between two chunks of the recording is stepped over.
export const hole_seconds = 0.5;
// Within this of a range's end the element has reached it.
const range_end_seconds = 0.05;

// Where playback at t goes on over a hole in what is buffered (ranges: [start, end] in order),
// else null: from inside a hole to the range after it, or from the end of a range to the next.
// The browser stops short of a range's end before a hole, holding back its last frame or two
// (playing up to it, or seeking into them): `stalled`, stopped for want of data, in the last
// moments of a range is at its end.
export function hole_step(ranges, t, stalled) {
  for (let i = 0; i < ranges.length; ++i) {
    const [start, end] = ranges[i];
    if (start > t) return start - t < hole_seconds ? start : null;
    if (t < end) {
      const at_end = end - t < range_end_seconds || (stalled && end - t < hole_seconds);
      const next = ranges[i + 1];
      return at_end && next && next[0] - end < hole_seconds ? next[0] : null;
    }
  }
  return null;
}
