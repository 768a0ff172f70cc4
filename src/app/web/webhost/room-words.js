// The browser room's words and small readings: the guest page's address, the name it asks for,
// what the host's card says a viewer gets, and the guest page's title.

import { ROOM_ID } from './cloud.js';

export const NAME_MAX = 32;
const CODECS = { 'video/AV1': 'AV1', 'video/VP9': 'VP9', 'video/H264': 'H.264', 'video/VP8': 'VP8' };
const SURFACES = { screen: 'screen', window: 'window', tab: 'tab' };

// `/r/<room id>` with `#t=<share token>` or `#g=<guest token>`; `#room=<id>` stands in for the path.
export function parseRoomAddress(pathname, hash) {
  const fragment = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  const fromPath = /^\/r\/([^/]+)\/?$/.exec(String(pathname ?? ''))?.[1] ?? null;
  const candidate = fromPath ?? fragment.get('room');
  const room = candidate && ROOM_ID.test(candidate) ? candidate : null;
  const token = (key) => {
    const value = fragment.get(key);
    return value && /^[A-Za-z0-9._~-]{1,512}$/.test(value) ? value : null;
  };
  return { room, share: token('t'), guest: token('g') };
}

// The name screen's refusal, or null for a name it sends.
export function guestNameError(name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return 'Enter a name so the host knows who you are.';
  if ([...trimmed].length > NAME_MAX) return 'Use 32 characters or fewer.';
  return null;
}

export function codecName(mime) {
  return CODECS[mime] ?? String(mime ?? '').replace(/^video\//, '');
}

export function rateWords(kbps) {
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(1)} Mbps` : `${Math.round(kbps)} kbps`;
}

// What the host's card says one viewer gets.
export function viewerLine(viewer) {
  const state = viewer?.state;
  if (state === 'waiting' || state === 'connecting') return 'Connecting…';
  if (state === 'failed') return 'Connection failed. They can rejoin with the link.';
  if (state === 'paused') return 'Paused while their tab is hidden';
  const s = viewer?.stats;
  if (!s || !(s.width > 0) || !(s.height > 0)) return 'Watching';
  const line = `${s.width}×${s.height} · ${Math.round(s.fps ?? 0)} fps · ${codecName(viewer.codec)} · ${rateWords(s.kbps ?? 0)}`;
  return s.limitation === 'cpu' ? `${line} · limited by this computer` : line;
}

// The guest page's title: the host's surface in a session, else the product.
export function guestTitle(room, inSession) {
  if (!inSession || !room) return 'Kestrove';
  return `${room.host?.name || 'The host'}'s ${SURFACES[room.source] ?? 'screen'} · Kestrove`;
}
