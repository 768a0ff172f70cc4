// Touch on the page: in touch mode one finger is the host's pointer with its left button (a
// tap clicks, a drag drags) and a long press clicks the right button, sent as the pointer and
// button messages the host reads; and the on-screen gamepad, one pad whose buttons and stick
// are the page's own, sent as a gamepad's arrival, state and removal. No DOM here.
import { pointer_message, button_message } from './webrtc_viewer_state.js';
import { gamepad_arrival, gamepad_removal, gamepad_state } from './webrtc_viewer_gamepad.js';

const long_press_ms = 600;
const still_px = 12;

// send(bytes) goes to the host. down/move/up take a finger's id, its point of the picture
// (picture pixels), its client point and the time; a second finger lets go of the first
// (two fingers zoom the page's picture).
export function make_touch_mode(send) {
  let finger = null; // { id, at, start, client, pressed, moved }
  const point = (at, size) => pointer_message(at.x, at.y, size.width, size.height);
  return {
    get active() { return finger !== null; },
    down(id, at, size, client, now) {
      if (finger) {
        this.cancel();
        return;
      }
      finger = { id, at, size, start: now, client, pressed: true, moved: false };
      send(point(at, size));
      send(button_message(0, true));
    },
    move(id, at, size, client) {
      if (!finger || finger.id !== id) return;
      if (Math.hypot(client.x - finger.client.x, client.y - finger.client.y) > still_px) finger.moved = true;
      finger.at = at;
      send(point(at, size));
    },
    up(id, now) {
      if (!finger || finger.id !== id) return;
      const long = !finger.moved && now - finger.start >= long_press_ms;
      send(button_message(0, false));
      if (long) {
        send(button_message(2, true));
        send(button_message(2, false));
      }
      finger = null;
    },
    // The finger left without an end (a second finger, the page hidden): its button goes up.
    cancel() {
      if (finger && finger.pressed) send(button_message(0, false));
      finger = null;
    },
  };
}

// The on-screen pad's controls by name, as the browser's standard layout numbers its buttons.
export const pad_buttons = {
  a: 0, b: 1, x: 2, y: 3, lb: 4, rb: 5, back: 8, start: 9, up: 12, down: 13, left: 14, right: 15,
};
export const pad_slot = 0;

// One pad of the page's own: press(name)/release(name) and stick(x, y) (each -1..1, up is -1
// as on a browser's pad) give the messages to send; show() its arrival and state, hide() its removal.
export function make_virtual_pad() {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
  const axes = [0, 0, 0, 0];
  let shown = false;
  const state = () => gamepad_state(pad_slot, { index: pad_slot, buttons, axes });
  return {
    get shown() { return shown; },
    show() {
      if (shown) return [];
      shown = true;
      return [gamepad_arrival(pad_slot), state()];
    },
    hide() {
      if (!shown) return [];
      shown = false;
      for (const b of buttons) { b.pressed = false; b.value = 0; }
      axes.fill(0);
      return [gamepad_removal(pad_slot)];
    },
    press(name, down = true) {
      const index = pad_buttons[name];
      if (!shown || index === undefined || buttons[index].pressed === down) return [];
      buttons[index].pressed = down;
      buttons[index].value = down ? 1 : 0;
      return [state()];
    },
    release(name) { return this.press(name, false); },
    stick(x, y) {
      if (!shown) return [];
      const clamp = (v) => Math.max(-1, Math.min(1, Number.isFinite(v) ? v : 0));
      axes[0] = clamp(x);
      axes[1] = clamp(y);
      return [state()];
    },
  };
}
