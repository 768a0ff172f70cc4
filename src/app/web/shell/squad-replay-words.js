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
