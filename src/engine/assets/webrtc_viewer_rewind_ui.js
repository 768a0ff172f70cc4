// The rewind bar shown over the stream: what the host keeps, a step back, the way to live, and
// a clip of the last moments, saved by the page as an MP4 file once the host delivered it whole
// and the guest presses Save (a download the browser takes as the user's own); the owner may
// trim it first.
import { make_rewind_model, fetch_message, init_codecs, hole_step } from './webrtc_viewer_rewind.js';
import { make_clips, read_piece, make_assembler, piece_kind, clip_name } from './webrtc_viewer_clips.js';
import { start_clip_editor } from './webrtc_viewer_clip_editor.js';

// Fragments asked for at a time, and how much is kept ready ahead of what plays.
const fetch_count = 4;
const ahead_seconds = 4;
// A fetch unanswered this long is asked again.
const fetch_wait_ms = 2000;
// A stalled element sends no events: the page looks at it this often, for a hole to step over
// or an unanswered fetch to ask again. A seek this long unfinished has stalled.
const watch_ms = 250;
const seek_stall_ms = 1000;

// The recording played from `at_us` on in a picture of its own over the live one, from the
// fragments the host sends on the rewind's channel (Media Source Extensions). send(bytes) goes
// to the host; piece(p) takes each media piece; stop() takes the picture away.
function start_playback(live_video, send, epoch, at_us) {
  const video = document.createElement('video');
  video.className = 'rewind-video';
  video.playsInline = true;
  video.muted = live_video.muted;
  Object.assign(video.style, { position: 'absolute', zIndex: '1', background: '#000',
                               left: `${live_video.offsetLeft}px`, top: `${live_video.offsetTop}px`,
                               width: `${live_video.clientWidth}px`, height: `${live_video.clientHeight}px`,
                               objectFit: 'contain' });
  live_video.parentElement.appendChild(video);
  const live_was_muted = live_video.muted;
  live_video.muted = true;
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  const assembler = make_assembler();
  let buffer = null;
  let base_us = null; // the epoch's base: media time 0
  const waiting = []; // segments waiting for the buffer
  let asked_until = at_us; // where the next fetch starts
  let outstanding = false;
  let started = false;
  let stopped = false;
  let received = 0; // fragments of the fetch in flight
  let asked_at = 0;
  const ask = () => {
    if (outstanding || stopped) return;
    outstanding = true;
    received = 0;
    asked_at = performance.now();
    send(fetch_message(epoch, asked_until, fetch_count, 0, 0));
  };
  const pump = () => {
    if (!buffer || buffer.updating || waiting.length === 0 || stopped) return;
    try {
      buffer.appendBuffer(waiting.shift());
    } catch (error) {
      console.info(`rewind: a fragment could not be played (${error.name})`);
    }
  };
  const play_from_start = () => {
    if (started || !buffer || buffer.buffered.length === 0 || base_us === null) return;
    started = true;
    const want = (at_us - base_us) / 1e6;
    const first = buffer.buffered.start(0);
    video.currentTime = Math.max(first, Math.min(want, buffer.buffered.end(0) - 0.05));
    // Without the user's leave for sound the past plays muted.
    video.play().catch(() => {
      video.muted = true;
      video.play().catch(() => {});
    });
  };
  // The recording's chunks may leave small holes between them, where the element would wait
  // for ever: it goes on from the next chunk.
  let seeking_since = 0;
  video.addEventListener('seeking', () => { seeking_since = performance.now(); });
  const skip_hole = () => {
    const ranges = buffer.buffered;
    const spans = [];
    for (let i = 0; i < ranges.length; ++i) spans.push([ranges.start(i), ranges.end(i)]);
    const stalled = !video.paused && video.readyState < HTMLMediaElement.HAVE_FUTURE_DATA &&
      (!video.seeking || performance.now() - seeking_since >= seek_stall_ms);
    const next = hole_step(spans, video.currentTime, stalled);
    if (next !== null) video.currentTime = next;
  };
  const keep_ahead = () => {
    if (!buffer || stopped) return;
    if (started) skip_hole();
    const ranges = buffer.buffered;
    const end = ranges.length ? ranges.end(ranges.length - 1) : 0;
    if (outstanding && performance.now() - asked_at > fetch_wait_ms) outstanding = false;
    if (end - video.currentTime < ahead_seconds) ask();
  };
  // The buffer is made once the source is open and the first initialisation segment named
  // the codecs, whichever comes last.
  let type = null;
  const type_of = (segment) => {
    const codecs = init_codecs(segment);
    const named = codecs ? `video/mp4; codecs="${codecs.join(', ')}"` : '';
    if (!named || !MediaSource.isTypeSupported(named)) {
      console.info(`rewind: this browser cannot play the recording (${named || 'unknown codec'})`);
      return '';
    }
    return named;
  };
  const make_buffer = () => {
    if (buffer || !type || source.readyState !== 'open') return;
    buffer = source.addSourceBuffer(type);
    buffer.mode = 'segments';
    buffer.addEventListener('updateend', () => {
      play_from_start();
      pump();
      keep_ahead();
    });
  };
  source.addEventListener('sourceopen', () => {
    make_buffer();
    pump();
  });
  video.addEventListener('timeupdate', keep_ahead);
  video.addEventListener('waiting', keep_ahead);
  const watching = setInterval(keep_ahead, watch_ms);
  ask();
  return {
    video,
    piece(p) {
      const whole = assembler.add(p);
      if (!whole || stopped) return;
      if (whole.kind === piece_kind.init) {
        base_us = p.time_us;
        if (!buffer) type = type_of(whole.data);
        waiting.push(whole.data);
        make_buffer();
      } else if (whole.kind === piece_kind.fragment) {
        asked_until = p.time_us + p.span_us;
        received += 1;
        if (received >= fetch_count) outstanding = false;
        waiting.push(whole.data);
      }
      pump();
    },
    stop() {
      stopped = true;
      clearInterval(watching);
      video.pause();
      URL.revokeObjectURL(video.src);
      video.remove();
      live_video.muted = live_was_muted;
    },
  };
}

const clip_seconds = 30;

// The browser's own download of the bytes under the name, started from the user's click: ''
// once the browser has it, else why not. The file's address stays valid for the browser to
// read it however long it takes to begin.
const saved_url_ms = 10 * 60000;
function save_file(bytes, name) {
  let url = '';
  try {
    url = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
    const link = document.createElement('a');
    if (!('download' in link)) throw new Error('this browser saves no files from a page');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } catch (error) {
    if (url) URL.revokeObjectURL(url);
    return error?.message || String(error);
  }
  setTimeout(() => URL.revokeObjectURL(url), saved_url_ms);
  return '';
}

const step_seconds = 10;
// The host takes the page's ask only once the stream's media has started, which may come after
// the channel opens: the page asks again until a state comes, this often and this many times.
const ask_ms = 1000;
const asks_max = 10;

// Starts the bar over `video`, whose parent it is placed in; send(bytes) goes to the host.
// message(bytes) takes each message of the input channels and answers whether it was the
// rewind's; ask() asks the host for its state once the channel is open, until it answers.
// owner() says whether the page is the host's owner's, who may trim a clip through the owner
// routes with call(method, path, options).
export function start_rewind(video, send, { owner = () => false, call = null } = {}) {
  const model = make_rewind_model(send);
  const bar = document.createElement('div');
  bar.className = 'rewind-bar';
  bar.hidden = true;
  Object.assign(bar.style, { position: 'absolute', zIndex: '3' });
  const text = document.createElement('span');
  text.className = 'rewind-state';
  const back = document.createElement('button');
  back.type = 'button';
  back.className = 'rewind-back';
  back.textContent = `Back ${step_seconds} s`;
  const live = document.createElement('button');
  live.type = 'button';
  live.className = 'rewind-live';
  live.textContent = 'Live';
  const clip = document.createElement('button');
  clip.type = 'button';
  clip.className = 'rewind-clip';
  clip.textContent = `Clip the last ${clip_seconds} s`;
  const clip_note = document.createElement('span');
  clip_note.className = 'note clip-state';
  clip_note.setAttribute('role', 'status');
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'rewind-clip-save';
  save.textContent = 'Save the clip';
  save.hidden = true;
  bar.append(text, back, live, clip, clip_note, save);
  let delivered = null; // the clip waiting for the guest's Save
  const editor = call
    ? start_clip_editor(bar, { call, save: save_file, name: () => clip_name(Date.now(), true) })
    : null;
  const clips = make_clips(send, (file) => {
    delivered = file;
    if (editor && owner()) editor.show(file);
    show();
  });
  save.onclick = () => {
    if (!delivered) return;
    const error = save_file(delivered.bytes, delivered.name);
    clips.saved(error);
    if (!error) delivered = null;
    show();
  };
  video.parentElement.appendChild(bar);

  let playback = null;
  const show = () => {
    const view = model.view();
    // The host took the guest back to live (a new recording, the right gone): so does the picture.
    if (playback && !view.rewinding) {
      playback.stop();
      playback = null;
    }
    bar.hidden = !view.shown;
    if (!view.shown) return;
    bar.dataset.mode = view.rewinding ? 'rewind' : 'live';
    text.textContent = view.text;
    back.disabled = !view.may_rewind;
    live.hidden = !view.rewinding;
    clip.hidden = !clips.may_clip;
    clip_note.textContent = clips.words();
    save.hidden = !delivered;
  };
  back.onclick = () => {
    if (!model.back(step_seconds)) return;
    const at = model.position;
    if (playback) playback.stop();
    playback = typeof MediaSource === 'function' && at
      ? start_playback(video, send, at.epoch, at.at_us) : null;
    show();
  };
  live.onclick = () => { if (model.live()) show(); };
  clip.onclick = () => {
    if (!clips.ask(clip_seconds)) return;
    delivered = null;
    if (editor) editor.hide();
    show();
  };
  let asking = 0;
  let asked = 0;
  const ask = () => {
    asking = 0;
    if (model.view().shown || asked >= asks_max) return;
    asked += 1;
    model.ask();
    asking = setTimeout(ask, ask_ms);
  };
  return {
    ask() {
      clearTimeout(asking);
      asked = 0;
      ask();
    },
    message(bytes) {
      if (clips.message(bytes)) {
        show();
        return true;
      }
      if (!model.message(bytes)) return false;
      show();
      return true;
    },
    // A message of the rewind's own channel: a media piece, or else none of its own.
    piece(bytes) {
      const p = read_piece(bytes);
      if (!p) return false;
      if (p.kind === piece_kind.clip) {
        clips.piece(bytes);
        show();
      } else if (playback) {
        playback.piece(p);
      }
      return true;
    },
    stop() {
      clearTimeout(asking);
      if (playback) playback.stop();
      if (editor) editor.stop();
      bar.remove();
    },
  };
}
