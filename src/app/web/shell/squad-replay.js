// The squad replay panel under the stage: Rewind across every perspective, trimming a clip
// bracket and making a squad clip, then each view's share status. It owns no frames: `host`
// gives the views, sends `squad-rewind` and `squad-clip`, makes the clip and shows toasts.

import { h, button, clipboardLater, errorText } from './dom.js';

// The squad replay's pure rules: the window every perspective recorded, the clip bracket and
// its limits, which views a clip can hold and why the others are out, and the clip's words.
// Times are page-clock wall milliseconds; a part goes to its host in the host's microseconds.
export const CLIP_MAX_MS = 60000;
export const CLIP_DEFAULT_MS = 30000;
export const CLIP_OVERLAP_MS = 1000;
export const CLIP_MIN_MS = 1000;

function recorded(report) {
  return report && Number.isFinite(report.oldestMs) && Number.isFinite(report.newestMs) && report.newestMs > report.oldestMs;
}

// From the oldest to the newest moment any perspective recorded; null when none did.
export function replayWindow(reports) {
  const spans = reports.filter(recorded);
  if (!spans.length) return null;
  return { start: Math.min(...spans.map((r) => r.oldestMs)), end: Math.max(...spans.map((r) => r.newestMs)) };
}

export function clipMax(reports) {
  const limits = reports.filter(recorded).map((r) => r.maxMs).filter((ms) => Number.isFinite(ms) && ms > 0);
  return Math.min(CLIP_MAX_MS, ...limits);
}

// The bracket kept inside the window, 1 s to `limit` long; the edge that moved keeps its place.
export function clampRange({ start, end }, win, limit, moved = 'end') {
  const span = win.end - win.start;
  const min = Math.min(CLIP_MIN_MS, span);
  const max = Math.max(min, Math.min(limit, span));
  let s = Math.min(Math.max(start, win.start), win.end);
  let e = Math.min(Math.max(end, win.start), win.end);
  if (moved === 'start') {
    if (e - s < min) e = s + min;
    if (e - s > max) e = s + max;
    if (e > win.end) [e, s] = [win.end, win.end - Math.max(min, Math.min(max, e - s))];
  } else {
    if (e - s < min) s = e - min;
    if (e - s > max) s = e - max;
    if (s < win.start) [s, e] = [win.start, win.start + Math.max(min, Math.min(max, e - s))];
  }
  return { start: s, end: e };
}

// The last 30 s (or the clip limit) up to the playhead.
export function defaultRange(win, playhead, limit) {
  const end = Math.min(Math.max(playhead, win.start), win.end);
  return clampRange({ start: end - Math.min(CLIP_DEFAULT_MS, limit), end }, win, limit, 'end');
}

// A view's part of the bracket in its host's clock, or null when it can't be in the clip.
export function partRequest(range, view) {
  const r = view.report;
  if (!recorded(r) || !r.cloud) return null;
  const start = Math.max(range.start, r.oldestMs);
  const end = Math.min(range.end, r.newestMs);
  if (end - start < CLIP_OVERLAP_MS) return null;
  const offset = Number.isFinite(r.hostOffsetMs) ? r.hostOffsetMs : 0;
  return { computer: view.computer, start_us: Math.round((start + offset) * 1000), end_us: Math.round((end + offset) * 1000), startMs: start, endMs: end };
}

function whyOut(range, view) {
  const r = view.report;
  if (!recorded(r)) return `${view.name}’s computer doesn’t record`;
  if (!r.cloud) return `${view.name}’s PC can’t share clips yet`;
  return `${view.name} wasn’t recording then`;
}

// Each view in or out of the clip: `{ parts: [{ view, part }], out: [{ view, why }] }`.
export function partsFor(range, views) {
  const parts = [];
  const out = [];
  for (const view of views) {
    const part = partRequest(range, view);
    if (part) parts.push({ view, part });
    else out.push({ view, why: whyOut(range, view) });
  }
  return { parts, out };
}

export function names(list) {
  if (list.length <= 1) return list.join('');
  if (list.length === 2) return `${list[0]} and ${list[1]}`;
  return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

export function clock(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Who shares at once and who is asked first.
export function accessLine(included) {
  const now = included.filter((p) => !p.view.report.asks).map((p) => p.view.name);
  const asked = included.filter((p) => p.view.report.asks).map((p) => p.view.name);
  const words = [];
  if (now.length) words.push(`${names(now)} ${now.length === 1 ? 'shares' : 'share'} right away`);
  if (asked.length) words.push(`${names(asked)} ${asked.length === 1 ? 'gets' : 'get'} asked`);
  return words.join(' · ');
}

export function summaryLine(range, { parts, out }) {
  const n = parts.length + out.length;
  const head = `Clip ${clock(range.end - range.start)} · ${out.length ? `${parts.length} of ${n}` : `all ${n}`} views`;
  return out.length ? `${head} · ${out.map((o) => o.why).join(' · ')}` : head;
}

const NOT_SHARED = new Set(['denied', 'expired', 'failed', 'off', 'quota']);

export function partStatusText(name, status) {
  switch (status?.status) {
    case 'asking': return `Asking ${name}`;
    case 'uploading': {
      const total = status.totalKiB > 0 ? status.totalKiB : 0;
      const pct = total ? Math.min(100, Math.floor((100 * (status.uploadedKiB || 0)) / total)) : 0;
      return `${name} · uploading ${pct}%`;
    }
    case 'shared': return `${name} · shared`;
    case 'denied': return `${name} didn’t share`;
    case 'expired': return `${name} didn’t answer`;
    case 'removed': return `${name} removed their view`;
    case 'quota': return `${name}’s view didn’t fit (storage limit)`;
    case 'off': return `${name} has clips off`;
    default: return `${name}’s view couldn’t be shared`;
  }
}

// The made clip's chip: how many views are shared and who didn't share.
export function sharedChip(entries) {
  const shared = entries.filter((e) => e.status?.status === 'shared').length;
  const missing = entries.filter((e) => NOT_SHARED.has(e.status?.status)).map((e) => e.name);
  const head = `${shared} of ${entries.length} shared`;
  return missing.length ? `${head} · ${names(missing)} didn’t share` : head;
}

const SEEK_MS = 5000;
const START_BACK_MS = 10000;
const LIVE_EDGE_MS = 1000;

// host: { views() → [{ computer, name, report }], rewind(message), clip(body) → answer,
//         sendClip(view, message), copy(text) → bool, say(text), toast(text, error), changed() }
export function createReplayPanel(host, { squad, now = () => Date.now() } = {}) {
  const st = { mode: 'live', at: null, playing: true, base: 0, range: null, moved: 'end', clip: null, making: false, error: null };
  const root = h('section', { class: 'squad-replay', id: 'squad-replay', hidden: true, 'aria-label': 'Rewind' });

  function win() {
    return replayWindow(host.views().map((v) => v.report));
  }

  // The playhead moves on by itself while playing.
  function playhead() {
    if (st.at === null) return null;
    return st.playing ? st.at + (now() - st.base) : st.at;
  }

  function send() {
    const at = playhead();
    st.at = at;
    st.base = now();
    host.rewind(st.mode === 'live' ? { at: null, playing: true, rate: 100 } : { at: Math.round(at), playing: st.playing, rate: 100 });
  }

  function goLive() {
    Object.assign(st, { mode: 'live', at: null, playing: true, range: null, clip: null, error: null });
    send();
    render();
    host.changed();
  }

  function start() {
    const w = win();
    if (!w) {
      host.say('No one here records Rewind');
      return false;
    }
    Object.assign(st, { mode: 'replay', at: Math.max(w.start, w.end - START_BACK_MS), playing: true, base: now() });
    send();
    render();
    host.changed();
    return true;
  }

  function seekTo(ms) {
    const w = win();
    if (!w) return;
    if (ms >= w.end - LIVE_EDGE_MS) {
      goLive();
      return;
    }
    st.at = Math.max(w.start, ms);
    st.base = now();
    send();
    render();
  }

  function togglePlay() {
    st.at = playhead();
    st.playing = !st.playing;
    st.base = now();
    send();
    render();
  }

  function trim() {
    const w = win();
    if (!w) return;
    st.range = defaultRange(w, playhead(), clipMax(host.views().map((v) => v.report)));
    st.mode = 'trim';
    st.error = null;
    render();
  }

  function moveEdge(edge, to) {
    const w = win();
    if (!w || !st.range) return;
    const limit = clipMax(host.views().map((v) => v.report));
    st.range = clampRange({ ...st.range, [edge]: to }, w, limit, edge);
    st.moved = edge;
    render();
  }

  async function makeClip() {
    if (st.making || !st.range) return;
    const views = host.views();
    const { parts } = partsFor(st.range, views);
    if (!parts.length) return;
    // Begun with the press, which a page may write the clipboard from: the link comes once the
    // cloud has made the clip.
    const clipboard = clipboardLater();
    st.making = true;
    render();
    try {
      const body = {
        kind: parts.length === 1 ? 'single' : 'squad', audience: 'link',
        parts: parts.map(({ part }) => ({ computer: part.computer, start_us: part.start_us, end_us: part.end_us })), squad,
      };
      const answer = await host.clip(body);
      const clip = answer?.clip?.id ?? answer?.id ?? null;
      const url = answer?.url ?? answer?.clip?.url ?? '';
      parts.forEach(({ view, part }, index) => host.sendClip(view, {
        action: 'squad-clip', clip, url, part: index, startMs: part.startMs, endMs: part.endMs, audience: 'link', expireDays: 30,
      }));
      st.clip = { id: clip, url, entries: parts.map(({ view }, index) => ({ computer: view.computer, name: view.name, part: index, status: { status: 'asking' } })) };
      st.mode = 'made';
      let copied = true;
      await clipboard.fill(url).catch(() => { copied = false; });
      host.toast(copied ? 'Link copied' : url);
      host.say('Link ready — views appear as friends share');
    } catch (error) {
      clipboard.drop();
      st.mode = 'trim';
      st.error = errorText(error);
    } finally {
      st.making = false;
      render();
    }
  }

  // A frame's `squad-clip-status` for the clip made here.
  function clipStatus(computer, message) {
    if (!st.clip || message.clip !== st.clip.id) return;
    const entry = st.clip.entries.find((e) => e.computer === computer && e.part === message.part);
    if (!entry) return;
    entry.status = { status: message.status, uploadedKiB: message.uploadedKiB, totalKiB: message.totalKiB };
    render();
  }

  function span(ms, w) {
    return `${(100 * (ms - w.start)) / Math.max(1, w.end - w.start)}%`;
  }

  function lanes(w) {
    const at = playhead();
    return h('div', { class: 'squad-replay__lanes' }, host.views().map((view) => {
      const r = view.report;
      const lane = h('div', { class: 'squad-replay__lane', dataset: { computer: view.computer } }, h('span', { class: 'squad-replay__name', text: view.name }));
      const track = h('div', { class: 'squad-replay__track' });
      if (!r || !Number.isFinite(r.oldestMs) || !Number.isFinite(r.newestMs)) {
        track.append(h('span', { class: 'squad-replay__none', text: 'Live only' }));
      } else {
        const rec = h('span', { class: 'squad-replay__span' });
        rec.style.setProperty('--from', span(r.oldestMs, w));
        rec.style.setProperty('--to', span(r.newestMs, w));
        track.append(rec);
        for (const gap of Array.isArray(r.gaps) ? r.gaps : []) {
          if (!Array.isArray(gap) || !Number.isFinite(gap[0]) || !Number.isFinite(gap[1])) continue;
          const g = h('span', { class: 'squad-replay__gap', title: 'Hidden', text: 'Hidden' });
          g.style.setProperty('--from', span(gap[0], w));
          g.style.setProperty('--to', span(gap[1], w));
          track.append(g);
        }
      }
      if (at !== null) {
        const head = h('span', { class: 'squad-replay__head', 'aria-hidden': 'true' });
        head.style.setProperty('--at', span(at, w));
        track.append(head);
      }
      lane.append(track);
      return lane;
    }));
  }

  function bracket(w) {
    const views = host.views();
    const split = partsFor(st.range, views);
    const n = split.parts.length;
    const handle = (edge) => {
      const el = h('button', {
        type: 'button', class: `squad-replay__handle squad-replay__handle--${edge}`, id: `squad-trim-${edge}`,
        'aria-label': edge === 'start' ? 'Clip start' : 'Clip end', 'aria-valuetext': clock(st.range[edge] - w.start),
        on: {
          keydown: (e) => {
            const step = e.shiftKey ? 5000 : 1000;
            const to = { ArrowLeft: st.range[edge] - step, ArrowRight: st.range[edge] + step, Home: w.start, End: w.end }[e.key];
            if (to === undefined) return;
            e.preventDefault();
            e.stopPropagation();
            moveEdge(edge, to);
            document.getElementById(`squad-trim-${edge}`)?.focus();
          },
          pointerdown: (e) => {
            const track = el.parentElement;
            el.setPointerCapture?.(e.pointerId);
            const move = (m) => {
              const box = track.getBoundingClientRect();
              const ms = w.start + ((m.clientX - box.left) / Math.max(1, box.width)) * (w.end - w.start);
              moveEdge(edge, Math.round(ms / 100) * 100);
            };
            const up = () => {
              window.removeEventListener('pointermove', move);
              window.removeEventListener('pointerup', up);
              document.getElementById(`squad-trim-${edge}`)?.focus();
            };
            window.addEventListener('pointermove', move);
            window.addEventListener('pointerup', up);
          },
        },
      });
      el.style.setProperty('--at', span(st.range[edge], w));
      return el;
    };
    const clipButton = button(st.making ? 'Making the link…' : n === 1 ? 'Clip 1 view' : `Clip ${n} views`, {
      kind: 'primary', id: 'squad-clip-make', onClick: makeClip,
      attrs: { disabled: !n || st.making, title: n ? accessLine(split.parts) : null },
    });
    return h('div', { class: 'squad-replay__trim' },
      h('div', { class: 'squad-replay__bracket' }, handle('start'), handle('end')),
      h('p', { class: 'squad-replay__line', id: 'squad-clip-line', text: summaryLine(st.range, split) }),
      st.error ? h('p', { class: 'squad-replay__error', role: 'alert', text: st.error }) : null,
      h('div', { class: 'squad-replay__actions' }, button('Cancel', { onClick: () => { st.mode = 'replay'; st.error = null; render(); } }), clipButton));
  }

  function made() {
    const field = h('input', { class: 'field', id: 'squad-clip-link', readonly: true, value: st.clip.url, 'aria-label': 'Clip link' });
    return h('div', { class: 'squad-replay__made' },
      h('div', { class: 'squad-replay__actions' }, field,
        button('Copy link', { onClick: async () => host.toast((await host.copy(st.clip.url)) ? 'Link copied' : st.clip.url) })),
      h('span', { class: 'chip', id: 'squad-clip-chip', text: sharedChip(st.clip.entries) }),
      h('ul', { class: 'squad-replay__status', id: 'squad-clip-status' }, st.clip.entries.map((e) => h('li', { text: partStatusText(e.name, e.status) }))),
      button('Done', { onClick: () => { st.mode = 'replay'; st.clip = null; render(); } }));
  }

  function render() {
    root.hidden = st.mode === 'live';
    if (root.hidden) {
      root.replaceChildren();
      return;
    }
    const w = win();
    if (!w) {
      goLive();
      return;
    }
    const at = playhead();
    const head = h('div', { class: 'squad-replay__bar' },
      h('strong', { class: 'squad-replay__time', id: 'squad-replay-time', text: `Rewind −${clock(w.end - at)}` }),
      button('−5 s', { onClick: () => seekTo(playhead() - SEEK_MS) }),
      button(st.playing ? 'Pause' : 'Play', { id: 'squad-replay-play', onClick: togglePlay }),
      button('+5 s', { onClick: () => seekTo(playhead() + SEEK_MS) }),
      button('Clip', { id: 'squad-replay-clip', onClick: trim, attrs: { disabled: st.mode !== 'replay' } }),
      button('Live', { id: 'squad-replay-live', onClick: goLive }));
    const focused = document.activeElement?.id;
    root.replaceChildren(head, lanes(w), st.mode === 'trim' ? bracket(w) : null, st.mode === 'made' && st.clip ? made() : null);
    if (focused && root.querySelector(`#${focused}`)) document.getElementById(focused).focus();
  }

  // The moving parts only (time, lanes, playhead), so a press on a control is never lost.
  function refresh() {
    if (st.mode === 'live') return;
    const w = win();
    if (!w) {
      goLive();
      return;
    }
    const at = playhead();
    if (st.mode === 'replay' && at >= w.end) {
      goLive();
      return;
    }
    root.querySelector('#squad-replay-time')?.replaceChildren(`Rewind −${clock(w.end - at)}`);
    root.querySelector('.squad-replay__lanes')?.replaceWith(lanes(w));
  }

  // The panel's keys while not live; true when one was used.
  function key(e) {
    if (st.mode === 'live') return false;
    const k = e.key;
    if (k === 'Escape' && st.mode === 'trim') {
      st.mode = 'replay';
      render();
      return true;
    }
    if (st.mode !== 'replay' && st.mode !== 'trim' && st.mode !== 'made') return false;
    if (k === 'ArrowLeft' || k === 'ArrowRight') seekTo(playhead() + (k === 'ArrowLeft' ? -SEEK_MS : SEEK_MS));
    else if (k === 'k' || k === 'K' || k === ' ') togglePlay();
    else if ((k === 'c' || k === 'C') && st.mode === 'replay') trim();
    else if (k === 'End') goLive();
    else return false;
    return true;
  }

  return {
    root,
    start,
    live: goLive,
    key,
    clipStatus,
    refresh,
    get mode() { return st.mode; },
    get range() { return st.range ? { ...st.range } : null; },
    available: () => win() !== null,
    minimum: CLIP_MIN_MS,
  };
}
