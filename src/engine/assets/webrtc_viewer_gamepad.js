// Gamepads: read by the stream's input channel once a guest may play. The browser gives no
// events for a pad's buttons and sticks, so the pads are polled and only changes are sent:
// an arrival when a pad appears, its state whenever a button, trigger or stick moves, and a
// removal when it goes. The host takes four slots, one pad per guest at a time.

const slots = 4;
const poll_ms = 10;

// The host's button bits for the browser's standard layout, by button index. Triggers (6
// and 7) are analogue values of their own; the guide button (16) is never the guest's.
const button_bits = [
  0x1000, 0x2000, 0x4000, 0x8000, // A, B, X, Y
  0x0100, 0x0200, 0, 0,           // shoulders, (triggers)
  0x0020, 0x0010,                 // back, start
  0x0040, 0x0080,                 // stick clicks
  0x0001, 0x0002, 0x0004, 0x0008, // pad up, down, left, right
];

const pressed = (button) => !!button && (button.pressed || button.value > 0.5);
const trigger = (button) => Math.round(Math.min(1, Math.max(0, button ? button.value : 0)) * 255);
// Up is positive on the host, down on the browser's vertical axes.
const stick = (value, flip) => {
  const v = Math.min(1, Math.max(-1, Number.isFinite(value) ? value : 0));
  return Math.round((flip ? -v : v) * 32767);
};

export const gamepad_arrival = (slot) => Uint8Array.of(7, slot);
export const gamepad_removal = (slot) => Uint8Array.of(9, slot);

// The 16-byte state of one pad as the browser's Gamepad object shows it.
export function gamepad_state(slot, pad) {
  const out = new Uint8Array(16);
  const view = new DataView(out.buffer);
  const buttons = pad.buttons || [];
  let bits = 0;
  button_bits.forEach((bit, i) => { if (bit && pressed(buttons[i])) bits |= bit; });
  const axes = pad.axes || [];
  out[0] = 8;
  out[1] = slot;
  view.setUint32(2, bits >>> 0, true);
  out[6] = trigger(buttons[6]);
  out[7] = trigger(buttons[7]);
  view.setInt16(8, stick(axes[0], false), true);
  view.setInt16(10, stick(axes[1], true), true);
  view.setInt16(12, stick(axes[2], false), true);
  view.setInt16(14, stick(axes[3], true), true);
  return out;
}

const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// What to send for one look at the pads, given what was sent before (slot -> last state,
// updated in place). A pad beyond the host's slots is left out.
export function gamepad_changes(known, pads) {
  const out = [];
  const seen = new Set();
  for (const pad of pads || []) {
    if (!pad || pad.connected === false || !(pad.index >= 0 && pad.index < slots)) continue;
    seen.add(pad.index);
    const state = gamepad_state(pad.index, pad);
    const last = known.get(pad.index);
    if (!last) out.push(gamepad_arrival(pad.index));
    if (!last || !same(last, state)) out.push(state);
    known.set(pad.index, state);
  }
  for (const slot of [...known.keys()]) {
    if (!seen.has(slot)) {
      known.delete(slot);
      out.push(gamepad_removal(slot));
    }
  }
  return out;
}

// Polls the pads while `allowed()` says the guest may play, sending each change. Without the
// right nothing is sent and the pads are forgotten, so that they arrive again once the right
// comes back. Returns the stop function.
export function start_gamepads(send, allowed, pads = () => navigator.getGamepads()) {
  const known = new Map();
  const timer = setInterval(() => {
    if (!allowed()) {
      known.clear();
      return;
    }
    let now = [];
    try {
      now = Array.from(pads() || []);
    } catch {
      return; // a page the browser gives no pads (no secure context, a policy)
    }
    for (const message of gamepad_changes(known, now)) send(message);
  }, poll_ms);
  return () => clearInterval(timer);
}
