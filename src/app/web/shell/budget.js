// Words for stream goals, picture modes, rates and limits, shared by the quality editor, the
// people rows and the live readouts.

export const GOALS = ['performance', 'balanced', 'quality'];
export const DEFAULT_GOAL = 'balanced';

export function normalGoal(goal) {
  return GOALS.includes(goal) ? goal : DEFAULT_GOAL;
}

// "1440p·60", "4K·120", or only the lines without a frame rate; null without a height.
export function modeText(mode) {
  const height = Number(mode?.height) || 0;
  if (height <= 0) return null;
  const lines = height >= 2160 ? '4K' : `${height}p`;
  const fps = Math.round(Number(mode?.fps) || 0);
  return fps > 0 ? `${lines}·${fps}` : lines;
}

// Whole Mbps from 10 Mbps up, one decimal below; halves round up.
export function mbpsText(kbps) {
  const value = Number(kbps) || 0;
  if (value >= 10000) return `${Math.round(value / 1000)} Mbps`;
  const tenths = Math.round(value / 100);
  return `${tenths % 10 === 0 ? tenths / 10 : (tenths / 10).toFixed(1)} Mbps`;
}

// What holds a stream below its target, as the host and as the viewer say it. Network
// reasons have no words: they are never shown.
const LIMITS = {
  screen: ['Their screen', 'Your screen'],
  client_cap: ['Their setting', 'Your setting'],
  host: ['Your max for guests', 'Host limit'],
  encoder: ['Encoders busy', 'Host limit'],
  auto_internet: ['Internet cap', 'Internet cap'],
};

export function limitText(limit, side) {
  const words = Object.hasOwn(LIMITS, limit ?? '') ? LIMITS[limit] : null;
  if (!words) return null;
  return side === 'host' ? words[0] : words[1];
}

// The second half of the viewer's stats line: why the stream is below what was asked, or
// null when it is what was asked.
export function statsTarget(stats) {
  if (!stats) return null;
  const requested = Number(stats.requested_fps) || 0;
  const effective = Number(stats.effective_fps) || 0;
  const source = Number(stats.source_fps) || 0;
  if (requested > 0 && ((effective > 0 && effective < requested) || (source > 0 && source < requested))) {
    return [
      `Requested ${requested} fps`,
      effective > 0 ? `Stream ${effective} fps` : null,
      source > 0 && source < requested ? `Source ${source} Hz` : null,
      limitText(stats.fps_limit, 'client'),
    ].filter(Boolean).join(' · ');
  }
  const target = stats.target;
  if (!target || !(Number(target.height) > 0)) return null;
  const limit = stats.limit === 'screen' && stats.limit_detail ? String(stats.limit_detail) : limitText(stats.limit, 'client');
  const height = Number(stats.height) || 0;
  const fps = Number(stats.fps) || 0;
  const atTarget = height >= Number(target.height) && fps >= (Number(target.fps) || 0) - 1;
  if (atTarget && !limit) return null;
  const kbps = Number(target.kbps) || 0;
  return [`Target ${modeText(target)}`, kbps > 0 ? mbpsText(kbps) : null, limit].filter(Boolean).join(' · ');
}
