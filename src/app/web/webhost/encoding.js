// What a browser room sends each viewer: the codec both sides share (the viewer's own pick, else
// a hardware encoder here, else the cheapest software one, since a mesh runs one encoder per
// viewer), the transceiver's codec list that pins it, and each viewer's encoding sized to what it
// displays within the host's shared upload.

export const MAX_VIEWERS = 4;
export const BY_COMPRESSION = ['video/AV1', 'video/VP9', 'video/H264', 'video/VP8'];
export const SOFTWARE_CHEAPEST = ['video/H264', 'video/VP8', 'video/VP9', 'video/AV1'];
export const HELPERS = ['video/rtx', 'video/red', 'video/ulpfec', 'video/flexfec-03'];
const BITS_PER_PIXEL = { 'video/AV1': 0.06, 'video/VP9': 0.07, 'video/H264': 0.1, 'video/VP8': 0.1 };
const PICKS = { av1: 'video/AV1', vp9: 'video/VP9', h264: 'video/H264', vp8: 'video/VP8' };
export const KBPS_MIN = 300;
export const KBPS_MAX = 12000;
export const SAVER = { lines: 1080, columns: 1920, fps: 30, kbps: 4000 };
export const UPLOAD_KBPS = 20000;
const VIEW_MAX = 16384;
const DPR_MAX = 8;

const same = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();
const has = (list, mime) => (list || []).some((m) => same(m, mime));

// The codec for one viewer, or null when the two share none (that viewer gets bye no_codec).
// `host`: what this browser encodes; `guest`: what the viewer decodes; `hardware`: what probed
// supported and power-efficient here; `pick`: the viewer's own choice.
export function chooseCodec({ host = [], guest = [], hardware = [], pick = null } = {}) {
  const both = BY_COMPRESSION.filter((mime) => has(host, mime) && has(guest, mime));
  if (!both.length) return null;
  const wanted = PICKS[String(pick ?? '').toLowerCase()];
  if (wanted && both.includes(wanted)) return wanted;
  const fast = both.find((mime) => has(hardware, mime));
  if (fast) return fast;
  return SOFTWARE_CHEAPEST.find((mime) => both.includes(mime));
}

// The transceiver's preferences: only the chosen codec's entries (for H.264 packetization-mode=1
// first, constrained baseline first among them), then the helpers, so the answer can pick no other.
export function codecPreferences(capabilities, mime) {
  const fmtp = (c) => String(c.sdpFmtpLine ?? '');
  const rank = (c) => {
    if (!same(mime, 'video/H264')) return 0;
    return (/packetization-mode=1/.test(fmtp(c)) ? 0 : 2) + (/profile-level-id=42e0/i.test(fmtp(c)) ? 0 : 1);
  };
  const chosen = (capabilities || []).filter((c) => same(c.mimeType, mime))
    .map((c, i) => [c, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([c]) => c);
  return [...chosen, ...(capabilities || []).filter((c) => HELPERS.some((helper) => same(c.mimeType, helper)))];
}

// A viewer's report as the host trusts it.
export function sanitizeView(view) {
  const size = (n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.min(n, VIEW_MAX) : null);
  const dpr = typeof view?.dpr === 'number' && Number.isFinite(view.dpr) && view.dpr > 0 ? Math.min(view.dpr, DPR_MAX) : 1;
  return { width: size(view?.width), height: size(view?.height), dpr, hidden: view?.hidden === true };
}

// One viewer's encoding: {active, scale, fps, kbps}.
export function encodingFor({ source = {}, view = null, codec = null, dataSaver = false, viewers = 1 } = {}) {
  const width = source.width > 0 ? source.width : 1280;
  const height = source.height > 0 ? source.height : 720;
  const rate = source.frameRate > 0 ? source.frameRate : 30;
  const seen = view ? sanitizeView(view) : null;
  let boxWidth = seen?.width && seen?.height ? Math.round(seen.width * seen.dpr) : width;
  let boxHeight = seen?.width && seen?.height ? Math.round(seen.height * seen.dpr) : height;
  if (dataSaver) {
    boxWidth = Math.min(boxWidth, SAVER.columns);
    boxHeight = Math.min(boxHeight, SAVER.lines);
  }
  const scale = Math.ceil(Math.max(1, width / boxWidth, height / boxHeight) * 100 - 1e-9) / 100;
  const fps = Math.round(Math.min(rate, dataSaver ? SAVER.fps : 60));
  const pixels = Math.round(width / scale) * Math.round(height / scale);
  const bpp = BITS_PER_PIXEL[codec] ?? 0.1;
  const kbps = Math.max(KBPS_MIN, Math.min(dataSaver ? SAVER.kbps : KBPS_MAX, UPLOAD_KBPS / Math.max(1, viewers),
    Math.round((pixels * fps * bpp) / 1000)));
  return { active: !seen?.hidden, scale, fps, kbps };
}

// Whether a new encoding is worth applying: small window drags are not.
export function worthApplying(previous, next, forced = false) {
  if (forced || !previous) return true;
  return previous.active !== next.active || previous.fps !== next.fps
    || Math.abs(next.scale - previous.scale) > previous.scale * 0.05
    || Math.abs(next.kbps - previous.kbps) > previous.kbps * 0.1;
}
