// The stream over a WebSocket, for a browser without peer connections: the host sends media
// messages (video configuration, video frames, Opus audio, host and rewind messages) as binary
// frames; the page decodes them with WebCodecs and shows them in its video element, and its
// input goes back on the same socket. Everything but the last section needs no DOM.

export const socket_protocol = 'brindlow-viewer';

export const media_type = { video_config: 0, video_frame: 1, audio: 2, host: 3, rewind: 4 };

const key_flag = 1;
const input_flag = 2;
const head_size = 10;

// One media message: type byte, flags byte, 64-bit big-endian time in microseconds, the 32-bit
// input sequence when its flag is set, then the payload. Null for a message too short for its
// own header.
export function read_media_message(data) {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < head_size) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const flags = bytes[1];
  const with_input = (flags & input_flag) !== 0;
  const size = head_size + (with_input ? 4 : 0);
  if (bytes.length < size) return null;
  return {
    type: bytes[0],
    key: (flags & key_flag) !== 0,
    time_us: Number(view.getBigUint64(2)),
    input_seq: with_input ? view.getUint32(head_size) : null,
    payload: bytes.subarray(size),
  };
}

// A video configuration's payload: 16-bit big-endian length of the codec string, the string,
// then the decoder description (the avcC record for H.264; none for the others). Null when the
// string is empty, cut short or not plain ASCII.
export function read_video_config(payload) {
  if (payload.length < 2) return null;
  const length = (payload[0] << 8) | payload[1];
  if (length === 0 || payload.length < 2 + length) return null;
  const name = payload.subarray(2, 2 + length);
  if (name.some((c) => c < 0x21 || c > 0x7e)) return null;
  const description = payload.slice(2 + length);
  return {
    codec: String.fromCharCode(...name),
    description: description.length > 0 ? description : null,
  };
}

// The subprotocols the page offers: the viewer's own, the token, and the guest id when known.
export function socket_protocols(token, guest_id) {
  const out = [socket_protocol, `t.${token}`];
  if (guest_id) out.push(`g.${guest_id}`);
  return out;
}

// The socket's address beside the page, so a page served under a proxy's prefix stays on it.
export function socket_url(where) {
  const url = new URL('ws', where.href);
  url.protocol = url.protocol === 'http:' ? 'ws:' : 'wss:';
  url.search = '';
  url.hash = '';
  return url.href;
}

const ready_states = ['connecting', 'open', 'closing', 'closed'];

// What the page's input code takes for a data channel, carried by the socket: whatever is sent
// on it goes as one binary message, and host messages come back as 'message' events with their
// payload. Both input channels share the one socket.
class socket_channel_t extends EventTarget {
  constructor(socket, label) {
    super();
    this.socket = socket;
    this.label = label;
    this.binaryType = 'arraybuffer';
  }
  get readyState() { return ready_states[this.socket.readyState] ?? 'closed'; }
  send(message) {
    if (this.socket.readyState !== 1) {
      throw new DOMException('The socket is not open.', 'InvalidStateError');
    }
    this.socket.send(message);
  }
  close() {}
}

// A stand-in for the peer connection that start_stream_input makes its channels on. deliver()
// hands a host message's payload to the page as the reliable channel would, or, for the
// rewind's messages (its media pieces among them), as the rewind's channel would when the page
// made one; opened() tells the channels that the socket is open.
export function socket_connection(socket) {
  const channels = [];
  return {
    createDataChannel(label) {
      const channel = new socket_channel_t(socket, label);
      channels.push(channel);
      return channel;
    },
    opened() {
      for (const channel of channels) channel.dispatchEvent(new Event('open'));
    },
    closed() {
      for (const channel of channels) channel.dispatchEvent(new Event('close'));
    },
    deliver(payload, rewind = false) {
      const reliable = channels.find((c) => c.label === 'input-reliable') ?? channels[0];
      const target = (rewind && channels.find((c) => c.label === 'tfrw')) || reliable;
      if (!target) return;
      // A fresh buffer holding just the payload, as a data channel's message would.
      const data = payload.slice().buffer;
      target.dispatchEvent(new MessageEvent('message', { data }));
    },
  };
}

const same_bytes = (a, b) => {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((v, i) => v === b[i]);
};

// Decodes the media messages: video with the configuration last received, from its first key
// frame on, and Opus audio at 48 kHz in stereo. `codecs` holds the WebCodecs classes (the
// browser's, or a test's); show_video(frame) and play_audio(data) take over what they get.
// take(message) returns whether the message was media. counts() tells what came and went.
export function make_media_player({ show_video, play_audio, codecs = globalThis, on_error = () => {} }) {
  const counts = { configs: 0, frames: 0, decoded: 0, skipped: 0, audio: 0, audio_decoded: 0,
                   errors: 0 };
  let video = null;
  let config = null; // the configuration the decoder runs with
  let need_key = true;
  let audio = null;
  const failed = (what) => (error) => {
    counts.errors += 1;
    on_error(`${what}: ${error?.message || error}`);
  };
  const video_decoder = () => {
    if (!video || video.state === 'closed') {
      video = new codecs.VideoDecoder({
        output: (frame) => { counts.decoded += 1; show_video(frame); },
        error: failed('video'),
      });
      config = null;
    }
    return video;
  };
  const configure = (payload) => {
    const next = read_video_config(payload);
    if (!next) {
      failed('video')('a configuration without a codec');
      return;
    }
    counts.configs += 1;
    const decoder = video_decoder();
    if (config && config.codec === next.codec && same_bytes(config.description, next.description)) {
      return;
    }
    const settings = { codec: next.codec, optimizeForLatency: true };
    if (next.description) settings.description = next.description;
    try {
      decoder.configure(settings);
      config = next;
    } catch (error) {
      config = null;
      failed('video')(error);
    }
    need_key = true;
  };
  const decode_video = (m) => {
    counts.frames += 1;
    if (!config || video.state !== 'configured' || (need_key && !m.key)) {
      counts.skipped += 1;
      return;
    }
    need_key = false;
    try {
      video.decode(new codecs.EncodedVideoChunk({
        type: m.key ? 'key' : 'delta', timestamp: m.time_us, data: m.payload,
      }));
    } catch (error) {
      need_key = true;
      failed('video')(error);
    }
  };
  const decode_audio = (m) => {
    counts.audio += 1;
    if (!audio || audio.state === 'closed') {
      audio = new codecs.AudioDecoder({
        output: (data) => { counts.audio_decoded += 1; play_audio(data); },
        error: failed('audio'),
      });
      try {
        audio.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
      } catch (error) {
        failed('audio')(error);
        return;
      }
    }
    if (audio.state !== 'configured') return;
    try {
      audio.decode(new codecs.EncodedAudioChunk({ type: 'key', timestamp: m.time_us,
                                                  data: m.payload }));
    } catch (error) {
      failed('audio')(error);
    }
  };
  return {
    take(m) {
      if (m.type === media_type.video_config) configure(m.payload);
      else if (m.type === media_type.video_frame) decode_video(m);
      else if (m.type === media_type.audio) decode_audio(m);
      else return false;
      return true;
    },
    counts: () => ({ ...counts }),
    stop() {
      for (const decoder of [video, audio]) {
        if (decoder && decoder.state !== 'closed') {
          try { decoder.close(); } catch { /* closed meanwhile */ }
        }
      }
    },
  };
}

// ---- In the page: the picture and the sound in `video`.

// Chromium takes decoded frames as a track of its own; elsewhere the picture is drawn on a
// canvas whose stream the element shows, and the sound is scheduled on an audio context.
function make_output(video) {
  if (typeof MediaStreamTrackGenerator === 'function') {
    const picture = new MediaStreamTrackGenerator({ kind: 'video' });
    const sound = new MediaStreamTrackGenerator({ kind: 'audio' });
    const pictures = picture.writable.getWriter();
    const sounds = sound.writable.getWriter();
    video.srcObject = new MediaStream([picture, sound]);
    const write = (writer, item) => writer.write(item).catch(() => item.close());
    return {
      // A picture writer that has not caught up drops the frame: the newest picture counts.
      // Sound is never dropped here, since a gap is heard.
      show: (frame) => {
        if (pictures.desiredSize !== null && pictures.desiredSize <= 0) frame.close();
        else write(pictures, frame);
      },
      play: (data) => write(sounds, data),
      stop() {
        pictures.close().catch(() => {});
        sounds.close().catch(() => {});
        picture.stop();
        sound.stop();
      },
    };
  }
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  video.srcObject = canvas.captureStream();
  let sound = null;
  let at = 0;
  return {
    show(frame) {
      if (canvas.width !== frame.displayWidth) canvas.width = frame.displayWidth;
      if (canvas.height !== frame.displayHeight) canvas.height = frame.displayHeight;
      context.drawImage(frame, 0, 0);
      frame.close();
    },
    play(data) {
      sound = sound || new AudioContext({ sampleRate: data.sampleRate });
      const buffer = sound.createBuffer(data.numberOfChannels, data.numberOfFrames, data.sampleRate);
      for (let c = 0; c < data.numberOfChannels; ++c) {
        const samples = new Float32Array(data.numberOfFrames);
        data.copyTo(samples, { planeIndex: c, format: 'f32-planar' });
        buffer.copyToChannel(samples, c);
      }
      data.close();
      const source = sound.createBufferSource();
      source.buffer = buffer;
      source.connect(sound.destination);
      // Late packets start now rather than pile up behind the clock.
      at = Math.max(at, sound.currentTime);
      source.start(at);
      at += buffer.duration;
    },
    stop() {
      if (sound) sound.close().catch(() => {});
    },
  };
}

// Plays the guest's stream over the socket beside the page: `start_input(connection)` sets up
// the page's input on the socket's channels and returns the function that stops it;
// on_state(state, detail) hears 'connecting', 'open' and 'closed' (with the close's code and
// reason); play(), when given, starts the element once the socket is open (else the element
// plays muted until a gesture when the browser holds sound back). Returns { stop, counts }.
export function play_over_socket(video, token, guest_id, start_input, on_state = () => {},
                                 play = null) {
  let socket;
  try {
    socket = new WebSocket(socket_url(window.location), socket_protocols(token, guest_id));
  } catch (error) {
    on_state('closed', { code: 0, reason: String(error?.message || error) });
    return { stop() {}, counts: () => ({}) };
  }
  socket.binaryType = 'arraybuffer';
  const output = make_output(video);
  const player = make_media_player({
    show_video: output.show,
    play_audio: output.play,
    on_error: (text) => console.debug(`stream: ${text}`),
  });
  const connection = socket_connection(socket);
  const stop_input = start_input(connection);
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    stop_input();
    player.stop();
    output.stop();
  };
  on_state('connecting', {});
  socket.addEventListener('open', () => {
    const playing = play ? (play(), null) : video.play();
    // Without a gesture of the user the browser may refuse sound: play silently until one.
    if (playing) {
      playing.catch(() => {
        video.muted = true;
        video.play().catch(() => {});
        const unmute = () => { video.muted = false; };
        window.addEventListener('pointerdown', unmute, { once: true });
        window.addEventListener('keydown', unmute, { once: true });
      });
    }
    connection.opened();
    on_state('open', {});
  });
  socket.addEventListener('message', (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const m = read_media_message(event.data);
    if (!m || player.take(m)) return;
    if (m.type === media_type.host || m.type === media_type.rewind) {
      connection.deliver(m.payload, m.type === media_type.rewind);
    }
  });
  socket.addEventListener('close', (event) => {
    connection.closed();
    end();
    on_state('closed', { code: event.code, reason: event.reason });
  });
  return {
    stop() {
      end();
      socket.close();
    },
    counts: player.counts,
  };
}
