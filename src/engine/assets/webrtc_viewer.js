// The viewer page: read the invite, join with a name, wait while pending, and once the host
// lets the guest in, play the stream: over the page's own peer connection (WHEP), or over a
// WebSocket beside the page when the browser has no peer connections, cannot receive the
// host's video over WebRTC, or the host refuses its offer for its codecs or transport. The
// guest leaves when the page closes. The app's join window has joined already and passes the
// session token and guest id: the page then goes straight to the status. A session that
// ended by other means than the host's no (a host that restarted knows its guests no more)
// offers the link's join step again.
import {
  read_location, get_invite, join, get_status, leave, make_input_sender, input_rights, ask_draw,
  receives_host_video, ice_servers, play_over_peer, refusal_text, picture_timing, recent_means,
  reflexive_wait_ms,
} from './webrtc_viewer_state.js';
import {
  show_invite, show_join_error, show_status, show_ended, show_error, start_stream_input,
  stream_video, hide_stream, show_stream_note, start_stage, show_stream_state, show_host_lost,
  follow_stream_status,
} from './webrtc_viewer_ui.js';
import { load_warp } from './webrtc_viewer_warp.js';
import { play_over_socket } from './webrtc_viewer_wt.js';
import { mic_offered, start_mic } from './webrtc_viewer_mic.js';

const poll_ms = 1000;
// While the host has yet to let the guest in: the stream starts as soon as it does.
const waiting_poll_ms = 250;
const poll_after = (status) => (status?.state === 'pending' ? waiting_poll_ms : poll_ms);
const figures_ms = 500;
// A host that was busy, not hosting or out of reach is asked again this much later.
const retry_ms = 3000;
const lost_text = "Lost the host's connection — trying again…";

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

// The stream the page plays: at most one at a time. { path, stop(), figures() } while it
// plays or tries to; `final` once nothing more is tried (a refusal that another try would
// meet again, a socket that closed).
let stream = null;
let stage = null;
let mic = null;
// WebRTC cannot carry this browser's picture: the socket from now on.
let over_socket = false;
// One new connection after a lost one; a connection that comes up earns it back.
let reconnects = 1;
let retry_at = 0;
let host_lost = false;
// The quickest round trip of the page's calls to the host (ms; -1 before the first answer),
// for how long its offer waits for a STUN server's answer.
let round_trip_ms = -1;
async function timed(asking) {
  const started = performance.now();
  const answer = await asking();
  if (answer.status !== 0) {
    const took = performance.now() - started;
    round_trip_ms = round_trip_ms < 0 ? took : Math.min(round_trip_ms, took);
  }
  return answer;
}
const no_figures = (path = null) => ({ path, frames_decoded: 0, audio_frames: 0 });
let figures = no_figures();
let figures_timer = 0;
let recent = recent_means();

// What the page plays, for a curious user's console and for tests: counts and totals since
// the stream started, and the means of the last seconds.
window.kestroveViewerStats = () => ({ ...figures });

const main = () => document.getElementById('viewer');
const has_peer_connections = () => typeof window.RTCPeerConnection === 'function' ||
  typeof window.webkitRTCPeerConnection === 'function';

function choose_path(status) {
  if (over_socket || !has_peer_connections()) return 'websocket';
  let capabilities = null;
  try {
    capabilities = window.RTCRtpReceiver?.getCapabilities?.('video') ?? null;
  } catch {
    capabilities = null;
  }
  return receives_host_video(capabilities, status?.picture?.codecs) ? 'webrtc' : 'websocket';
}

// "Playing" while new frames come; a picture that stands still says so no more.
async function take_figures() {
  const now = stream && !stream.final && stream.figures ? await stream.figures() : null;
  if (now && stream) {
    const moved = now.frames_decoded > figures.frames_decoded;
    figures = { path: figures.path, ...recent(now) };
    if (moved) show_stream_state('playing');
    else if (main().dataset.playing === 'playing') show_stream_state('');
  }
}

function stop_mic() {
  if (mic) mic.stop();
  mic = null;
}

// Ends what plays now; the stage stays for the next try unless `all`.
function end_stream(all = false) {
  stop_mic();
  if (stream && !stream.final && stream.stop) stream.stop();
  stream = null;
  delete main().dataset.stream;
  if (all) {
    clearInterval(figures_timer);
    figures_timer = 0;
    if (stage) stage.stop();
    stage = null;
    hide_stream();
  }
}

// Nothing more is tried for this stream; the note says why.
function give_up(note) {
  end_stream(true);
  stream = { final: true };
  show_stream_note(note);
}

function retry_later(note) {
  end_stream();
  retry_at = Date.now() + retry_ms;
  show_stream_state('');
  // Said once: a host out of reach says so in the status already.
  if (!(host_lost && note === lost_text)) show_stream_note(note);
}

function socket_state(state, detail, was_open) {
  if (gone) return;
  if (state === 'open') {
    // The element was started as the socket opened (play_over_socket's play).
    main().dataset.stream = 'open';
    reconnects = 1;
    show_stream_note('');
    return;
  }
  if (state !== 'closed') {
    main().dataset.stream = state;
    return;
  }
  delete main().dataset.stream;
  // A refusal after the handshake comes as 4000 plus the HTTP status, with its sentence: it
  // would be refused again (and counted against the address).
  if (detail.code >= 4000) {
    give_up(detail.reason || 'The stream ended.');
  } else if (was_open && reconnects > 0) {
    reconnects -= 1;
    retry_later(lost_text);
  } else {
    give_up('The stream ended.');
  }
}

function start_socket(video) {
  let was_open = false;
  const entry = { path: 'websocket' };
  stream = entry;
  const play = play_over_socket(
    video, guest.token, guest.id,
    (connection) => start_stream_input(connection, video, input, 0, () => host_caps,
                                       { rewind: latest?.rewind === 1,
                                         ask_draw: () => ask_draw(guest.id), status: latest }),
    (state, detail) => {
      if (state === 'open') was_open = true;
      if (stream === entry) socket_state(state, detail, was_open);
    },
    () => stage?.play());
  entry.stop = () => play.stop();
  entry.figures = async () => {
    const counts = play.counts();
    return { frames_decoded: counts.decoded || 0, audio_frames: counts.audio_decoded || 0 };
  };
}

function peer_state(session, state, detail, video, status) {
  if (gone || stream?.session !== session) return;
  if (state === 'answered') {
    main().dataset.stream = 'connecting';
    video.srcObject = detail.stream;
    if (stage) stage.play();
  } else if (state === 'open') {
    main().dataset.stream = 'open';
    reconnects = 1;
    show_stream_note('');
    if (!mic && mic_offered(status)) mic = start_mic(() => session.audio_sender());
  } else if (state === 'disconnected') {
    if (!host_lost) show_stream_note(lost_text);
  } else if (state === 'lost' && !detail.was_open) {
    // The answer applied but the connection never came up: the way to the host lets no
    // WebRTC through (UDP closed, no relay). The socket goes where the page came from.
    console.info("stream: the peer connection never came up; playing over the page's socket");
    end_stream();
    over_socket = true;
    start_stream(status);
  } else if (state === 'lost') {
    if (reconnects > 0) {
      reconnects -= 1;
      retry_later(lost_text);
      retry_at = Date.now(); // at the next look at the status, when the host still has us
    } else {
      give_up("Lost the host's connection.");
    }
  } else if (state === 'refused') {
    if (detail.outcome === 'fallback') {
      console.info(`stream: the host cannot carry this browser's offer over WebRTC ` +
                   `(${detail.status} ${detail.message}); playing over the page's socket`);
      end_stream();
      over_socket = true;
      start_stream(status);
    } else if (detail.outcome === 'refused') {
      give_up(refusal_text(detail.status, detail.message));
    } else {
      retry_later(refusal_text(detail.status, detail.message));
    }
  }
}

function start_peer(video, status) {
  const timing = picture_timing();
  const session = play_over_peer({
    token: guest.token,
    guest_id: guest.id,
    ice: ice_servers(status),
    send_audio: mic_offered(status),
    open_channels: (pc) => start_stream_input(pc, video, input, 0, () => host_caps,
                                              { rewind: status.rewind === 1,
                                                ask_draw: () => ask_draw(guest.id), status,
                                                timing }),
    page_href: window.location.href,
    reflexive_ms: reflexive_wait_ms(round_trip_ms),
    make_peer: (config) => new (window.RTCPeerConnection || window.webkitRTCPeerConnection)(config),
    on_state: (state, detail) => peer_state(session, state, detail, video, status),
  });
  const figures_now = async () => {
    const now = await session.figures();
    return now && { ...now, ...timing.figures() };
  };
  stream = { path: 'webrtc', session, stop: () => session.stop(), figures: figures_now };
}

function start_stream(status) {
  const video = stream_video();
  if (!stage) stage = start_stage(video);
  if (!figures_timer) figures_timer = setInterval(take_figures, figures_ms);
  const path = choose_path(status);
  figures = no_figures(path);
  recent = recent_means();
  main().dataset.path = path;
  show_stream_state('connecting');
  if (path === 'websocket') start_socket(video); else start_peer(video, status);
}

// The newest status, for what starts with the stream.
let latest = null;

function follow_stream(status) {
  latest = status;
  if (status?.state !== 'admitted' || gone) return;
  follow_stream_status(status);
  if (stage) stage.may_lock(input_rights(status.permissions).mouse);
  if (stream) {
    // Shown again after a spell of waiting, while the stream still plays.
    if (!stream.final && main().dataset.stream) stream_video();
    return;
  }
  if (Date.now() < retry_at) return;
  start_stream(status);
  stage.may_lock(input_rights(status.permissions).mouse);
}

function leave_now() {
  if (!guest || gone) return;
  gone = true;
  clearTimeout(timer);
  end_stream(true);
  leave(guest.id);
}

// The host out of reach: the page says so in place of "You're in" at once, whatever plays,
// and the next answer of the host puts its status back.
function note_host(reachable) {
  if (!reachable && !host_lost) {
    host_lost = true;
    show_stream_state('');
    show_host_lost(lost_text);
  } else if (reachable && host_lost) {
    host_lost = false;
    if (!stream?.final) show_stream_note('');
  }
}

// The host's own decisions stand: a guest it turned away or removed is offered no way back.
const host_said_no = ['denied', 'kicked'];

function ended(reason) {
  const again = where.token && !host_said_no.includes(reason) ? join_again : null;
  show_ended(reason, again);
}

function leave_by_page() {
  leave_now();
  ended('left');
}

// Back to the link's join step as the link opens it afresh; the name field keeps the name.
function join_again() {
  clearTimeout(timer);
  end_stream(true);
  guest = null;
  gone = false;
  latest = null;
  host_caps = 0;
  input.set_rights(null);
  over_socket = false;
  reconnects = 1;
  retry_at = 0;
  host_lost = false;
  figures = no_figures();
  open_invite();
}

async function poll() {
  if (!guest || gone) return;
  const asked = guest;
  const answer = await timed(() => get_status(asked.id));
  // Left, or gone and joined again, while the host answered.
  if (gone || guest !== asked) return;
  if (answer.status === 200 && answer.data) {
    note_host(true);
    input.set_rights(answer.data.state === 'admitted' ? answer.data.permissions : null);
    keep_caps(answer.data);
    if (answer.data.state === 'ended') {
      gone = true;
      end_stream(true);
      ended(answer.data.reason);
      return;
    }
    show_status(answer.data, leave_by_page);
    follow_stream(answer.data);
  } else if (answer.status === 404) {
    input.set_rights(null);
    gone = true;
    end_stream(true);
    ended('');
    return;
  } else if (answer.status === 0 || answer.status >= 500) {
    // The host restarting, a lost connection: asked again.
    note_host(false);
  }
  timer = setTimeout(poll, poll_after(answer.status === 200 ? answer.data : null));
}

function follow(id, token, status) {
  guest = { id, token };
  if (status) input.set_rights(status.state === 'admitted' ? status.permissions : null);
  if (status) keep_caps(status);
  if (status) show_status(status, leave_by_page);
  follow_stream(status);
  timer = setTimeout(poll, status ? poll_after(status) : 0);
}

async function join_with(name) {
  if (!name) {
    show_join_error('Please enter a name.');
    return;
  }
  const button = document.getElementById('join');
  button.textContent = 'Joining…';
  const answer = await timed(() => join(where.token, name));
  button.textContent = 'Join';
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
  // A closed tab leaves and ends its stream; one that is only hidden tells the host so on the
  // stream's channel and stays.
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
