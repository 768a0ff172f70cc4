// The rewind bar shown over the stream: what the host keeps, a step back, and the way to live.
import { make_rewind_model } from './webrtc_viewer_rewind.js';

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
  bar.append(text, back, live);
  video.parentElement.appendChild(bar);

  const show = () => {
    const view = model.view();
    bar.hidden = !view.shown;
    if (!view.shown) return;
    bar.dataset.mode = view.rewinding ? 'rewind' : 'live';
    text.textContent = view.text;
    back.disabled = !view.may_rewind;
    live.hidden = !view.rewinding;
  };
  back.onclick = () => { if (model.back(step_seconds)) show(); };
  live.onclick = () => { if (model.live()) show(); };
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
      if (!model.message(bytes)) return false;
      show();
      return true;
    },
    stop() {
      clearTimeout(asking);
      bar.remove();
    },
  };
}
