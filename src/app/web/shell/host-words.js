// The Host pane's words and limits, pure: the gamepad types, the upload limit, the screen and
// idle choices, the hold time's bounds and steps, the never-heard list.

import * as engine from './engine.js';

// The controller games see; the values are the engine's own.
export const GAMEPAD_TYPES = [
  ['auto', 'Automatic', 'Follows the guest’s controller'],
  ['x360', 'Type A pad, first generation'],
  ['xone', 'Type A pad, second generation'],
  ['xseries', 'Type A pad, current'],
  ['ds4', 'Gamepad with touchpad'],
  ['ds5', 'Gamepad with touchpad and adaptive triggers'],
  ['switch', 'Type C pro pad'],
  ['generic', 'Generic'],
];

export const UPLOAD_LIMIT_MAX_MBPS = 150;
export const UPLOAD_LIMIT_START_MBPS = 50;
export const MAX_NEVER_HEARD = 64;
export const PC_NAME_MAX = 64;
const HOLD_FLOOR_MS = 250;
const HOLD_CEILING_MS = 3000;

export const SCREEN_MODES = [
  ['off', 'Off', 'Your devices see the PC’s screen'],
  ['headless', 'Headless', 'Added when the PC has no screen on'],
  ['extend', 'Extra', 'Added at your size, as main screen'],
  ['private', 'Private', 'Added; PC screens off meanwhile'],
];

export const IDLE_KICK = [['0', 'Off'], ['5', 'After 5 minutes'], ['10', 'After 10 minutes'], ['15', 'After 15 minutes'],
  ['30', 'After 30 minutes'], ['60', 'After an hour']];

// A plain program file name: no path, wildcard, quote, list or bracket characters.
export const EXE_PATTERN = /^[^\\/:*?"<>|,[\]]+$/;

export function uploadLimitKbps(config) {
  const kbps = engine.asNumber(config?.webrtc_bitrate_kbps, 0);
  return kbps > 0 ? kbps : null;
}

export function heightText(height) {
  return Number(height) >= 2160 ? '4K' : `${height}p`;
}

export function guestMaxText(max) {
  const height = Number(max?.height) || 0;
  const fps = Number(max?.fps) || 0;
  if (height > 0 && fps > 0) return `${heightText(height)} · ${fps} fps`;
  if (height > 0) return heightText(height);
  if (fps > 0) return `${fps} fps`;
  return null;
}

// What the file's older caps still hold the stream to ("Also capped").
export function olderCaps(config) {
  return [
    engine.asNumber(config?.webrtc_max_height, 0) > 0 ? heightText(engine.asNumber(config.webrtc_max_height, 0)) : null,
    engine.asNumber(config?.webrtc_fps, 0) > 0 ? `${engine.asNumber(config.webrtc_fps, 0)} fps` : null,
    engine.asNumber(config?.webrtc_bitrate_min_kbps, 0) > 0 ? `at least ${bandwidthWords(engine.asNumber(config.webrtc_bitrate_min_kbps, 0))}` : null,
  ].filter(Boolean).join(' · ');
}

function bandwidthWords(kbps) {
  const tenths = Math.round(kbps / 100);
  return `${tenths % 10 === 0 ? tenths / 10 : (tenths / 10).toFixed(1)} Mbps`;
}

export function formatHoldMs(ms) {
  const value = Math.round(Number(ms) || 0);
  if (value < 1000) return `${value} ms`;
  return `${Number((value / 1000).toFixed(3))} s`;
}

// Engines that report no bounds get 250 ms at least; never more than 3 s.
export function holdBounds(priority) {
  const min = Number.isInteger(priority?.min_hold_ms) ? priority.min_hold_ms : HOLD_FLOOR_MS;
  const max = Math.min(Number.isInteger(priority?.max_hold_ms) ? priority.max_hold_ms : HOLD_CEILING_MS, HOLD_CEILING_MS);
  return { min, max, reported: Number.isInteger(priority?.min_hold_ms) };
}

// One step of the hold control: `more`, `less`, or a key of its field.
export function holdStep(value, step, { min, max }) {
  const clamp = (v) => Math.min(max, Math.max(min, v));
  switch (step) {
    case 'more':
      if (value >= max) return value;
      return Math.min(max, value + (value < 250 ? 50 : 250));
    case 'less':
      if (value > max) return max;
      return Math.max(min, value - (value <= 250 ? 50 : 250));
    case 'ArrowUp': return clamp(Math.min(value, max) + 50);
    case 'ArrowDown': return clamp(Math.min(value, max) - 50);
    case 'PageUp': return clamp(Math.min(value, max) + 250);
    case 'PageDown': return clamp(Math.min(value, max) - 250);
    case 'Home': return min;
    case 'End': return max;
    default: return value;
  }
}

// Typed hold time: an error text, or null when it may be saved.
export function holdError(text, { min, max }) {
  if (!/^\d+$/.test(String(text).trim())) return `Enter a whole number between ${min} and ${max} ms.`;
  const value = Number(String(text).trim());
  if (value < min || value > max) return `Between ${min} and ${max} ms (${formatHoldMs(min)} to ${formatHoldMs(max)}).`;
  return null;
}

// Adding to the never-heard list: the new list, or an error text.
export function addNeverHeard(list, typed) {
  const name = String(typed ?? '').trim().toLowerCase();
  if (!name) return { list };
  if (!EXE_PATTERN.test(name)) return { error: 'Just the file name, like voicechat.exe.' };
  if (list.includes(name)) return { list };
  if (list.length >= MAX_NEVER_HEARD) return { error: 'Up to 64 programs.' };
  return { list: [...list, name] };
}
