// Clips of the host's recent moments: the page asks for one (the rewind's page message kind 2),
// follows its status (the host's message family 0x8F, kind 2), and gathers the clip's file,
// which the host sends in media pieces of kind 3 on the rewind's channel, so that the page can
// save it once it came whole. Little-endian; no DOM here.

const page_family = 25;
const engine_family = 0x8f;
const clip_request_kind = 2;
const clip_cancel_kind = 3;
const clip_status_kind = 2;
const clip_status_size = 42;
const state_kind = 1;
const state_min_size = 66;
export const piece_head = 36;
const piece_format = 2;
export const piece_kind = { init: 1, fragment: 2, clip: 3 };
const flag_may_clip = 0x04;
const flag_needs_approval = 0x08;

export const clip_status = {
  asking: 0, allowed: 1, ready: 2, denied: 3, expired: 4, cancelled: 5, failed: 6,
  not_allowed: 7, cleared: 8,
};

const read_u64 = (v, at) => v.getUint32(at, true) + v.getUint32(at + 4, true) * 2 ** 32;
const view_of = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const write_u64 = (v, at, value) => {
  const n = Math.max(0, Math.floor(value));
  v.setUint32(at, n % 2 ** 32, true);
  v.setUint32(at + 4, Math.floor(n / 2 ** 32), true);
};

export function clip_request_message(tag, epoch, start_us, end_us) {
  const out = new Uint8Array(26);
  const v = view_of(out);
  out.set([page_family, 1, clip_request_kind, 0]);
  v.setUint16(4, tag & 0xffff, true);
  v.setUint32(6, epoch >>> 0, true);
  write_u64(v, 10, start_us);
  write_u64(v, 18, end_us);
  return out;
}

export function clip_cancel_message(tag) {
  const out = Uint8Array.of(page_family, 1, clip_cancel_kind, 0, 0);
  view_of(out).setUint16(3, tag & 0xffff, true);
  return out;
}

// What the host's state says of clips: whether this guest may ask, whether the host decides
// first, how long a clip may be, and the recording's epoch and newest moment. Null for other bytes.
export function read_clip_state(bytes) {
  if (bytes.length < state_min_size || bytes[0] !== engine_family || bytes[1] === 0 ||
      bytes[2] !== state_kind) return null;
  const v = view_of(bytes);
  return {
    may_clip: (bytes[3] & flag_may_clip) !== 0,
    needs_approval: (bytes[3] & flag_needs_approval) !== 0,
    clip_max_seconds: bytes[5],
    epoch: v.getUint32(6, true),
    range_start_us: read_u64(v, 10),
    range_end_us: read_u64(v, 18),
  };
}

// The status's clip id (its 16 bytes as the host's 32 hexadecimal digits), when it has one.
export function read_clip_status(bytes) {
  if (bytes.length < clip_status_size || bytes[0] !== engine_family || bytes[1] === 0 ||
      bytes[2] !== clip_status_kind) return null;
  const v = view_of(bytes);
  const raw = bytes.subarray(18, 34);
  const id = raw.some((b) => b !== 0) ? [...raw].map((b) => b.toString(16).padStart(2, '0')).join('') : '';
  return { status: bytes[3], tag: v.getUint16(4, true), bytes: v.getUint32(6, true),
           duration_ms: v.getUint32(10, true), id };
}

// Whether the bytes are a whole MP4 file of the size the host announced: it opens with its
// file type box.
export function whole_mp4(bytes, size) {
  return bytes.length === size && bytes.length >= 8 &&
    String.fromCharCode(bytes[4], bytes[5], bytes[6], bytes[7]) === 'ftyp';
}

// One media piece's header, else null.
export function read_piece(bytes) {
  if (bytes.length < piece_head || bytes[1] !== piece_format ||
      bytes[0] < piece_kind.init || bytes[0] > piece_kind.clip) return null;
  const v = view_of(bytes);
  const index = v.getUint16(2, true);
  const count = v.getUint16(4, true);
  if (count === 0 || index >= count) return null;
  return {
    kind: bytes[0], index, count, seq: v.getUint32(8, true), epoch: v.getUint32(12, true),
    time_us: read_u64(v, 16), span_us: v.getUint32(24, true), rendition: bytes[28],
    flags: bytes[29], size_generation: v.getUint32(32, true), data: bytes.subarray(piece_head),
  };
}

// Gathers the pieces of one payload after the other (the host sends them in order). add(piece)
// gives the whole payload once its last piece came, else null; a piece out of turn starts over.
export function make_assembler() {
  let parts = [];
  let expect = null; // { kind, seq, count }
  return {
    add(piece) {
      if (piece.index === 0) {
        parts = [];
        expect = { kind: piece.kind, seq: piece.seq, count: piece.count };
      } else if (!expect || expect.kind !== piece.kind || expect.seq !== piece.seq ||
                 expect.count !== piece.count || parts.length !== piece.index) {
        parts = [];
        expect = null;
        return null;
      }
      parts.push(piece.data.slice());
      if (parts.length < expect.count) return null;
      const size = parts.reduce((n, p) => n + p.length, 0);
      const whole = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        whole.set(p, at);
        at += p.length;
      }
      const done = { kind: expect.kind, seq: expect.seq, data: whole };
      parts = [];
      expect = null;
      return done;
    },
  };
}

// What the page says of a clip request by its status.
export function clip_words(status, approval = false) {
  switch (status) {
    case clip_status.asking: return approval ? 'Asked the host for a clip…' : 'Making the clip…';
    case clip_status.allowed: return 'Making the clip…';
    case clip_status.ready: return 'Clip ready.';
    case clip_status.denied: return 'The host said no to the clip.';
    case clip_status.expired: return "The host didn't answer the clip request.";
    case clip_status.cancelled: return 'Clip cancelled.';
    case clip_status.not_allowed: return "Clips aren't available to you.";
    case clip_status.cleared: return 'The recording started over; ask again.';
    default: return "The clip couldn't be made.";
  }
}

export const clip_name = (when, cut = false) =>
  `kestrove-clip-${new Date(when).toISOString().replace(/[:.]/g, '-')}${cut ? '-trimmed' : ''}.mp4`;

// The page's side: send(bytes) goes to the host; on_file({ bytes, name, id, duration_ms }) gets
// a delivered clip, which waits for saved(error) to say whether the page could save it.
// ask(seconds) asks for the last seconds (no more than the host allows); message(bytes)
// answers whether the bytes were the clips'; piece(bytes) takes a message of the rewind's channel.
export function make_clips(send, on_file) {
  let state = null;
  let tag = 0;
  let asked = null; // { tag, status, at, approval, bytes, id, duration_ms, delivered, saved, error }
  let file = null; // a delivered clip waiting for its status
  const assembler = make_assembler();
  // The file and its ready status may come in either order (they travel on two channels).
  // A file of another size than the status said is no clip to save.
  const deliver = () => {
    if (!asked || asked.status !== clip_status.ready || !file || file.seq !== asked.tag) return;
    const whole = whole_mp4(file.data, asked.bytes);
    asked = { ...asked, delivered: whole, broken: !whole };
    if (whole) {
      on_file({ bytes: file.data, name: clip_name(asked.at), id: asked.id, duration_ms: asked.duration_ms });
    }
    file = null;
  };
  return {
    get may_clip() { return !!state && state.may_clip && state.range_end_us > state.range_start_us; },
    get asked() { return asked; },
    ask(seconds, now = Date.now()) {
      if (!this.may_clip || (asked && asked.status <= clip_status.allowed)) return false;
      const length = Math.min(seconds, state.clip_max_seconds || seconds) * 1e6;
      const end = state.range_end_us;
      const start = Math.max(state.range_start_us, end - length);
      tag = (tag % 0xffff) + 1;
      asked = { tag, status: clip_status.asking, at: now, approval: state.needs_approval };
      send(clip_request_message(tag, state.epoch, start, end));
      return true;
    },
    message(bytes) {
      const next_state = read_clip_state(bytes);
      if (next_state) {
        state = next_state;
        return false; // the rewind bar reads it too
      }
      const status = read_clip_status(bytes);
      if (!status) return false;
      if (asked && status.tag === asked.tag && !asked.delivered) {
        asked = { ...asked, status: status.status, bytes: status.bytes, id: status.id,
                  duration_ms: status.duration_ms };
        deliver();
      }
      return true;
    },
    piece(bytes) {
      const piece = read_piece(bytes);
      if (!piece) return false;
      if (piece.kind === piece_kind.clip) {
        const whole = assembler.add(piece);
        if (whole) {
          file = whole;
          deliver();
        }
      }
      return true;
    },
    // The page's save of the delivered clip ended: '' when the browser took the file.
    saved(error = '') {
      if (!asked || !asked.delivered) return;
      asked = { ...asked, saved: !error, error };
    },
    words() {
      if (!asked) return '';
      if (asked.error) return `The clip couldn't be saved (${asked.error}).`;
      if (asked.saved) return 'Clip saved.';
      if (asked.broken) return 'The clip arrived incomplete; ask again.';
      return clip_words(asked.status, asked.approval);
    },
  };
}
