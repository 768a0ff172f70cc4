// The viewer page: read the invite, join with a name, wait while pending, show the guest's
// status once the host admits it, and leave when the page closes. The app's join window has
// joined already and passes the session token and guest id: the page then goes straight to
// the status. A browser without peer connections plays the stream on the page itself, over a
// WebSocket beside it, once the guest is let in.
import {
  read_location, get_invite, join, get_status, leave, make_input_sender,
} from './webrtc_viewer_state.js';
import {
  show_invite, show_join_error, show_status, show_ended, show_error, start_stream_input,
  stream_video, hide_stream, show_stream_note,
} from './webrtc_viewer_ui.js';
import { load_warp } from './webrtc_viewer_warp.js';
import { play_over_socket } from './webrtc_viewer_wt.js';

const poll_ms = 1000;
const where = read_location(window.location);
let guest = null; // { id, token } once joined
let timer = 0;
let gone = false;
// The stream's input follows the rights of the newest status; what the page draws over the
// stream follows the host's capability bits in it ("caps", hexadecimal).
const input = make_input_sender();
let host_caps = 0;
const keep_caps = (status) => {
  const bits = typeof status?.caps === 'string' && /^[0-9a-f]{1,8}$/.test(status.caps)
    ? parseInt(status.caps, 16) : 0;
  host_caps = bits >>> 0;
};

// For the stream: its input on the peer connection, before the offer.
export const start_input = (pc, video, capability_bits = 0) =>
  start_stream_input(pc, video, input, capability_bits, () => host_caps);

// The stream the page plays over its socket: started once per page, and not again after it
// closed, since a refused socket would be refused again (and counted against the address).
let socket_play = null;
const has_peer_connections = () => typeof window.RTCPeerConnection === 'function' ||
  typeof window.webkitRTCPeerConnection === 'function';

function socket_state(state, detail) {
  const main = document.getElementById('viewer');
  if (state === 'closed') {
    delete main.dataset.stream;
    if (gone) return;
    hide_stream();
    // A refusal after the handshake comes as 4000 plus the HTTP status, with its sentence.
    show_stream_note(detail.code >= 4000 && detail.reason ? detail.reason : 'The stream ended.');
    return;
  }
  main.dataset.stream = state;
  show_stream_note('');
}

function follow_stream(status) {
  if (status?.state !== 'admitted' || gone || has_peer_connections()) return;
  if (socket_play) {
    // Shown again after a spell of waiting, while the socket still plays.
    if (document.getElementById('viewer').dataset.stream) stream_video();
    return;
  }
  const video = stream_video();
  socket_play = play_over_socket(
    video, guest.token, guest.id,
    (connection) => start_stream_input(connection, video, input, 0, () => host_caps),
    socket_state);
}

function end_stream() {
  if (socket_play) socket_play.stop();
  hide_stream();
}

function leave_now() {
  if (!guest || gone) return;
  gone = true;
  clearTimeout(timer);
  end_stream();
  leave(guest.id);
}

async function poll() {
  if (!guest || gone) return;
  const answer = await get_status(guest.id);
  if (gone) return;
  if (answer.status === 200 && answer.data) {
    input.set_rights(answer.data.state === 'admitted' ? answer.data.permissions : null);
    keep_caps(answer.data);
    if (answer.data.state === 'ended') {
      gone = true;
      end_stream();
      show_ended(answer.data.reason);
      return;
    }
    show_status(answer.data, () => { leave_now(); show_ended('left'); });
    follow_stream(answer.data);
  } else if (answer.status === 404) {
    input.set_rights(null);
    gone = true;
    end_stream();
    show_ended('');
    return;
  }
  // Other answers (the host restarting, a lost connection) are tried again.
  timer = setTimeout(poll, poll_ms);
}

function follow(id, token, status) {
  guest = { id, token };
  if (status) input.set_rights(status.state === 'admitted' ? status.permissions : null);
  if (status) keep_caps(status);
  if (status) show_status(status, () => { leave_now(); show_ended('left'); });
  follow_stream(status);
  timer = setTimeout(poll, status ? poll_ms : 0);
}

async function join_with(name) {
  if (!name) {
    show_join_error('Please enter a name.');
    return;
  }
  const answer = await join(where.token, name);
  if (answer.status === 201 && answer.data) {
    // A link join gets no session token: the link's own token goes on.
    follow(answer.data.id, answer.data.session_token || where.token, answer.data);
    return;
  }
  show_join_error(answer.message || 'Joining failed.');
}

async function open_invite() {
  const answer = await get_invite(where.token);
  if (answer.status === 200 && answer.data) {
    show_invite(answer.data, join_with);
  } else {
    show_error(answer.message || 'This invite link cannot be opened.');
  }
}

function start() {
  document.documentElement.dataset.warp = 'loading';
  load_warp().then(
    () => { document.documentElement.dataset.warp = 'ready'; },
    () => { document.documentElement.dataset.warp = 'failed'; });
  window.addEventListener('pagehide', leave_now);
  if (where.session && where.guest) {
    follow(where.guest, where.session, null);
  } else if (where.token) {
    open_invite();
  } else {
    show_error('Open the invite link your host sent you.');
  }
}

start();
