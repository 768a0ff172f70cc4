// The clip editor's timeline rules: cut points, snapping, moving the trim handles and the words
// under the picture. Pure, so keys, drags and the readout agree.

export const MIN_CLIP_MS = 5000;
export const DEFAULT_STEP_MS = 1000;
export const TITLE_MAX = 80;

export function clock(ms) {
  const total = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function lengthWords(ms) {
  const value = Math.max(0, Number(ms) || 0);
  return value >= 60000 ? clock(value) : `${(value / 1000).toFixed(1)} s`;
}

// Where a cut may fall: the engine's cut points when it gave them, else every step.
export function cutPoints(duration, step, cuts) {
  const end = Math.max(0, Number(duration) || 0);
  let points = [];
  if (Array.isArray(cuts) && cuts.length) {
    points = cuts.map(Number).filter((v) => Number.isFinite(v) && v >= 0 && v <= end);
  } else {
    const every = Math.max(1, Number(step) || 0);
    for (let at = 0; at <= end; at += every) points.push(at);
  }
  points.push(0, end);
  return [...new Set(points.map((v) => Math.round(v)))].sort((a, b) => a - b);
}

// The nearest point; on a tie the earlier one.
export function snap(ms, points) {
  let best = points[0];
  for (const p of points) if (Math.abs(p - ms) < Math.abs(best - ms)) best = p;
  return best;
}

// Moves one edge of the selection to the allowed point nearest ms; the other edge stays.
export function moveEdge(range, edge, ms, { points, duration, min = MIN_CLIP_MS }) {
  const span = Math.min(min, duration);
  const allowed = edge === 'start'
    ? points.filter((p) => p <= range.end - span)
    : points.filter((p) => p >= range.start + span);
  if (!allowed.length) return { ...range };
  return { ...range, [edge]: snap(ms, allowed) };
}

// The point count places after (negative: before) the one nearest ms, kept within the points.
export function stepPoint(ms, count, points) {
  const at = points.indexOf(snap(ms, points));
  return points[Math.min(points.length - 1, Math.max(0, at + count))];
}

export function trimmingOn({ mode, canTrim, duration, phase }) {
  return (mode === 'own' || mode === 'player') && canTrim === true && duration > MIN_CLIP_MS && phase !== 'expired';
}

export function isTrimmed(selection, duration) {
  return selection.start > 0 || selection.end < duration;
}

// A title as the app's x-clip-name header takes it: two lower-case hex digits per UTF-8 byte.
export function titleHex(title) {
  return [...new TextEncoder().encode(String(title ?? ''))].map((b) => b.toString(16).padStart(2, '0')).join('');
}
