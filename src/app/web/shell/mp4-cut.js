// Reading and cutting MP4 files in the page, without re-encoding. A Player's clip comes from
// another host, so every count, size and offset read from its tables is checked against its
// box and the file before any array is built or any byte is copied.

const NOT_MP4 = 'Not an MP4 file';
const NOT_CLIP = 'Not an MP4 clip';
const NO_PICTURE = 'The clip has no picture';

// Media above this many bytes gets 64-bit chunk offsets and a 64-bit mdat size.
export const LARGE_MEDIA = 4294967295 - 16777216;

const CONTAINERS = new Set(['moov', 'trak', 'edts', 'mdia', 'minf', 'stbl']);
const U32_MAX = 4294967295;

function fail(message = NOT_MP4) {
  throw new Error(message);
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return fail();
}

function u64(view, at) {
  const value = view.getUint32(at) * 4294967296 + view.getUint32(at + 4);
  if (!Number.isSafeInteger(value)) fail();
  return value;
}

function i64(view, at) {
  return view.getInt32(at) * 4294967296 + view.getUint32(at + 4);
}

function typeAt(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

// The boxes between start and end; each { type, start, body, end }.
function boxes(bytes, view, start, end) {
  const list = [];
  let at = start;
  while (at < end) {
    if (end - at < 8) fail();
    let size = view.getUint32(at);
    let body = at + 8;
    if (size === 1) {
      if (end - at < 16) fail();
      size = u64(view, at + 8);
      body = at + 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < body - at || at + size > end) fail();
    list.push({ type: typeAt(bytes, at + 4), start: at, body, end: at + size });
    at += size;
  }
  return list;
}

function tree(bytes, view, start, end) {
  return boxes(bytes, view, start, end).map((box) => (
    CONTAINERS.has(box.type) ? { ...box, children: tree(bytes, view, box.body, box.end) } : box));
}

function child(box, type) {
  return box?.children?.find((c) => c.type === type) ?? null;
}

// A full box's table: version, entry count and where entries start, with the count checked
// against the room the box really has.
function table(view, box, entrySize, { countAt = 4 } = {}) {
  if (!box) return null;
  const first = box.body + countAt + 4;
  if (first > box.end) fail();
  const count = view.getUint32(box.body + countAt);
  if (entrySize > 0 && count > (box.end - first) / entrySize) fail();
  return { version: view.getUint8(box.body), count, first };
}

function timescaleOf(view, box) {
  if (!box) fail();
  const version = view.getUint8(box.body);
  const at = box.body + (version === 1 ? 20 : 12);
  if (at + 4 > box.end) fail();
  const scale = view.getUint32(at);
  if (!scale) fail();
  return scale;
}

function readTrack(bytes, view, trak, movieScale, fileLength) {
  const tkhd = child(trak, 'tkhd');
  const mdia = child(trak, 'mdia');
  const mdhd = child(mdia, 'mdhd');
  const hdlr = child(mdia, 'hdlr');
  const stbl = child(child(mdia, 'minf'), 'stbl');
  if (!tkhd || !mdia || !hdlr || !stbl || hdlr.body + 12 > hdlr.end || tkhd.end - 8 < tkhd.body) fail();
  const scale = timescaleOf(view, mdhd);
  const handler = typeAt(bytes, hdlr.body + 8);

  const stsz = child(stbl, 'stsz');
  if (!stsz || stsz.body + 12 > stsz.end) fail();
  const fixed = view.getUint32(stsz.body + 4);
  const count = view.getUint32(stsz.body + 8);
  if (!fixed && count > (stsz.end - stsz.body - 12) / 4) fail();
  // Samples never overlap, so a file holds no more of them than its bytes allow.
  if (count > fileLength || count * fixed > fileLength) fail();

  const sizes = new Float64Array(count);
  for (let i = 0; i < count; i += 1) sizes[i] = fixed || view.getUint32(stsz.body + 12 + 4 * i);

  const deltas = new Float64Array(count);
  const stts = table(view, child(stbl, 'stts'), 8);
  if (!stts) fail();
  let n = 0;
  let lastDelta = 0;
  for (let e = 0; e < stts.count && n < count; e += 1) {
    const run = view.getUint32(stts.first + 8 * e);
    lastDelta = view.getUint32(stts.first + 8 * e + 4);
    for (let k = 0; k < run && n < count; k += 1) deltas[n++] = lastDelta;
  }
  for (; n < count; n += 1) deltas[n] = lastDelta;

  const offsets = new Float64Array(count);
  const cttsBox = child(stbl, 'ctts');
  const ctts = table(view, cttsBox, 8);
  if (ctts) {
    n = 0;
    for (let e = 0; e < ctts.count && n < count; e += 1) {
      const run = view.getUint32(ctts.first + 8 * e);
      const value = ctts.version === 1 ? view.getInt32(ctts.first + 8 * e + 4) : view.getUint32(ctts.first + 8 * e + 4);
      for (let k = 0; k < run && n < count; k += 1) offsets[n++] = value;
    }
  }

  const stssBox = child(stbl, 'stss');
  const sync = new Uint8Array(count);
  if (stssBox) {
    const stss = table(view, stssBox, 4);
    for (let e = 0; e < stss.count; e += 1) {
      const number = view.getUint32(stss.first + 4 * e);
      if (number < 1 || number > count) fail();
      sync[number - 1] = 1;
    }
  } else {
    sync.fill(1);
  }

  const co64 = child(stbl, 'co64');
  const chunkTable = co64 ? table(view, co64, 8) : table(view, child(stbl, 'stco'), 4);
  const stsc = table(view, child(stbl, 'stsc'), 12);
  if (!chunkTable || !stsc) fail();
  const positions = new Float64Array(count);
  let sample = 0;
  let run = 0;
  for (let chunk = 0; chunk < chunkTable.count && sample < count; chunk += 1) {
    while (run + 1 < stsc.count && view.getUint32(stsc.first + 12 * (run + 1)) <= chunk + 1) run += 1;
    const perChunk = stsc.count ? view.getUint32(stsc.first + 12 * run + 4) : 0;
    let at = co64 ? u64(view, chunkTable.first + 8 * chunk) : view.getUint32(chunkTable.first + 4 * chunk);
    for (let k = 0; k < perChunk && sample < count; k += 1) {
      if (at + sizes[sample] > fileLength) fail();
      positions[sample] = at;
      at += sizes[sample];
      sample += 1;
    }
  }
  if (sample < count) fail();

  let delay = 0;
  let mediaStart = 0;
  const elst = table(view, child(child(trak, 'edts'), 'elst'), 0);
  if (elst) {
    const entry = elst.version === 1 ? 20 : 12;
    if (elst.count > (child(child(trak, 'edts'), 'elst').end - elst.first) / entry) fail();
    for (let e = 0; e < elst.count; e += 1) {
      const at = elst.first + entry * e;
      const segment = elst.version === 1 ? u64(view, at) : view.getUint32(at);
      const media = elst.version === 1 ? i64(view, at + 8) : view.getInt32(at + 4);
      if (media === -1) {
        delay += segment / movieScale;
      } else {
        mediaStart = media / scale;
        break;
      }
    }
  }

  const times = new Float64Array(count);
  let dts = 0;
  for (let i = 0; i < count; i += 1) {
    times[i] = (dts + offsets[i]) / scale - mediaStart + delay;
    dts += deltas[i];
  }
  const width = view.getUint32(tkhd.end - 8) >>> 16;
  const height = view.getUint32(tkhd.end - 4) >>> 16;
  return {
    handler, scale, count, sizes, deltas, offsets, sync, positions, times,
    hasCtts: Boolean(cttsBox), hasStss: Boolean(stssBox), mediaStart, delay, width, height, box: trak,
  };
}

// The facts of a non-fragmented MP4: its length, keyframes, picture size and tracks.
export function readMp4(input) {
  const bytes = asBytes(input);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const top = boxes(bytes, view, 0, bytes.length);
  const moovBox = top.find((b) => b.type === 'moov');
  if (!moovBox || !top.some((b) => b.type === 'mdat')) fail(NOT_CLIP);
  const moov = { ...moovBox, children: tree(bytes, view, moovBox.body, moovBox.end) };
  const movieScale = timescaleOf(view, child(moov, 'mvhd'));
  const tracks = moov.children.filter((b) => b.type === 'trak')
    .map((trak) => readTrack(bytes, view, trak, movieScale, bytes.length));
  let total = 0;
  for (const track of tracks) for (let i = 0; i < track.count; i += 1) total += track.sizes[i];
  // Samples never overlap, so together they fit in the file.
  if (total > bytes.length) fail();
  const video = tracks.find((t) => t.handler === 'vide');
  if (!video || !video.count) fail(NO_PICTURE);
  // With B-frames the last frame in decode order is not the last one shown: the clip ends
  // where its latest frame ends.
  let end = 0;
  for (let i = 0; i < video.count; i += 1) end = Math.max(end, video.times[i] + video.deltas[i] / video.scale);
  const keyframesMs = [];
  for (let i = 0; i < video.count; i += 1) if (video.sync[i]) keyframesMs.push(Math.round(video.times[i] * 1000));
  return {
    durationMs: Math.round(end * 1000),
    keyframesMs,
    width: video.width,
    height: video.height,
    tracks,
    movieScale,
    ftyp: top.find((b) => b.type === 'ftyp') ?? null,
    moov,
  };
}

// The points a cut may start or end on: 0, the end and every keyframe between.
export function cutMarks(keyframesMs, durationMs) {
  const end = Math.round(Number(durationMs) || 0);
  const marks = new Set([0, end]);
  for (const k of keyframesMs ?? []) {
    const ms = Math.round(k);
    if (ms > 0 && ms < end) marks.add(ms);
  }
  return [...marks].sort((a, b) => a - b);
}

// A growing buffer for moov: doubles from 64 KiB.
class Writer {
  constructor() {
    this.buf = new Uint8Array(65536);
    this.view = new DataView(this.buf.buffer);
    this.at = 0;
  }

  room(n) {
    if (this.at + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.at + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.at));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }

  u8(v) { this.room(1); this.view.setUint8(this.at, v); this.at += 1; }
  u16(v) { this.room(2); this.view.setUint16(this.at, v); this.at += 2; }
  u32(v) { this.room(4); this.view.setUint32(this.at, v >>> 0); this.at += 4; }
  i32(v) { this.room(4); this.view.setInt32(this.at, v); this.at += 4; }
  u64(v) { this.u32(Math.floor(v / 4294967296)); this.u32(v % 4294967296); }
  i64(v) { this.u32(Math.floor(v / 4294967296)); this.u32(((v % 4294967296) + 4294967296) % 4294967296); }
  bytes(b) { this.room(b.length); this.buf.set(b, this.at); this.at += b.length; }

  box(type, fill) {
    const start = this.at;
    this.u32(0);
    for (let i = 0; i < 4; i += 1) this.u8(type.charCodeAt(i));
    fill();
    this.view.setUint32(start, this.at - start);
  }

  full(type, version, fill) {
    this.box(type, () => { this.u32(version * 16777216); fill(); });
  }

  done() { return this.buf.subarray(0, this.at); }
}

// A box copied whole under a plain header; `patch` may change its body copy.
function copyBox(w, bytes, box, patch) {
  if (!box) fail();
  // A copy of its own: patches never touch the caller's bytes (a Buffer's slice would share them).
  const body = new Uint8Array(box.end - box.body);
  body.set(bytes.subarray(box.body, box.end));
  if (patch) patch(new DataView(body.buffer), body);
  w.box(box.type, () => w.bytes(body));
}

// Sets a copied header's duration: version 0 fields are capped at 32 bits.
function durationPatch(at0, at1, value) {
  return (view) => {
    if (view.getUint8(0) === 1) {
      if (at1 + 8 > view.byteLength) fail();
      view.setUint32(at1, Math.floor(value / 4294967296));
      view.setUint32(at1 + 4, value % 4294967296);
    } else {
      if (at0 + 4 > view.byteLength) fail();
      view.setUint32(at0, Math.min(value, U32_MAX));
    }
  };
}

function runs(values) {
  const list = [];
  for (const v of values) {
    const last = list[list.length - 1];
    if (last && last[1] === v) last[0] += 1;
    else list.push([1, v]);
  }
  return list;
}

function writeMoov(w, src, kept, span, offsetsOf, large) {
  const { bytes, moov, movieScale } = src;
  const spanMovie = Math.round(span * movieScale);
  w.box('moov', () => {
    copyBox(w, bytes, child(moov, 'mvhd'), durationPatch(16, 24, spanMovie));
    for (const k of kept) {
      const { track } = k;
      const mdia = child(track.box, 'mdia');
      const minf = child(mdia, 'minf');
      w.box('trak', () => {
        copyBox(w, bytes, child(track.box, 'tkhd'), durationPatch(20, 28, spanMovie));
        w.box('edts', () => w.full('elst', 1, () => {
          w.u32(1);
          w.u64(spanMovie);
          w.i64(k.mediaTime);
          w.u16(1);
          w.u16(0);
        }));
        w.box('mdia', () => {
          let mediaDuration = 0;
          for (let i = k.first; i <= k.last; i += 1) mediaDuration += track.deltas[i];
          copyBox(w, bytes, child(mdia, 'mdhd'), durationPatch(16, 24, mediaDuration));
          copyBox(w, bytes, child(mdia, 'hdlr'));
          w.box('minf', () => {
            for (const c of minf.children) if (c.type !== 'stbl') copyBox(w, bytes, c);
            writeStbl(w, bytes, k, offsetsOf(k), large);
          });
        });
      });
    }
  });
}

function writeStbl(w, bytes, k, chunkOffsets, large) {
  const { track, first, last } = k;
  const stbl = child(child(child(track.box, 'mdia'), 'minf'), 'stbl');
  const kept = last - first + 1;
  w.box('stbl', () => {
    copyBox(w, bytes, child(stbl, 'stsd'));
    const durations = runs(track.deltas.subarray(first, last + 1));
    w.full('stts', 0, () => { w.u32(durations.length); for (const [n, v] of durations) { w.u32(n); w.u32(v); } });
    if (track.hasCtts) {
      const offsets = runs(track.offsets.subarray(first, last + 1));
      w.full('ctts', 1, () => { w.u32(offsets.length); for (const [n, v] of offsets) { w.u32(n); w.i32(v); } });
    }
    if (track.hasStss) {
      const numbers = [];
      for (let i = first; i <= last; i += 1) if (track.sync[i]) numbers.push(i - first + 1);
      w.full('stss', 0, () => { w.u32(numbers.length); for (const n of numbers) w.u32(n); });
    }
    const perChunk = [];
    for (const chunk of k.chunks) {
      const prev = perChunk[perChunk.length - 1];
      if (!prev || prev[1] !== chunk.count) perChunk.push([chunk.index + 1, chunk.count]);
    }
    w.full('stsc', 0, () => { w.u32(perChunk.length); for (const [c, n] of perChunk) { w.u32(c); w.u32(n); w.u32(1); } });
    w.full('stsz', 0, () => { w.u32(0); w.u32(kept); for (let i = first; i <= last; i += 1) w.u32(track.sizes[i]); });
    if (large) w.full('co64', 0, () => { w.u32(chunkOffsets.length); for (const o of chunkOffsets) w.u64(o); });
    else w.full('stco', 0, () => { w.u32(chunkOffsets.length); for (const o of chunkOffsets) w.u32(o); });
  });
}

// A copy of [startMs, endMs) that starts on a keyframe at or before startMs; answers the new
// file and the range it really holds.
export function trimMp4(input, startMs, endMs, { largeMedia = LARGE_MEDIA } = {}) {
  const bytes = asBytes(input);
  const info = readMp4(bytes);
  const video = info.tracks.find((t) => t.handler === 'vide');
  const endAsked = Number.isFinite(Number(endMs)) ? Number(endMs) : info.durationMs;
  const start = ((Number.isFinite(Number(startMs)) ? Number(startMs) : 0) + 0.5) / 1000;
  const end = (endAsked - 0.5) / 1000;
  let first = 0;
  for (let i = 0; i < video.count; i += 1) if (video.sync[i] && video.times[i] <= start) first = i;
  let last = first;
  for (let i = first; i < video.count; i += 1) if (video.times[i] < end) last = i;
  const t0 = video.times[first];
  // Frames kept before the last one in decode order may be shown after it (B-frames).
  let lastTime = video.times[last];
  let lastEnd = lastTime + video.deltas[last] / video.scale;
  for (let i = first; i <= last; i += 1) {
    lastTime = Math.max(lastTime, video.times[i]);
    lastEnd = Math.max(lastEnd, video.times[i] + video.deltas[i] / video.scale);
  }
  const t1 = Math.min(lastEnd, Math.max(endAsked / 1000, lastTime));

  const kept = [];
  for (const track of info.tracks) {
    if (track === video) {
      kept.push({ track, first, last, mediaTime: track.hasCtts ? track.offsets[first] : 0 });
      continue;
    }
    let a = -1;
    let b = -1;
    for (let i = 0; i < track.count; i += 1) {
      const s = track.times[i];
      if (a < 0 && s + track.deltas[i] / track.scale > t0) a = i;
      if (s < t1) b = i;
    }
    if (a < 0 || b < a) continue;
    const skip = Math.max(0, t0 - track.times[a]);
    kept.push({ track, first: a, last: b, mediaTime: Math.round(skip * track.scale) });
  }

  // Chunks of at most a second per track, interleaved by start time.
  const chunks = [];
  let media = 0;
  kept.forEach((k, order) => {
    k.chunks = [];
    let open = null;
    for (let i = k.first; i <= k.last; i += 1) {
      const time = k.track.times[i];
      if (!open || time - open.time >= 1) {
        open = { k, order, time, from: i, count: 0, index: k.chunks.length, offset: 0 };
        k.chunks.push(open);
        chunks.push(open);
      }
      open.count += 1;
      media += k.track.sizes[i];
    }
  });
  chunks.sort((x, y) => x.time - y.time || x.order - y.order);
  const large = media > largeMedia;

  const src = { bytes, moov: info.moov, movieScale: info.movieScale };
  const span = t1 - t0;
  const ftypLength = info.ftyp ? info.ftyp.end - info.ftyp.start : 0;
  const sizing = new Writer();
  writeMoov(sizing, src, kept, span, (k) => new Array(k.chunks.length).fill(0), large);
  const moovLength = sizing.at;
  const header = large ? 16 : 8;
  let at = ftypLength + moovLength + header;
  for (const chunk of chunks) {
    chunk.offset = at;
    for (let i = chunk.from; i < chunk.from + chunk.count; i += 1) at += chunk.k.track.sizes[i];
  }
  const w = new Writer();
  writeMoov(w, src, kept, span, (k) => k.chunks.map((c) => c.offset), large);
  if (w.at !== moovLength) fail();

  const out = new Uint8Array(at);
  const outView = new DataView(out.buffer);
  let pos = 0;
  if (info.ftyp) {
    out.set(bytes.subarray(info.ftyp.start, info.ftyp.end), 0);
    pos = ftypLength;
  }
  out.set(w.done(), pos);
  pos += moovLength;
  const mdatSize = media + header;
  if (large) {
    outView.setUint32(pos, 1);
    outView.setUint32(pos + 8, Math.floor(mdatSize / 4294967296));
    outView.setUint32(pos + 12, mdatSize % 4294967296);
  } else {
    outView.setUint32(pos, mdatSize);
  }
  out.set([0x6d, 0x64, 0x61, 0x74], pos + 4);
  pos += header;
  for (const chunk of chunks) {
    const { track } = chunk.k;
    for (let i = chunk.from; i < chunk.from + chunk.count; i += 1) {
      out.set(bytes.subarray(track.positions[i], track.positions[i] + track.sizes[i]), pos);
      pos += track.sizes[i];
    }
  }
  return { bytes: out, startMs: Math.round(t0 * 1000), endMs: Math.round(t1 * 1000) };
}
