// The page's side of the stream over a WebSocket: the media messages as the host frames them,
// the video configuration, the subprotocols and address the page offers, the channels its input
// code sends on, and which frames reach the decoders (stand-ins that note what they get).
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  read_media_message, read_video_config, socket_protocols, socket_url, socket_connection,
  make_media_player, media_type,
} from "../../../assets/webrtc_viewer_wt.js";

// A media message as the host builds it.
function message(type, { key = false, time_us = 0n, input_seq = null, payload = [] } = {}) {
  const size = 10 + (input_seq === null ? 0 : 4) + payload.length;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  bytes[0] = type;
  bytes[1] = (key ? 1 : 0) | (input_seq === null ? 0 : 2);
  view.setBigUint64(2, BigInt(time_us));
  if (input_seq !== null) view.setUint32(10, input_seq);
  bytes.set(payload, size - payload.length);
  return bytes;
}

function config_payload(codec, description = []) {
  const name = [...new TextEncoder().encode(codec)];
  return [name.length >> 8, name.length & 0xff, ...name, ...description];
}

test("media messages: both header sizes, big-endian fields, and messages cut short", () => {
  const plain = read_media_message(message(1, { key: true, time_us: 0x0102030405n,
                                                 payload: [9, 8, 7] }).buffer);
  assert.equal(plain.type, 1);
  assert.equal(plain.key, true);
  assert.equal(plain.time_us, 0x0102030405);
  assert.equal(plain.input_seq, null);
  assert.deepEqual([...plain.payload], [9, 8, 7]);

  const marked = read_media_message(message(1, { time_us: 33333n, input_seq: 0xA1B2C3D4,
                                                  payload: [5] }));
  assert.equal(marked.key, false);
  assert.equal(marked.time_us, 33333);
  assert.equal(marked.input_seq, 0xA1B2C3D4);
  assert.deepEqual([...marked.payload], [5]);

  // A header alone is a message with nothing in it.
  assert.equal(read_media_message(message(3)).payload.length, 0);

  // A view into a larger buffer reads from its own start.
  const inside = new Uint8Array(40);
  inside.set(message(2, { time_us: 7n, payload: [1, 2] }), 11);
  const offset = read_media_message(inside.subarray(11, 23));
  assert.equal(offset.type, 2);
  assert.equal(offset.time_us, 7);
  assert.deepEqual([...offset.payload], [1, 2]);

  for (const [what, bytes] of [
    ["empty", new Uint8Array(0)],
    ["nine bytes", new Uint8Array(9)],
    ["an input sequence announced but missing", message(1, { input_seq: 1 }).subarray(0, 13)],
  ]) {
    assert.equal(read_media_message(bytes), null, what);
  }
});

test("video configuration: codec string and description, and what is no configuration", () => {
  const avc = read_video_config(Uint8Array.from(config_payload("avc1.42e01f", [1, 0x42, 0xe0])));
  assert.equal(avc.codec, "avc1.42e01f");
  assert.deepEqual([...avc.description], [1, 0x42, 0xe0]);
  assert.equal(read_video_config(Uint8Array.from(config_payload("av01.0.08M.08"))).description, null);

  for (const [what, payload] of [
    ["no length", [0]],
    ["an empty codec string", [0, 0, 1, 2]],
    ["a length past the end", [0, 12, 0x61, 0x76]],
    ["a control character in the string", config_payload("avc1\n42")],
  ]) {
    assert.equal(read_video_config(Uint8Array.from(payload)), null, what);
  }
});

test("the socket: its subprotocols and its address beside the page", () => {
  assert.deepEqual(socket_protocols("tok-1", "0123456789abcdef0123456789abcdef"),
                   ["brindlow-viewer", "t.tok-1", "g.0123456789abcdef0123456789abcdef"]);
  assert.deepEqual(socket_protocols("tok-1", ""), ["brindlow-viewer", "t.tok-1"]);
  for (const [page, socket] of [
    ["https://host.example:47992/view#t=abc", "wss://host.example:47992/ws"],
    ["https://host.example/prefix/view?s=1&g=2", "wss://host.example/prefix/ws"],
    ["http://127.0.0.1:8080/view", "ws://127.0.0.1:8080/ws"],
  ]) {
    assert.equal(socket_url(new URL(page)), socket, page);
  }
});

// A socket that keeps what the page sends.
function fake_socket() {
  return { readyState: 0, sent: [], send(m) { this.sent.push(Uint8Array.from(m)); } };
}

test("channels on the socket: open with it, send as it, and hear host messages on the reliable one", () => {
  const socket = fake_socket();
  const connection = socket_connection(socket);
  const reliable = connection.createDataChannel("input-reliable", { ordered: true });
  const fast = connection.createDataChannel("input-fast", { ordered: false, maxRetransmits: 0 });
  const events = [];
  reliable.addEventListener("open", () => events.push("reliable open"));
  fast.addEventListener("open", () => events.push("fast open"));
  reliable.addEventListener("message", (e) => events.push(["reliable", e.data]));
  fast.addEventListener("message", (e) => events.push(["fast", e.data]));

  assert.equal(reliable.readyState, "connecting");
  assert.throws(() => reliable.send(Uint8Array.of(12, 1)), { name: "InvalidStateError" });
  socket.readyState = 1;
  connection.opened();
  assert.equal(reliable.readyState, "open");
  assert.equal(fast.readyState, "open");
  reliable.send(Uint8Array.of(12, 1));
  fast.send(Uint8Array.of(3, 1, 0, 2, 0, 64, 0, 48, 0));
  assert.deepEqual(socket.sent.map((m) => [...m]), [[12, 1], [3, 1, 0, 2, 0, 64, 0, 48, 0]]);

  // The payload alone, in a buffer of its own, as the page's handlers expect of a channel.
  const host = read_media_message(message(media_type.host, { payload: [0x8c, 1, 2] }));
  connection.deliver(host.payload);
  assert.deepEqual(events.slice(0, 2), ["reliable open", "fast open"]);
  const [where, data] = events[2];
  assert.equal(where, "reliable");
  assert.ok(data instanceof ArrayBuffer);
  assert.deepEqual([...new Uint8Array(data)], [0x8c, 1, 2]);
  assert.equal(events.length, 3);
  // Without a rewind channel of the page, the rewind's messages come as the host's do.
  connection.deliver(Uint8Array.of(3, 2), true);
  assert.equal(events[3][0], "reliable");
  // With one, they come on it (a clip's pieces among them), and the host's others do not.
  const rewind = connection.createDataChannel("tfrw", { ordered: true });
  rewind.addEventListener("message", (e) => events.push(["tfrw", e.data]));
  connection.deliver(Uint8Array.of(3, 2), true);
  connection.deliver(Uint8Array.of(0x8c), false);
  assert.deepEqual(events.slice(4).map(([where, data]) => [where, [...new Uint8Array(data)]]),
                   [["tfrw", [3, 2]], ["reliable", [0x8c]]]);
  events.length = 3;

  socket.readyState = 3;
  assert.equal(fast.readyState, "closed");
  assert.throws(() => fast.send(Uint8Array.of(12, 0)), { name: "InvalidStateError" });
});

// WebCodecs stand-ins: each decoder notes its configuration and chunks and outputs one item per
// chunk at once; a codec named "bad" fails to configure as the browser's would.
function fake_codecs() {
  const made = { video: [], audio: [] };
  class decoder_t {
    constructor({ output, error }) { this.output = output; this.error = error; this.state = "unconfigured"; this.configs = []; this.chunks = []; }
    configure(c) {
      if (c.codec === "bad") throw new TypeError("unsupported codec");
      this.configs.push(c);
      this.state = "configured";
    }
    decode(chunk) { this.chunks.push(chunk); this.output({ close() {}, chunk }); }
    close() { this.state = "closed"; }
  }
  return {
    made,
    VideoDecoder: class extends decoder_t { constructor(h) { super(h); made.video.push(this); } },
    AudioDecoder: class extends decoder_t { constructor(h) { super(h); made.audio.push(this); } },
    EncodedVideoChunk: class { constructor(init) { Object.assign(this, init); } },
    EncodedAudioChunk: class { constructor(init) { Object.assign(this, init); } },
  };
}

function player_with(codecs) {
  const shown = [];
  const played = [];
  const errors = [];
  const player = make_media_player({ show_video: (f) => shown.push(f), play_audio: (d) => played.push(d),
                                     codecs, on_error: (e) => errors.push(e) });
  const take = (bytes) => player.take(read_media_message(bytes));
  return { player, take, shown, played, errors };
}

test("video: frames wait for a configuration and its key frame; a new configuration waits again", () => {
  const codecs = fake_codecs();
  const { player, take, shown } = player_with(codecs);
  const frame = (key, t) => message(media_type.video_frame, { key, time_us: BigInt(t), payload: [t] });
  const config = (codec, description) =>
    message(media_type.video_config, { key: true, payload: config_payload(codec, description) });

  take(frame(true, 1));  // a key frame before any configuration
  take(config("avc1.42e01f", [1, 2, 3]));
  take(frame(false, 2)); // a delta frame before the first key frame
  take(frame(true, 3));
  take(frame(false, 4));
  // The same configuration again before the next key frame changes nothing.
  take(config("avc1.42e01f", [1, 2, 3]));
  take(frame(false, 5));
  // A new one does: the decoder is configured again and waits for its key frame.
  take(config("avc1.64001f", [1, 0x64]));
  take(frame(false, 6));
  take(frame(true, 7));

  const [decoder] = codecs.made.video;
  assert.equal(codecs.made.video.length, 1);
  assert.deepEqual(decoder.configs.map((c) => [c.codec, [...c.description]]),
                   [["avc1.42e01f", [1, 2, 3]], ["avc1.64001f", [1, 0x64]]]);
  assert.deepEqual(decoder.chunks.map((c) => [c.type, c.timestamp]),
                   [["key", 3], ["delta", 4], ["delta", 5], ["key", 7]]);
  assert.deepEqual([...decoder.chunks[0].data], [3]);
  assert.equal(shown.length, 4);
  assert.deepEqual(player.counts(), { configs: 3, frames: 7, decoded: 4, skipped: 3, audio: 0,
                                      audio_decoded: 0, errors: 0 });
});

test("video: a configuration without description, and a decoder that failed is made anew", () => {
  const codecs = fake_codecs();
  const { take, errors } = player_with(codecs);
  take(message(media_type.video_config, { key: true, payload: config_payload("bad") }));
  take(message(media_type.video_frame, { key: true, payload: [1] }));
  assert.equal(errors.length, 1);
  assert.equal(codecs.made.video[0].chunks.length, 0);

  take(message(media_type.video_config, { key: true, payload: config_payload("av01.0.08M.08") }));
  assert.equal("description" in codecs.made.video[0].configs[0], false);
  // The browser closes a decoder on a decoding error; the next configuration gets a new one.
  codecs.made.video[0].state = "closed";
  take(message(media_type.video_frame, { key: true, payload: [2] }));
  take(message(media_type.video_config, { key: true, payload: config_payload("av01.0.08M.08") }));
  take(message(media_type.video_frame, { key: true, payload: [3] }));
  assert.equal(codecs.made.video.length, 2);
  assert.deepEqual(codecs.made.video[1].chunks.map((c) => [...c.data]), [[3]]);
});

test("audio: Opus at 48 kHz in stereo on one decoder; host and rewind messages are not media", () => {
  const codecs = fake_codecs();
  const { player, take, played } = player_with(codecs);
  for (let i = 0; i < 3; ++i) {
    assert.equal(take(message(media_type.audio, { time_us: BigInt(10000 * i), payload: [0xfc, i] })), true);
  }
  assert.equal(codecs.made.audio.length, 1);
  const [decoder] = codecs.made.audio;
  assert.deepEqual(decoder.configs, [{ codec: "opus", sampleRate: 48000, numberOfChannels: 2 }]);
  assert.deepEqual(decoder.chunks.map((c) => [c.type, c.timestamp, [...c.data]]),
                   [["key", 0, [0xfc, 0]], ["key", 10000, [0xfc, 1]], ["key", 20000, [0xfc, 2]]]);
  assert.equal(played.length, 3);

  assert.equal(take(message(media_type.host, { payload: [0x8c] })), false);
  assert.equal(take(message(media_type.rewind, { payload: [0x8f] })), false);
  assert.equal(take(message(9)), false);
  player.stop();
  assert.equal(decoder.state, "closed");
});
