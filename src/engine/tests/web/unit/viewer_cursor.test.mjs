// The page's cursor without a browser: the messages it sends the host, the shapes it puts
// together from the host's pieces, when it asks for one, and where it draws it.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as cursor from "../../../assets/webrtc_viewer_cursor.js";

// The host's messages as its cursor channel lays them out, type byte first.
function state_message({ kind = 5, seq = 1, shape_id = 0, x = 0, y = 0, shape_scale = 1, frame_scale = 1 }) {
  const m = new Uint8Array(33);
  const v = new DataView(m.buffer, 1);
  m[0] = 0x8c;
  v.setUint8(0, 1);
  v.setUint8(1, kind);
  v.setUint16(2, seq, true);
  v.setUint32(4, shape_id, true);
  v.setFloat32(8, x, true);
  v.setFloat32(12, y, true);
  v.setFloat32(16, shape_scale, true);
  v.setFloat32(20, frame_scale, true);
  return m;
}
function shape_messages({ id, width, height, hot_x = 1, hot_y = 1 }) {
  const pixels = new Uint8Array(width * height * 4).map((_, i) => i & 0xff);
  const count = Math.max(1, Math.ceil(pixels.length / 480));
  const out = [];
  for (let k = 0; k < count; ++k) {
    const chunk = pixels.subarray(k * 480, Math.min(pixels.length, (k + 1) * 480));
    const m = new Uint8Array(21 + chunk.length);
    const v = new DataView(m.buffer, 1);
    m[0] = 0x8b;
    v.setUint8(0, 1);
    v.setUint16(2, k, true);
    v.setUint16(4, count, true);
    v.setUint32(8, id, true);
    v.setUint16(12, width, true);
    v.setUint16(14, height, true);
    v.setUint16(16, hot_x, true);
    v.setUint16(18, hot_y, true);
    m.set(chunk, 21);
    out.push(m);
  }
  return out;
}

test("the page's mode and shape request are what the host reads", () => {
  assert.deepEqual([...cursor.mode_message(true)], [23, 1, 1, 0, 0]);
  assert.deepEqual([...cursor.mode_message(false)], [23, 1, 0, 0, 0]);
  assert.deepEqual([...cursor.shape_request_message(0x01020304)], [24, 1, 0, 0, 0, 4, 3, 2, 1]);
});

test("with the cursor bit the page draws, asks once for a shape it lacks, and shows it", () => {
  const sent = [];
  let clock = 1000;
  const model = cursor.make_cursor_model((m) => sent.push([...m]), () => clock);

  model.capabilities(0x200);
  assert.deepEqual(sent, [], "no cursor bit: the host keeps drawing");
  assert.equal(model.message(state_message({ shape_id: 9 })).shape, null, "not drawing yet");
  model.capabilities(0x280);
  model.capabilities(0x281);
  assert.deepEqual(sent, [[23, 1, 1, 0, 0]], "one mode message");
  sent.length = 0;

  const at = { shape_id: 9, x: 0.25, y: 0.5 };
  assert.equal(model.message(state_message(at)).shape, null);
  clock += 100;
  model.message(state_message({ ...at, seq: 2 }));
  assert.deepEqual(sent, [[24, 1, 0, 0, 0, 9, 0, 0, 0]], "one request within 250 ms");
  clock += 250;
  model.message(state_message({ ...at, seq: 3 }));
  assert.equal(sent.length, 2, "asked again later");

  // 16 x 16 pixels come in three pieces; the last one shows the waiting state.
  const pieces = shape_messages({ id: 9, width: 16, height: 16 });
  assert.equal(pieces.length, 3);
  assert.deepEqual(model.message(pieces[0]), { unchanged: true });
  assert.deepEqual(model.message(pieces[1]), { unchanged: true });
  const shown = model.message(pieces[2]);
  assert.equal(shown.shape.id, 9);
  assert.equal(shown.shape.pixels.length, 1024);
  assert.equal(shown.shape.pixels[1023], 1023 & 0xff);
  assert.equal(shown.state.x, 0.25);

  const cases = [
    { name: "drawn inside", kind: 5, shown: true },
    { name: "hidden", kind: 0, shown: false },
    { name: "inside without the shape drawn", kind: 4, shown: false },
    { name: "in the picture", kind: 2, shown: false },
    { name: "drawn and in the picture", kind: 7, shown: false },
  ];
  for (const c of cases) {
    const got = model.message(state_message({ ...at, kind: c.kind }));
    assert.equal(got.shape !== null, c.shown, c.name);
  }
  assert.equal(sent.length, 2, "a shape the page has is never asked for");

  assert.equal(model.message(Uint8Array.of(0x89, 1, 2, 3, 4)), null, "not a cursor message");
  assert.equal(model.message(state_message({ ...at })).shape.id, 9);
  model.capabilities(0x1);
  assert.deepEqual(sent.at(-1), [23, 1, 0, 0, 0], "the host draws again");
  assert.equal(model.message(state_message({ ...at })).shape, null);
});

test("a shape is kept only whole, and only the newest 32", () => {
  const store = cursor.make_shape_store();
  const read = (m) => cursor.read_piece(m);
  const [a0, a1, a2] = shape_messages({ id: 1, width: 16, height: 16 });
  assert.equal(store.add(read(a0)), null);
  assert.equal(store.add(read(a2)), null, "a piece out of its run");
  assert.equal(store.add(read(a1)), null);
  assert.equal(store.has(1), false);

  const short = shape_messages({ id: 2, width: 4, height: 4 })[0];
  new DataView(short.buffer, 1).setUint16(14, 5, true); // says 4 x 5: too few pixels
  assert.equal(store.add(read(short)), null);
  assert.equal(store.has(2), false);

  const bad = [
    { name: "no version", edit: (v) => v.setUint8(0, 0) },
    { name: "no pieces", edit: (v) => v.setUint16(4, 0, true) },
    { name: "no id", edit: (v) => v.setUint32(8, 0, true) },
    { name: "too wide", edit: (v) => v.setUint16(12, 129, true) },
  ];
  for (const b of bad) {
    const m = shape_messages({ id: 3, width: 4, height: 4 })[0];
    b.edit(new DataView(m.buffer, 1));
    assert.equal(cursor.read_piece(m), null, b.name);
  }
  assert.equal(cursor.read_piece(Uint8Array.of(0x8b, 1, 0, 0)), null, "short");
  assert.equal(cursor.read_state(state_message({}).subarray(0, 32)), null, "short state");

  for (let id = 10; id < 43; ++id) {
    for (const m of shape_messages({ id, width: 2, height: 2 })) store.add(read(m));
  }
  assert.equal(store.size, 32);
  assert.equal(store.has(10), false, "the oldest went");
  assert.equal(store.has(42), true);
});

test("the shape goes at the state's place in the fitted picture, hot spot on the point", () => {
  const shape = { width: 4, height: 8, hot_x: 1, hot_y: 2 };
  const state = { x: 0.5, y: 0.25, shape_scale: 2 };
  const near = (got, want) => {
    for (const key of Object.keys(want)) assert.ok(Math.abs(got[key] - want[key]) < 1e-9, `${key}: ${got[key]}`);
  };
  // A 1920 x 1080 frame in a 960 x 1000 box: half size, bars above and below.
  near(cursor.cursor_rect(state, shape, { left: 10, top: 20, width: 960, height: 1000 }, 1920, 1080),
       { left: 10 + 480 - 1, top: 20 + (1000 - 540) / 2 + 135 - 2, width: 4, height: 8 });
  // The same frame filling its box exactly.
  near(cursor.cursor_rect(state, shape, { left: 0, top: 0, width: 1920, height: 1080 }, 1920, 1080),
       { left: 960 - 2, top: 270 - 4, width: 8, height: 16 });
  assert.equal(cursor.cursor_rect(state, shape, { left: 0, top: 0, width: 100, height: 100 }, 0, 0), null);
  assert.equal(cursor.cursor_rect({ ...state, x: NaN }, shape, { left: 0, top: 0, width: 1, height: 1 }, 2, 2), null);
});

test("over a video, the page shows the shape where the host's pointer is and hides it", () => {
  const painted = [];
  const canvas = {
    style: {}, hidden: false, width: 0, height: 0, removed: false,
    getContext: () => ({ putImageData: (image, x, y) => painted.push({ image, x, y }) }),
    remove() { this.removed = true; },
  };
  const appended = [];
  const saved = { document: globalThis.document, ImageData: globalThis.ImageData };
  globalThis.document = { createElement: (tag) => (tag === "canvas" ? canvas : null) };
  globalThis.ImageData = class { constructor(data, width, height) { Object.assign(this, { data, width, height }); } };
  try {
    const video = {
      parentElement: { appendChild: (c) => appended.push(c) },
      offsetLeft: 0, offsetTop: 0, clientWidth: 960, clientHeight: 540, videoWidth: 1920, videoHeight: 1080,
    };
    const listeners = new Set();
    const channel = {
      readyState: "open", sent: [], binaryType: "blob",
      send(m) { this.sent.push([...m]); },
      addEventListener(type, f) { if (type === "message") listeners.add(f); },
      removeEventListener(type, f) { if (type === "message") listeners.delete(f); },
    };
    const deliver = (m) => {
      for (const f of listeners) f({ data: m.buffer.slice(m.byteOffset, m.byteOffset + m.length) });
    };

    const drawing = cursor.start_cursor(channel, video);
    assert.deepEqual(appended, [canvas]);
    assert.equal(channel.binaryType, "arraybuffer");
    assert.equal(canvas.hidden, true);
    drawing.on_capabilities(0x281);
    assert.deepEqual(channel.sent, [[23, 1, 1, 0, 0]]);

    deliver(state_message({ shape_id: 4, x: 0.5, y: 0.5, shape_scale: 2 }));
    assert.deepEqual(channel.sent.at(-1), [24, 1, 0, 0, 0, 4, 0, 0, 0], "asks for the shape");
    assert.equal(canvas.hidden, true);
    for (const m of shape_messages({ id: 4, width: 8, height: 8, hot_x: 2, hot_y: 3 })) deliver(m);
    assert.equal(canvas.hidden, false);
    assert.equal(painted.length, 1);
    assert.equal(painted[0].image.width, 8);
    assert.deepEqual([canvas.width, canvas.height], [8, 8]);
    // Half size on the page: a shape pixel at 2 frame pixels is one CSS pixel.
    assert.deepEqual(canvas.style.left, `${480 - 2}px`);
    assert.deepEqual(canvas.style.top, `${270 - 3}px`);
    assert.deepEqual(canvas.style.width, "8px");

    deliver(state_message({ kind: 0, shape_id: 4 }));
    assert.equal(canvas.hidden, true, "hidden by the host");
    deliver(state_message({ shape_id: 4, x: 0.25, y: 0.5, shape_scale: 2 }));
    assert.equal(canvas.hidden, false);
    assert.equal(canvas.style.left, `${240 - 2}px`);
    assert.equal(painted.length, 1, "the same shape is painted once");

    drawing.stop();
    assert.equal(listeners.size, 0);
    assert.equal(canvas.removed, true);
  } finally {
    globalThis.document = saved.document;
    globalThis.ImageData = saved.ImageData;
  }
});
