// Touch on the page's controls: on a touch screen the touch mode (for a guest with the mouse
// right) and the on-screen gamepad (for a guest with the gamepad right), each behind a button.
import { picture_point } from './webrtc_viewer_state.js';
import { make_touch_mode, make_virtual_pad } from './webrtc_viewer_touch.js';

const rights_ms = 1000;
const pad_layout = [['up', '▲'], ['left', '◀'], ['right', '▶'], ['down', '▼'],
                    ['x', 'X'], ['y', 'Y'], ['a', 'A'], ['b', 'B'], ['back', 'Back'], ['start', 'Start']];

const touch_screen = () => (navigator.maxTouchPoints || 0) > 0 ||
  (typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches);

// sender: the stream's input sender. Returns the function that takes it all away.
export function start_touch(video, sender) {
  const controls = document.getElementById('controls');
  const toggle = (text) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.hidden = true;
    b.setAttribute('aria-pressed', 'false');
    controls.insertBefore(b, document.getElementById('fullscreen'));
    return b;
  };
  const touch_button = toggle('Touch mode');
  touch_button.className = 'touch-mode';
  const pad_button = toggle('Gamepad');
  pad_button.className = 'touch-pad';

  const mode = make_touch_mode((m) => sender.send('mouse', m));
  let touching = false;
  const size = () => ({ width: video.videoWidth, height: video.videoHeight });
  const at = (event) => picture_point(event.clientX, event.clientY, video.getBoundingClientRect(),
                                      video.videoWidth, video.videoHeight);
  const on = (handler) => (event) => {
    if (!touching || event.pointerType !== 'touch') return;
    event.preventDefault();
    handler(event);
  };
  const down = on((event) => {
    const p = at(event);
    if (!p) return;
    try { video.setPointerCapture(event.pointerId); } catch { /* a pointer already gone */ }
    mode.down(event.pointerId, p, size(), { x: event.clientX, y: event.clientY }, performance.now());
  });
  const move = on((event) => {
    const p = at(event);
    if (p) mode.move(event.pointerId, p, size(), { x: event.clientX, y: event.clientY });
  });
  const up = on((event) => mode.up(event.pointerId, performance.now()));
  const cancel = on(() => mode.cancel());
  video.addEventListener('pointerdown', down);
  video.addEventListener('pointermove', move);
  video.addEventListener('pointerup', up);
  video.addEventListener('pointercancel', cancel);
  const set_touching = (yes) => {
    touching = yes;
    if (!yes) mode.cancel();
    touch_button.setAttribute('aria-pressed', String(yes));
    video.style.touchAction = yes ? 'none' : '';
  };
  touch_button.addEventListener('click', () => set_touching(!touching));

  const pad = make_virtual_pad();
  const pad_box = document.createElement('div');
  pad_box.className = 'touch-gamepad';
  pad_box.hidden = true;
  Object.assign(pad_box.style, { display: 'none', flexWrap: 'wrap', gap: '0.4rem', touchAction: 'none',
                                 userSelect: 'none' });
  const send_all = (messages) => { for (const m of messages) sender.send('gamepad', m); };
  for (const [name, label] of pad_layout) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.dataset.pad = name;
    const press = (yes) => (event) => {
      event.preventDefault();
      send_all(yes ? pad.press(name) : pad.release(name));
    };
    b.addEventListener('pointerdown', press(true));
    b.addEventListener('pointerup', press(false));
    b.addEventListener('pointercancel', press(false));
    b.addEventListener('pointerleave', press(false));
    b.addEventListener('contextmenu', (event) => event.preventDefault());
    pad_box.appendChild(b);
  }
  controls.after(pad_box);
  const set_pad = (yes) => {
    pad_box.hidden = !yes;
    pad_box.style.display = yes ? 'flex' : 'none';
    pad_button.setAttribute('aria-pressed', String(yes));
    send_all(yes ? pad.show() : pad.hide());
  };
  pad_button.addEventListener('click', () => set_pad(!pad.shown));

  // The buttons follow the guest's rights and the screen.
  const follow = () => {
    const screen = touch_screen();
    const mouse = screen && sender.allowed('mouse');
    const gamepad = screen && sender.allowed('gamepad');
    touch_button.hidden = !mouse;
    pad_button.hidden = !gamepad;
    if (!mouse && touching) set_touching(false);
    if (!gamepad && pad.shown) set_pad(false);
  };
  follow();
  const timer = setInterval(follow, rights_ms);
  return () => {
    clearInterval(timer);
    set_touching(false);
    if (pad.shown) set_pad(false);
    video.removeEventListener('pointerdown', down);
    video.removeEventListener('pointermove', move);
    video.removeEventListener('pointerup', up);
    video.removeEventListener('pointercancel', cancel);
    touch_button.remove();
    pad_button.remove();
    pad_box.remove();
  };
}
