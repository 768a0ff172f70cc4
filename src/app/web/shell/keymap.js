// The keyboard-to-controller map in the engine's own syntax: comma-separated key=target pairs,
// the empty value meaning the engine's default map (so a map equal to it is written empty and
// the engine keeps following its default).

export const DEFAULT_MAP = 'W=ls_up,A=ls_left,S=ls_down,D=ls_right,UP=rs_up,LEFT=rs_left,DOWN=rs_down,RIGHT=rs_right,'
  + 'SPACE=a,LSHIFT=b,F=x,R=y,Q=lb,E=rb,Z=lt,C=rt,ENTER=start,TAB=back,BACKSPACE=back,1=dpad_up,2=dpad_down,'
  + '3=dpad_left,4=dpad_right,LCTRL=ls,V=rs';

export const PAD_GROUPS = [
  { id: 'face', label: 'Face buttons', targets: ['a', 'b', 'x', 'y'] },
  { id: 'shoulders', label: 'Bumpers and triggers', targets: ['lb', 'rb', 'lt', 'rt'] },
  { id: 'left_stick', label: 'Left stick', targets: ['ls_up', 'ls_down', 'ls_left', 'ls_right', 'ls'] },
  { id: 'right_stick', label: 'Right stick', targets: ['rs_up', 'rs_down', 'rs_left', 'rs_right', 'rs'] },
  { id: 'dpad', label: 'D-pad', targets: ['dpad_up', 'dpad_down', 'dpad_left', 'dpad_right'] },
  { id: 'menu', label: 'View and Menu', targets: ['back', 'start'] },
];

export const TARGET_LABELS = {
  a: 'A', b: 'B', x: 'X', y: 'Y', lb: 'LB', rb: 'RB', lt: 'LT', rt: 'RT',
  ls_up: 'Up', ls_down: 'Down', ls_left: 'Left', ls_right: 'Right', ls: 'Click',
  rs_up: 'Up', rs_down: 'Down', rs_left: 'Left', rs_right: 'Right', rs: 'Click',
  dpad_up: 'Up', dpad_down: 'Down', dpad_left: 'Left', dpad_right: 'Right',
  back: 'View', start: 'Menu', guide: 'Guide',
};

const TARGETS = new Set(Object.keys(TARGET_LABELS));
// Targets named by their short label alone.
const SHORT = new Set(['face', 'shoulders', 'menu']);

export const CODE_NAMES = {
  Space: 'SPACE', Enter: 'ENTER', NumpadEnter: 'ENTER', Tab: 'TAB', Backspace: 'BACKSPACE', Escape: 'ESC',
  CapsLock: 'CAPSLOCK', ShiftLeft: 'LSHIFT', ShiftRight: 'RSHIFT', ControlLeft: 'LCTRL', ControlRight: 'RCTRL',
  AltLeft: 'LALT', AltRight: 'RALT', ArrowUp: 'UP', ArrowDown: 'DOWN', ArrowLeft: 'LEFT', ArrowRight: 'RIGHT',
};

export const KEY_WORDS = {
  SPACE: 'Space', ENTER: 'Enter', TAB: 'Tab', BACKSPACE: 'Backspace', ESC: 'Esc', CAPSLOCK: 'Caps Lock',
  LSHIFT: 'Shift', RSHIFT: 'Right Shift', LCTRL: 'Ctrl', RCTRL: 'Right Ctrl', LALT: 'Alt', RALT: 'Right Alt',
  UP: '↑', DOWN: '↓', LEFT: '←', RIGHT: '→',
};

function upperKey(key) {
  return /^0x/i.test(key) ? `0x${key.slice(2).toUpperCase()}` : key.toUpperCase();
}

// Bindings are [key, target] pairs in the map's order.
export function parseMap(value) {
  const text = String(value ?? '').trim() ? String(value) : DEFAULT_MAP;
  const bindings = [];
  for (const entry of text.split(',')) {
    const at = entry.indexOf('=');
    if (at < 0) continue;
    const key = entry.slice(0, at).trim();
    const target = entry.slice(at + 1).trim().toLowerCase();
    if (!key || !target || !TARGETS.has(target)) continue;
    bindings.push([upperKey(key), target]);
  }
  return bindings;
}

export function serializeMap(bindings) {
  const text = bindings.map(([key, target]) => `${key}=${target}`).join(',');
  return text === DEFAULT_MAP ? '' : text;
}

// A key drives one target: binding it takes it from any other.
export function bindKey(bindings, key, target) {
  return [...bindings.filter(([k]) => k !== key), [key, target]];
}

export function unbindKey(bindings, key, target) {
  return bindings.filter(([k, t]) => !(k === key && t === target));
}

export function keysOf(bindings, target) {
  return bindings.filter(([, t]) => t === target).map(([k]) => k);
}

export function keyName(event) {
  const code = String(event?.code ?? '');
  if (Object.hasOwn(CODE_NAMES, code)) return CODE_NAMES[code];
  let found = /^Key([A-Z])$/.exec(code);
  if (found) return found[1];
  found = /^Digit([0-9])$/.exec(code);
  if (found) return found[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  const keyCode = Number(event?.keyCode);
  if (Number.isInteger(keyCode) && keyCode >= 1 && keyCode <= 255) return `0x${keyCode.toString(16).toUpperCase().padStart(2, '0')}`;
  return null;
}

export function keyLabel(key) {
  return KEY_WORDS[key] ?? key;
}

export function targetName(target) {
  const group = PAD_GROUPS.find((g) => g.targets.includes(target));
  const label = TARGET_LABELS[target] ?? target;
  if (!group || SHORT.has(group.id)) return label;
  return `${group.label} ${label.toLowerCase()}`;
}
