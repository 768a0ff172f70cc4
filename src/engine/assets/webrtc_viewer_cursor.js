// The host's cursor, drawn over the stream from its own channel: with the cursor bit agreed
// the page tells the host it draws the cursor itself, keeps the shapes the host sends in
// pieces, asks for a shape it lacks, and shows the shape at each state's place in the picture.

export const cursor_capability = 0x80;

const mode_type = 23;
const request_type = 24;
const shape_type = 0x8b;
const state_type = 0x8c;
const piece_head = 20;
const state_size = 32;
const side_max = 128;
// The host keeps as many recent shapes, and answers one request in this long.
const shapes_max = 32;
const request_ms = 250;

const drawn = 1;
const composited = 2;
const inside = 4;

// "The page draws the cursor" (or not): version, flag and two spare bytes.
export const mode_message = (page_draws) => Uint8Array.of(mode_type, 1, page_draws ? 1 : 0, 0, 0);

export function shape_request_message(id) {
  const out = new Uint8Array(9);
  out[0] = request_type;
  out[1] = 1;
  new DataView(out.buffer).setUint32(5, id >>> 0, true);
  return out;
}

// One state message (type byte first), else null.
export function read_state(bytes) {
  if (bytes.length < 1 + state_size || bytes[0] !== state_type || bytes[1] === 0) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset + 1, state_size);
  return {
    kind: v.getUint8(1),
    seq: v.getUint16(2, true),
    shape_id: v.getUint32(4, true),
    x: v.getFloat32(8, true),
    y: v.getFloat32(12, true),
    shape_scale: v.getFloat32(16, true),
    frame_scale: v.getFloat32(20, true),
  };
}

// One piece of a shape (type byte first), else null.
export function read_piece(bytes) {
  if (bytes.length < 1 + piece_head || bytes[0] !== shape_type || bytes[1] === 0) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset + 1, piece_head);
  const piece = {
    index: v.getUint16(2, true),
    count: v.getUint16(4, true),
    id: v.getUint32(8, true),
    width: v.getUint16(12, true),
    height: v.getUint16(14, true),
    hot_x: v.getUint16(16, true),
    hot_y: v.getUint16(18, true),
    pixels: bytes.subarray(1 + piece_head),
  };
  const sane = piece.count > 0 && piece.index < piece.count && piece.id !== 0 &&
    piece.width > 0 && piece.width <= side_max && piece.height > 0 && piece.height <= side_max;
  return sane ? piece : null;
}

// The shapes whole, the newest last; pieces of one shape come in order on the reliable channel.
export function make_shape_store() {
  const shapes = new Map();
  let building = null;
  return {
    has: (id) => shapes.has(id),
    get: (id) => shapes.get(id) || null,
    get size() { return shapes.size; },
    // The finished shape once its last piece came, else null.
    add(piece) {
      if (piece.index === 0) {
        building = { ...piece, chunks: [] };
      } else if (!building || building.id !== piece.id || building.count !== piece.count ||
                 building.chunks.length !== piece.index) {
        building = null; // a piece out of its run: the shape is asked for again when needed
        return null;
      }
      building.chunks.push(piece.pixels);
      if (building.chunks.length < building.count) return null;
      const done = building;
      building = null;
      const total = done.chunks.reduce((n, p) => n + p.length, 0);
      if (total !== done.width * done.height * 4) return null;
      const pixels = new Uint8ClampedArray(total);
      let at = 0;
      for (const p of done.chunks) {
        pixels.set(p, at);
        at += p.length;
      }
      const shape = { id: done.id, width: done.width, height: done.height,
                      hot_x: done.hot_x, hot_y: done.hot_y, pixels };
      shapes.delete(shape.id);
      shapes.set(shape.id, shape);
      if (shapes.size > shapes_max) shapes.delete(shapes.keys().next().value);
      return shape;
    },
  };
}

// Where the shape goes, in the CSS pixels of `box` (the video element's place: left, top,
// width, height), for a frame of frame_width × frame_height fitted into it with bars.
export function cursor_rect(state, shape, box, frame_width, frame_height) {
  if (!(frame_width > 0 && frame_height > 0 && box && box.width > 0 && box.height > 0)) return null;
  if (!(state.shape_scale > 0) || !Number.isFinite(state.x) || !Number.isFinite(state.y)) return null;
  const fit = Math.min(box.width / frame_width, box.height / frame_height);
  const left = box.left + (box.width - frame_width * fit) / 2;
  const top = box.top + (box.height - frame_height * fit) / 2;
  const k = state.shape_scale * fit; // CSS pixels per shape pixel
  return {
    left: left + state.x * frame_width * fit - shape.hot_x * k,
    top: top + state.y * frame_height * fit - shape.hot_y * k,
    width: shape.width * k,
    height: shape.height * k,
  };
}

// The page's side without the DOM. send(bytes) goes to the host; now() is in milliseconds.
// message() gives null for other messages, else what to show: { shape, state }, a shape of
// null to hide the cursor, or { unchanged: true }.
export function make_cursor_model(send, now = () => performance.now()) {
  const shapes = make_shape_store();
  let draws = false;
  let asked_at = -Infinity;
  let waiting = null; // a state to draw once its shape has come
  return {
    get draws() { return draws; },
    // The capability word the page and the host agreed on.
    capabilities(word) {
      const wanted = ((word >>> 0) & cursor_capability) !== 0;
      if (wanted !== draws) {
        draws = wanted;
        send(mode_message(draws));
      }
    },
    message(bytes) {
      if (bytes.length === 0 || (bytes[0] !== shape_type && bytes[0] !== state_type)) return null;
      if (bytes[0] === shape_type) {
        const piece = read_piece(bytes);
        const shape = piece && shapes.add(piece);
        if (shape && waiting && waiting.shape_id === shape.id) {
          const state = waiting;
          waiting = null;
          return { shape, state };
        }
        return { unchanged: true };
      }
      const state = read_state(bytes);
      waiting = null;
      if (!state || !draws || (state.kind & (drawn | composited | inside)) !== (drawn | inside)) {
        return { shape: null, state: null };
      }
      const shape = shapes.get(state.shape_id);
      if (shape) return { shape, state };
      if (state.shape_id !== 0) {
        waiting = state;
        if (now() - asked_at >= request_ms) {
          asked_at = now();
          send(shape_request_message(state.shape_id));
        }
      }
      return { shape: null, state: null };
    },
  };
}

// The page's cursor on the stream's reliable channel, over `video`, whose parent the drawing
// is placed in. Call on_capabilities with the agreed word once the channel is open. placed()
// gives where the page shows the video's laid-out points (the zoom's matrix, or nothing when it
// shows them as laid out); moved() says that changed.
export function start_cursor(channel, video, placed = () => null) {
  const canvas = document.createElement('canvas');
  canvas.className = 'host-cursor';
  canvas.hidden = true;
  Object.assign(canvas.style, { position: 'absolute', pointerEvents: 'none', zIndex: '2' });
  video.parentElement.appendChild(canvas);
  let painted = 0; // the shape id the canvas holds

  const send = (m) => {
    if (channel.readyState !== 'open') return;
    try { channel.send(m); } catch { /* closing */ }
  };
  const model = make_cursor_model(send);
  let last = null;
  const show = ({ shape, state, unchanged }) => {
    if (unchanged) return;
    last = { shape, state };
    const box = { left: 0, top: 0, width: video.clientWidth, height: video.clientHeight };
    const at = shape && cursor_rect(state, shape, box, video.videoWidth, video.videoHeight);
    // Where the page shows the cursor's point of the picture, zoomed or not.
    const m = placed();
    const rect = at && (m ? { left: m.a * at.left + m.e, top: m.d * at.top + m.f,
                              width: m.a * at.width, height: m.d * at.height } : at);
    if (rect) {
      rect.left += video.offsetLeft;
      rect.top += video.offsetTop;
    }
    if (!rect) {
      canvas.hidden = true;
      return;
    }
    if (painted !== shape.id) {
      canvas.width = shape.width;
      canvas.height = shape.height;
      canvas.getContext('2d').putImageData(new ImageData(shape.pixels, shape.width, shape.height), 0, 0);
      painted = shape.id;
    }
    Object.assign(canvas.style, { left: `${rect.left}px`, top: `${rect.top}px`,
                                  width: `${rect.width}px`, height: `${rect.height}px` });
    canvas.hidden = false;
  };
  const on_message = (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const shown = model.message(new Uint8Array(event.data));
    if (shown) show(shown);
  };
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('message', on_message);
  return {
    on_capabilities: (word) => model.capabilities(word),
    moved() { if (last) show(last); },
    stop() {
      channel.removeEventListener('message', on_message);
      canvas.remove();
    },
  };
}
