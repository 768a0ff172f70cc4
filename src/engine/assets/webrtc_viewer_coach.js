// Pointing and drawing on the host's screen: the coach's messages that reach the page on the
// stream's input channels (a code byte, then the coach's own bytes, little-endian), the marks
// they leave, and where in the shown picture each mark goes. No DOM here.

// With this bit in its capabilities the page is one of the coach's participants.
export const coach_capability = 0x200;

export const roster_code = 0x90;
export const pointers_code = 0x91;
export const ink_code = 0x92;
export const clear_code = 0x93;

const roster_head = 12;
const roster_entry_head = 5;
const roster_entries_max = 32;
const name_bytes_max = 32;
const pointers_head = 8;
const pointer_entry_size = 16;
const pointer_entries_max = 16;
const ink_head = 24;
const ink_points_max = 32;
const everyone = 255;

// Participant colours by colour index & 7; index 0 is the host's.
export const colours = ['#b7b5ff', '#7cc4ff', '#5fd4c4', '#f2c66d', '#f39ad1', '#b5e07a',
  '#f4a57e', '#c3c8de'];
// Line widths of a stroke's style, in CSS pixels.
export const stroke_width = (style) => [3, 5, 9, 5][style & 3];

const names = new TextDecoder('utf-8', { fatal: false });
const view_of = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
// The common gate: the fixed part is there and the version is set.
const fits = (bytes, head) => bytes.length >= head && bytes[0] !== 0;
const read_u64 = (v, at) => v.getUint32(at, true) + v.getUint32(at + 4, true) * 2 ** 32;

// Each reader takes the coach's bytes after the code byte; null for bytes it rejects. Bytes
// beyond a message are ignored.
export function read_roster(bytes) {
  if (!fits(bytes, roster_head) || bytes[3] > roster_entries_max) return null;
  const v = view_of(bytes);
  const roster = { flags: bytes[1], you: bytes[2], hold_ms: v.getUint16(4, true) * 100,
                   seq: v.getUint32(8, true), entries: [] };
  let at = roster_head;
  for (let i = 0; i < bytes[3]; ++i) {
    if (bytes.length - at < roster_entry_head) return null;
    const length = bytes[at + 4];
    if (length > name_bytes_max || bytes.length - at - roster_entry_head < length) return null;
    // A name cut inside a character shows a replacement mark, nothing worse.
    roster.entries.push({
      id: bytes[at], colour: bytes[at + 1], rights: bytes[at + 2], role: bytes[at + 3],
      name: names.decode(bytes.subarray(at + roster_entry_head, at + roster_entry_head + length)),
    });
    at += roster_entry_head + length;
  }
  return roster;
}

export function read_pointers(bytes) {
  if (!fits(bytes, pointers_head)) return null;
  const count = bytes[1];
  if (count === 0 || count > pointer_entries_max ||
      bytes.length < pointers_head + pointer_entry_size * count) return null;
  const v = view_of(bytes);
  const entries = [];
  for (let i = 0; i < count; ++i) {
    const at = pointers_head + pointer_entry_size * i;
    entries.push({ id: bytes[at], flags: bytes[at + 1], seq: v.getUint16(at + 2, true),
                   x: v.getUint16(at + 4, true), y: v.getUint16(at + 6, true),
                   time: read_u64(v, at + 8) });
  }
  return { generation: v.getUint32(4, true), entries };
}

export function read_ink(bytes) {
  if (!fits(bytes, ink_head)) return null;
  const count = bytes[9];
  if (count > ink_points_max || bytes.length < ink_head + 4 * count) return null;
  const v = view_of(bytes);
  const points = [];
  for (let i = 0; i < count; ++i) {
    points.push({ x: v.getUint16(ink_head + 4 * i, true), y: v.getUint16(ink_head + 4 * i + 2, true) });
  }
  return { kind: bytes[1], flags: bytes[2], style: bytes[3], stroke: v.getUint16(4, true),
           offset: v.getUint16(6, true), owner: bytes[8], age_ms: v.getUint16(10, true) * 100,
           generation: v.getUint32(12, true), time: read_u64(v, 16), points };
}

export function read_clear(bytes) {
  if (!fits(bytes, 4)) return null;
  return { who: bytes[1], reason: bytes[2], rewind: bytes[3] };
}

// The CSS point of a coach point (each axis 0..65535 across the picture, the centre of its
// cell) on an element at `box` (left, top, width, height) that shows a frame of frame_width ×
// frame_height fitted into it with bars; null without a frame or a box.
export function coach_point(x, y, box, frame_width, frame_height) {
  if (!(frame_width > 0 && frame_height > 0 && box && box.width > 0 && box.height > 0)) return null;
  const fit = Math.min(box.width / frame_width, box.height / frame_height);
  const width = frame_width * fit;
  const height = frame_height * fit;
  return {
    x: box.left + (box.width - width) / 2 + (x + 0.5) / 65536 * width,
    y: box.top + (box.height - height) / 2 + (y + 0.5) / 65536 * height,
  };
}

// How long a ping stays, and a pointer that stops being sent.
const ping_ms = 1500;
const pointer_ms = 3000;
const stroke_begins = 1;
const stroke_ends = 2;
const stroke_gap = 8;
const pointer_shown = 1;
const pointer_host_cursor = 8;
const pointer_idle = 16;

// The marks as the page shows them. message() takes one message (code byte first) with the
// time it came in milliseconds and answers whether it was the coach's; scene(now) lists what to
// draw then, in coach points.
export function make_coach_model() {
  let roster = null;
  let pointers = new Map(); // id → { x, y, idle, at }
  const strokes = new Map(); // "owner:stroke" → { owner, style, runs: [[points]], ended_at }
  const pings = [];
  const colour_of = (id) => {
    const entry = roster && roster.entries.find((e) => e.id === id);
    return colours[(entry ? entry.colour : 0) & 7];
  };
  const hold_ms = () => (roster ? roster.hold_ms : 0);
  const drop_owner = (owner) => {
    for (const [key, s] of strokes) if (owner === everyone || s.owner === owner) strokes.delete(key);
    for (let i = pings.length - 1; i >= 0; --i) {
      if (owner === everyone || pings[i].owner === owner) pings.splice(i, 1);
    }
  };
  const on_ink = (ink, now) => {
    if (ink.kind === 1) {
      if (ink.points.length > 0) {
        pings.push({ owner: ink.owner, point: ink.points[0], at: now - ink.age_ms });
      }
      return;
    }
    if (ink.kind !== 0) return;
    const key = `${ink.owner}:${ink.stroke}`;
    let stroke = strokes.get(key);
    if (!stroke || (ink.flags & stroke_begins) !== 0) {
      stroke = { owner: ink.owner, style: ink.style, runs: [[]], ended_at: null };
      strokes.delete(key);
      strokes.set(key, stroke);
    } else if ((ink.flags & stroke_gap) !== 0) {
      stroke.runs.push([]);
    }
    stroke.runs[stroke.runs.length - 1].push(...ink.points);
    if ((ink.flags & stroke_ends) !== 0) stroke.ended_at = now - ink.age_ms;
  };
  return {
    get roster() { return roster; },
    // The page's own ink as it went to the host (make_coach_tools' mine), shown as the host
    // shows it to the others: the host passes nobody's marks back to them.
    own(ink, now) {
      const you = roster ? roster.you : everyone;
      if (ink.kind === 2) drop_owner(you);
      else on_ink({ ...ink, owner: you, age_ms: 0 }, now);
    },
    message(bytes, now) {
      if (bytes.length < 1 || bytes[0] < roster_code || bytes[0] > clear_code) return false;
      const body = bytes.subarray(1);
      if (bytes[0] === roster_code) {
        const next = read_roster(body);
        if (next) roster = next;
      } else if (bytes[0] === pointers_code) {
        const next = read_pointers(body);
        if (next) {
          pointers = new Map();
          for (const e of next.entries) {
            if ((e.flags & pointer_shown) === 0 || (e.flags & pointer_host_cursor) !== 0) continue;
            pointers.set(e.id, { x: e.x, y: e.y, idle: (e.flags & pointer_idle) !== 0, at: now });
          }
        }
      } else if (bytes[0] === ink_code) {
        const ink = read_ink(body);
        if (ink) on_ink(ink, now);
      } else {
        const clear = read_clear(body);
        if (clear) drop_owner(clear.who);
      }
      return true;
    },
    // Finished strokes and pings past their time go; a hold of 0 keeps strokes until cleared.
    scene(now) {
      const hold = hold_ms();
      for (const [key, s] of strokes) {
        if (hold > 0 && s.ended_at !== null && now - s.ended_at >= hold) strokes.delete(key);
      }
      for (let i = pings.length - 1; i >= 0; --i) if (now - pings[i].at >= ping_ms) pings.splice(i, 1);
      const you = roster ? roster.you : -1;
      const shown_pointers = [];
      for (const [id, p] of pointers) {
        if (now - p.at >= pointer_ms) pointers.delete(id);
        else if (id !== you) shown_pointers.push({ id, ...p, colour: colour_of(id) });
      }
      const fading = hold > 0 && [...strokes.values()].some((s) => s.ended_at !== null);
      return {
        // Whether the scene changes by itself: pings fade, pointers and held marks expire.
        moving: pings.length > 0 || shown_pointers.length > 0 || fading,
        strokes: [...strokes.values()].map((s) => ({
          colour: colour_of(s.owner), width: stroke_width(s.style), runs: s.runs,
        })),
        pings: pings.map((p) => ({ colour: colour_of(p.owner), point: p.point,
                                   fade: Math.min(1, (now - p.at) / ping_ms) })),
        pointers: shown_pointers,
      };
    },
  };
}
