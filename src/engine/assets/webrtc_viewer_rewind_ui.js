// The rewind bar shown over the stream: what the host keeps, a step back, the way to live, and
// a clip of the last moments, saved by the page as an MP4 file once the host delivers it.
import { make_rewind_model } from './webrtc_viewer_rewind.js';
import { make_clips } from './webrtc_viewer_clips.js';

const clip_seconds = 30;

// The browser's own download of the bytes under the name.
function save_file(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const step_seconds = 10;
// The host takes the page's ask only once the stream's media has started, which may come after
// the channel opens: the page asks again until a state comes, this often and this many times.
const ask_ms = 1000;
const asks_max = 10;

// Starts the bar over `video`, whose parent it is placed in; send(bytes) goes to the host.
// message(bytes) takes each message of the input channels and answers whether it was the
// rewind's; ask() asks the host for its state once the channel is open, until it answers.
export function start_rewind(video, send) {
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
  bar.append(text, back, live, clip, clip_note);
  const clips = make_clips(send, (bytes, name) => {
    save_file(bytes, name);
    show();
  });
  video.parentElement.appendChild(bar);

  const show = () => {
    const view = model.view();
    bar.hidden = !view.shown;
    if (!view.shown) return;
    bar.dataset.mode = view.rewinding ? 'rewind' : 'live';
    text.textContent = view.text;
    back.disabled = !view.may_rewind;
    live.hidden = !view.rewinding;
    clip.hidden = !clips.may_clip;
    clip_note.textContent = clips.words();
  };
  back.onclick = () => { if (model.back(step_seconds)) show(); };
  live.onclick = () => { if (model.live()) show(); };
  clip.onclick = () => { if (clips.ask(clip_seconds)) show(); };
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
      if (!clips.piece(bytes)) return false;
      show();
      return true;
    },
    stop() {
      clearTimeout(asking);
      bar.remove();
    },
  };
}
