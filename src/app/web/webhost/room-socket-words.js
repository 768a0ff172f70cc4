// The room socket's rules, and the guest page's ended screens.

export const PING_MS = 20000;
export const FINAL_CODES = [1000, 4000, 4001, 4004, 4008];
export const REFUSALS_MAX = 3;

export function reconnectDelay(attempt) {
  return Math.min(8000, 500 * 2 ** attempt);
}

// Whether a close ends the socket for good: a final code, the page's own close, or three
// refusals in a row (closed before it ever opened).
export function isFinalClose(code, { byPage = false, refusals = 0 } = {}) {
  return byPage || FINAL_CODES.includes(code) || refusals >= REFUSALS_MAX;
}

const ENDED = {
  ended: ['{Host} stopped sharing.', 'You can rejoin with the same link while they share.', 'Rejoin'],
  kicked: ['{Host} removed you.', 'If this was a mistake, ask {host} to let you back in.', 'Ask to rejoin'],
  denied: ['{Host} didn\'t let you in.', 'Ask {host}, then try again.', 'Try again'],
  expired: ['{Host} didn\'t answer.', 'Let {host} know you\'re waiting, then try again.', 'Try again'],
  full: ['The room is full.', 'A browser share carries up to 4 viewers. Ask {host} to make room, then try again.', 'Try again'],
  disconnected: ['Connection lost.', 'Check your internet connection, then rejoin.', 'Rejoin'],
  connection_lost: ['Connection lost.', 'We tried 3 times. Check your internet connection, then rejoin.', 'Rejoin'],
  left: ['You left.', 'You can rejoin while the link is valid.', 'Rejoin'],
  link_expired: ['This link no longer works.', 'The share ended or the link was replaced. Ask {host} for a new one.', null],
  no_link: ['This link is incomplete.', 'Open the full link you were sent, or ask for a new one.', null],
  sign_in: ['Sign in to join.', 'Open Kestrove and sign in, or ask for a share link.', null],
  forbidden: ['This share is for friends.', 'Ask {host} for a share link.', null],
  rate_limited: ['Too many tries.', 'Wait a few minutes, then reload this page.', null],
  unsupported: ['This browser can\'t play the stream.', 'Use a current Chrome, Edge, Firefox or Safari.', null],
};
const OTHER = ['The session ended.', 'You can rejoin while the link is valid.', 'Rejoin'];

// {title, line, action} of the ended screen; action null when there is nothing to do.
export function endedWords(reason, hostName) {
  const name = String(hostName ?? '').trim();
  const fill = (text) => text.replaceAll('{Host}', name || 'The host').replaceAll('{host}', name || 'the host');
  const [title, line, action] = ENDED[reason] ?? OTHER;
  return { title: fill(title), line: fill(line), action };
}

// A guest's closing bye from the host, as the reason the page ends with.
export function byeReason(reason) {
  return { stopped: 'ended', kicked: 'kicked', full: 'full', no_codec: 'unsupported' }[reason] ?? 'ended';
}
