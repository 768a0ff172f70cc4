// The live status of this computer's sharing as one model: who watches and at what, who has
// control, recording, slow streams, requests waiting and the stream numbers. The pill window
// and the main window's live strip both draw it, and the pill window's show rules read it.
// Pure functions of a snapshot (or of the pill's view): no page, no store.

import { appBlock, normalize } from './state.js';
import { hasControl, inUse, levelOf } from './rights.js';
import { personTier } from './tiers.js';
import { mbpsText } from './budget.js';

export const SLOW_RTT_MS = 150;
export const LOW_FPS_SHARE = 0.75;
export const SLOW_LOSS_PCT = 2;
export const SLOW_DROPPED_FPS = 5;
export const BUSY_ENCODE_SHARE = 0.8;

export const MODES = ['always', 'watching', 'off'];
export const MODE_WORDS = { always: 'Always', watching: 'When watched', off: 'Off' };

const LEVEL_WORDS = { view: 'View only', gamepad: 'Gamepad', kbm: 'Mouse & keys' };
const LEVEL_GLYPHS = { view: 'eye', gamepad: 'gamepad', kbm: 'keyboard' };
const RIGHT_KEYS = ['gamepad', 'kbm', 'draw', 'rewind', 'clip'];

export function levelWords(level) {
  return LEVEL_WORDS[level] ?? 'Custom';
}

export function levelGlyph(level) {
  return LEVEL_GLYPHS[level] ?? 'sliders';
}

function number(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function positive(value) {
  const n = number(value);
  return n !== null && n > 0 ? n : null;
}

export function linesText(height) {
  const h = positive(height);
  if (h === null) return '';
  return h >= 2160 ? '4K' : `${Math.round(h)}p`;
}

// "1080p60", "4K120"; only the lines without a rate; empty without a height.
export function pictureText(height, fps) {
  const lines = linesText(height);
  if (!lines) return '';
  const rate = positive(fps);
  return rate === null ? lines : `${lines}${Math.round(rate)}`;
}

// "m:ss", or "h:mm:ss" from an hour; empty for nothing held.
export function heldText(ms) {
  const total = Math.floor((number(ms) ?? 0) / 1000);
  if (total <= 0) return '';
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, '0');
  return hours ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
}

// "6 ms" or "6–22 ms" over the delays that are known; empty when none is.
export function delayText(delays) {
  const known = (delays || []).map(number).filter((d) => d !== null).map((d) => Math.round(d));
  if (!known.length) return '';
  const low = Math.min(...known);
  const high = Math.max(...known);
  return low === high ? `${low} ms` : `${low}–${high} ms`;
}

function oneDecimal(value) {
  return (Math.round(value * 10) / 10).toFixed(1);
}

// Why a stream is slow, first match, with the measured fact beside it (null when nothing was
// measured: the row then shows the delay). Measured health wins over the estimates.
export function slowReason(guest) {
  const stream = guest?.stream || {};
  const health = guest?.health || {};
  const loss = number(health.loss_pct);
  const dropped = number(health.dropped_fps);
  const encode = number(health.encode_ms);
  const rtt = number(guest?.rtt_ms);
  if (loss !== null ? loss >= SLOW_LOSS_PCT : rtt !== null && rtt >= SLOW_RTT_MS) {
    return { reason: 'Slow link', fact: loss !== null ? `${oneDecimal(loss)}% lost` : null };
  }
  const fps = positive(stream.fps);
  if (stream.limit === 'encoder' || (encode !== null && fps !== null && encode >= (BUSY_ENCODE_SHARE * 1000) / fps)) {
    return { reason: 'Encoder busy', fact: encode !== null ? `${Math.round(encode)} ms encode` : null };
  }
  const target = positive(stream.target?.fps);
  if (dropped !== null ? dropped >= SLOW_DROPPED_FPS : fps !== null && target !== null && fps < LOW_FPS_SHARE * target) {
    return { reason: 'Low frame rate', fact: dropped !== null ? `${Math.round(dropped)} dropped/s` : null };
  }
  return null;
}

export function watchingText(count) {
  return count ? `${count} watching` : 'Nobody watching';
}

export function controlText(names) {
  const list = names || [];
  if (!list.length) return '';
  if (list.length === 1) return `${list[0]} has control`;
  if (list.length === 2) return `${list[0]} and ${list[1]} have control`;
  return `${list.length} have control`;
}

export function recordingText(recording) {
  if (!recording?.on) return '';
  return recording.own ? 'Recording' : 'Rewind on';
}

// The recording mark's sentence: "Rewind on · 1:01 held".
export function recordingLine(recording) {
  const words = recordingText(recording);
  return words && recording.held ? `${words} · ${recording.held} held` : words;
}

export function degradedText(degraded) {
  const list = degraded || [];
  if (!list.length) return '';
  return list.length === 1 ? `Slow for ${list[0].name}` : `Slow for ${list.length}`;
}

export function waitingText(count) {
  return count ? `${count} waiting` : '';
}

export function summaryText(model) {
  if (model.paused) return `Paused, ${model.paused}`;
  return [
    model.watching ? 'Live' : 'Sharing', watchingText(model.watching), waitingText(model.waiting.length),
    controlText(model.control?.names), recordingText(model.recording), degradedText(model.degraded),
  ].filter(Boolean).join(', ');
}

function coachOf(guest) {
  const coach = guest?.coach;
  if (!coach || typeof coach !== 'object' || guest.intent === 'watch') return null;
  const holds = 'point_draw' in coach ? coach.point_draw === true : coach.point === true && coach.draw === true;
  return { holds, sees: coach.sees !== false, asks: coach.asks_draw === true };
}

function rewindRight(guest, key) {
  const section = guest?.rewind && typeof guest.rewind === 'object' ? guest.rewind : null;
  const field = key === 'rewind' ? 'look_back' : 'clip';
  if (section && field in section) return section[field] === true;
  if (guest?.permissions && key in guest.permissions) return guest.permissions[key] === true;
  return null;
}

function personOf(guest, state, permissionsOf) {
  const tier = personTier(guest, state);
  const name = (tier === 'trusted-device' && guest.device?.name) || guest.name || 'Guest';
  const squad = guest.intent === 'watch';
  const permissions = permissionsOf(guest) || {};
  const level = levelOf(permissions);
  const coach = coachOf(guest);
  const mode = guest.rewind?.mode;
  const lookingBack = mode === 'playing' || mode === 'paused';
  const stream = guest.stream || {};
  const height = positive(stream.height);
  const fps = positive(stream.fps);
  const kbps = number(guest.health?.sent_kbps) ?? number(stream.bitrate_kbps);
  const slow = slowReason(guest);
  const used = inUse(level, guest.activity);
  const rights = {
    gamepad: squad ? null : { on: Boolean(permissions.gamepad), used: used === 'gamepad' },
    kbm: squad ? null : { on: Boolean(permissions.keyboard || permissions.mouse), used: used === 'kbm' },
    draw: state.coach && coach && coach.sees ? { on: coach.holds, used: false } : null,
    rewind: rewindRight(guest, 'rewind') === null ? null : { on: rewindRight(guest, 'rewind'), used: lookingBack },
    clip: rewindRight(guest, 'clip') === null ? null : { on: rewindRight(guest, 'clip'), used: false },
  };
  return {
    id: guest.id, name, tier, level, squad, rights,
    control: !squad && hasControl(permissions), marks: Boolean(coach?.holds), asksDraw: Boolean(coach?.asks && !coach.holds),
    lookingBack, delay: number(guest.rtt_ms), picture: pictureText(height, fps), kbps, height, fps,
    slow: slow?.reason ?? null, slowFact: slow?.fact ?? null,
  };
}

function hostCanDraw(coach) {
  return Boolean(coach && typeof coach === 'object' && coach.mode !== 'off'
    && coach.host_screen_supported === true && coach.host_screen !== false);
}

function statsOf(people) {
  if (!people.length) return null;
  const best = people.filter((p) => p.height).sort((a, b) => b.height - a.height || (b.fps ?? 0) - (a.fps ?? 0))[0];
  const rates = people.map((p) => p.kbps).filter((k) => k !== null);
  return {
    picture: best ? best.picture : '',
    upload: rates.length ? mbpsText(rates.reduce((sum, k) => sum + k, 0)) : '',
    delay: delayText(people.map((p) => p.delay)),
  };
}

// The model of a snapshot or of the pill's view. `shown` lets the main window apply its
// changes in flight: the guests still shown and the permissions as shown.
export function indicatorModel(view, shown = {}) {
  const state = normalize(view);
  state.coach = view?.coach && typeof view.coach === 'object' ? view.coach : null;
  const on = state.engine.state === 'ready' && state.hosting.enabled === true;
  const block = on ? appBlock(state) : null;
  const connected = shown.guests ?? state.guests.filter((g) => g?.state === 'connected');
  const permissionsOf = shown.permissions ?? ((guest) => guest.permissions);
  const people = connected.map((guest) => personOf(guest, state, permissionsOf));
  const rightsColumns = Object.fromEntries(RIGHT_KEYS.map((key) => [key, people.some((p) => p.rights[key])]));
  if (state.coach?.mode === 'off') rightsColumns.draw = false;
  const waiting = [
    ...state.guests.filter((g) => g?.state === 'pending').map((g) => ({ id: g.id, name: personOf(g, state, permissionsOf).name, what: 'Join' })),
    ...connected.filter((g) => g.request && typeof g.request === 'object').map((g) => ({
      id: g.id, name: people.find((p) => p.id === g.id).name, what: levelWords(levelOf(g.request.permissions)),
    })),
    ...people.filter((p) => p.asksDraw).map((p) => ({ id: p.id, name: p.name, what: 'Draw' })),
    ...(Array.isArray(state.hosting.recording?.clip_requests) ? state.hosting.recording.clip_requests : [])
      .map((r, i) => ({ id: `clip:${i}:${r?.name ?? ''}`, name: r?.name || 'Guest', what: 'Clip' })),
  ];
  const holders = people.filter((p) => p.control);
  const control = holders.length ? {
    names: holders.map((p) => p.name),
    level: holders.some((p) => p.rights.kbm.on) ? 'kbm' : 'gamepad',
  } : null;
  const rec = state.hosting.recording;
  const recording = rec && (rec.rewind || rec.own)
    ? { on: true, own: Boolean(rec.own), held: heldText(rec.held_ms) } : { on: false, own: false, held: '' };
  return {
    sharing: on && !block,
    paused: block ? block.reason : null,
    draw: hostCanDraw(state.coach) ? { drawing: state.coach.drawing === true, platform: state.engine.platform } : null,
    computer: state.hosting.computer_name || '',
    watching: people.length,
    people,
    rightsColumns,
    waiting,
    control,
    recording,
    degraded: people.filter((p) => p.slow).map((p) => ({ id: p.id, name: p.name, reason: p.slow, fact: p.slowFact })),
    stats: statsOf(people),
  };
}

// What brings a faded pill back: joins and leaves, levels, marks, rights, requests, recording
// and slow streams. Delays and rates move all the time and are left out.
export function changeKey(model) {
  return JSON.stringify([
    model.sharing, model.paused, model.draw?.drawing ?? null,
    model.people.map((p) => [p.id, p.level, p.marks, RIGHT_KEYS.map((k) => (p.rights[k] ? p.rights[k].on : null))]),
    model.waiting.map((w) => [w.id, w.what]),
    [model.recording.on, model.recording.own],
    model.degraded.map((d) => [d.id, d.reason]),
  ]);
}

// ---------------------------------------------------------------- when the pill is up

export function hidePossible(indicator) {
  return indicator?.hide === 'supported' || indicator?.hide === 'confirmed';
}

function chosenMode(view) {
  const mode = view?.prefs?.indicator?.mode;
  return MODES.includes(mode) ? mode : null;
}

// The chosen mode, else When watched where the pill can be kept from viewers and Off elsewhere.
export function effectiveMode(view) {
  return chosenMode(view) ?? (hidePossible(view?.indicator) ? 'watching' : 'off');
}

export function wanted(view, model = indicatorModel(view)) {
  if (!model.sharing) return false;
  const mode = effectiveMode(view);
  return mode === 'always' || (mode === 'watching' && (model.watching > 0 || model.waiting.length > 0));
}

// A pill reaches the stream only when viewers may see it; otherwise its window must be out of
// capture, read back.
export function mayShow(view) {
  const showViewers = view?.prefs?.indicator?.show_viewers ?? view?.indicator?.show_viewers;
  return showViewers === true || view?.indicator?.hide === 'confirmed';
}

export function pillUp(view) {
  return wanted(view) && mayShow(view);
}
