// The page's views: the invite with its join form, the guest's status, and errors. The main
// element's data-state names the view shown. The stream's picture takes the guest's keyboard
// and mouse.
import {
  key_message, pointer_message, button_message, wheel_messages, picture_point, open_input_channels,
  capabilities_message, visibility_message, viewport_message, probe_answerer, motion_message, call,
  view_region_message, stream_prefs_message, stream_goals, make_zoom, zoom_matrix, parse_view_applied,
  view_applied_type, fit_name,
} from './webrtc_viewer_state.js';
import { start_gamepads } from './webrtc_viewer_gamepad.js';
import { start_cursor, cursor_capability } from './webrtc_viewer_cursor.js';
import { coach_capability, roster_code } from './webrtc_viewer_coach.js';
import { start_coach } from './webrtc_viewer_coach_ui.js';
import { rewind_capability } from './webrtc_viewer_rewind.js';
import { start_rewind } from './webrtc_viewer_rewind_ui.js';
import { start_squad, is_owner } from './webrtc_viewer_squad.js';
import { start_touch } from './webrtc_viewer_touch_ui.js';

const by_id = (id) => document.getElementById(id);

function show(state) {
  by_id('viewer').dataset.state = state;
  by_id('invite').hidden = state !== 'invite';
  by_id('status').hidden = !['pending', 'admitted'].includes(state);
  by_id('error').hidden = !['ended', 'error'].includes(state);
  by_id('rejoin').hidden = true;
  if (state !== 'admitted') {
    by_id('stage').hidden = true;
    by_id('controls').hidden = true;
  }
}

function set_host(name) {
  if (name) {
    by_id('host').textContent = name;
    document.title = `${name} · Kestrove`;
  }
}

const role_text = {
  watch: 'watch',
  controller: 'watch and play with a controller',
  keyboard_mouse: 'watch and play with keyboard and mouse',
  custom: 'watch and play',
};

export function show_invite(invite, on_join) {
  set_host(invite.host);
  const what = role_text[invite.role] || role_text.watch;
  by_id('invite-text').textContent = `${invite.host || 'The host'} invites you to ${what}.`;
  const note = by_id('invite-note');
  if (!invite.hosting) {
    note.textContent = "The host isn't hosting right now.";
  } else if (invite.approval) {
    note.textContent = 'The host lets you in after you join.';
  } else {
    note.textContent = '';
  }
  note.hidden = !note.textContent;
  const field = by_id('name');
  if (typeof invite.name === 'string' && invite.name) field.value = invite.name;
  // The field holds no more of a name than the host keeps; an input method's text is cut
  // once it is composed.
  const keep_to_length = () => {
    const { value, caret } = fit_name(field.value, field.selectionStart ?? field.value.length);
    if (value === field.value) return;
    field.value = value;
    field.setSelectionRange(caret, caret);
  };
  field.oninput = (event) => { if (!event.isComposing) keep_to_length(); };
  field.oncompositionend = keep_to_length;
  keep_to_length();
  const form = by_id('join-form');
  form.onsubmit = (event) => {
    event.preventDefault();
    by_id('join').disabled = true;
    on_join(by_id('name').value.trim()).finally(() => { by_id('join').disabled = false; });
  };
  show('invite');
}

export function show_join_error(message) {
  const note = by_id('invite-note');
  note.textContent = message;
  note.hidden = false;
}

export function show_status(status, on_leave) {
  set_host(status.host);
  const text = by_id('status-text');
  if (status.state === 'admitted') {
    text.textContent = `You're in, ${status.name}.`;
    show('admitted');
  } else {
    text.textContent = `Waiting for the host to let you in, ${status.name}.`;
    show('pending');
  }
  by_id('leave').onclick = on_leave;
}

const end_text = {
  left: 'You left.',
  denied: "The host didn't let you in.",
  kicked: 'The host removed you.',
  expired: 'Your guest session expired.',
  disconnected: 'You were disconnected.',
  not_hosting: 'The host stopped hosting.',
  idle: 'You were removed for being idle.',
};

// The guest's session over; `on_rejoin`, where given, is what the button back to the link's
// join step does.
export function show_ended(reason, on_rejoin = null) {
  by_id('error').textContent = end_text[reason] || 'This guest session has ended.';
  show('ended');
  const rejoin = by_id('rejoin');
  rejoin.onclick = on_rejoin;
  rejoin.hidden = !on_rejoin;
}

// The page's own picture, for a stream the page plays itself: shown while the guest is in.
export function stream_video() {
  by_id('stage').hidden = false;
  return by_id('stream');
}

export function hide_stream() {
  by_id('stage').hidden = true;
}

// The host out of reach while the guest is in or waiting: said in place of its status.
export function show_host_lost(text) {
  by_id('status-text').textContent = text;
  show_stream_note('');
}

export function show_stream_note(text) {
  const note = by_id('stream-note');
  note.textContent = text;
  note.hidden = !text;
}

export function show_error(message) {
  by_id('error').textContent = message;
  show('error');
}

// Keyboard and mouse of the page go to the host through `sender` while the guest has the
// rights: keys anywhere on the page, the pointer over `video` in the picture's own pixels.
// Keys and buttons still held when the page loses focus or is hidden are let go, so none stays
// down on the host. Returns the function that detaches it all.
export function attach_input(video, sender) {
  const keys = new Set();
  const buttons = new Set();
  const on = [];
  const listen = (target, type, handler, options) => {
    target.addEventListener(type, handler, options);
    on.push(() => target.removeEventListener(type, handler, options));
  };
  // Typing into the page's own fields stays the page's.
  const typing = (target) => target instanceof Element &&
    (target.closest('input, textarea, select') !== null || target.isContentEditable);
  const key = (down) => (event) => {
    if (event.isComposing || typing(event.target) || !sender.allowed('keyboard')) return;
    if (down && event.repeat && keys.has(event.code)) {
      event.preventDefault();
      return;
    }
    if (sender.send('keyboard', key_message(event.code, down))) {
      event.preventDefault();
      if (down) keys.add(event.code); else keys.delete(event.code);
    }
  };
  const point = (event, fast) => {
    const at = picture_point(event.clientX, event.clientY, video.getBoundingClientRect(),
                             video.videoWidth, video.videoHeight);
    if (!at) return;
    sender.send('mouse', pointer_message(at.x, at.y, video.videoWidth, video.videoHeight), fast);
  };
  const button = (down) => (event) => {
    if (!sender.allowed('mouse') || event.pointerType === 'touch') return;
    event.preventDefault();
    // A release outside the picture still comes here, so no button stays down on the host.
    if (down) {
      try { video.setPointerCapture(event.pointerId); } catch { /* a pointer already gone */ }
    }
    // The press lands where the pointer is, so its position goes first and on the same channel.
    if (!locked()) point(event, false);
    if (sender.send('mouse', button_message(event.button, down))) {
      if (down) buttons.add(event.button); else buttons.delete(event.button);
    }
  };
  const let_go = () => {
    for (const code of keys) sender.send('keyboard', key_message(code, false));
    for (const b of buttons) sender.send('mouse', button_message(b, false));
    keys.clear();
    buttons.clear();
  };
  listen(window, 'keydown', key(true));
  listen(window, 'keyup', key(false));
  listen(window, 'blur', let_go);
  // A tab put behind another need not lose the focus first (Firefox).
  listen(document, 'visibilitychange', () => { if (document.hidden) let_go(); });
  // While the page holds the pointer locked (games that turn with the mouse), moves go as
  // relative motion; otherwise as the point of the picture under the pointer.
  const locked = () => document.pointerLockElement === video;
  // A finger is the mouse only in touch mode, which sends it itself.
  const finger = (event) => event.pointerType === 'touch';
  listen(video, 'pointermove', (event) => {
    if (!sender.allowed('mouse') || finger(event)) return;
    if (locked()) {
      if (event.movementX || event.movementY) {
        sender.send('mouse', motion_message(event.movementX, event.movementY), true);
      }
    } else {
      point(event, true);
    }
  });
  listen(video, 'pointerdown', button(true));
  listen(video, 'pointerup', button(false));
  listen(video, 'contextmenu', (event) => event.preventDefault());
  listen(video, 'wheel', (event) => {
    if (!sender.allowed('mouse')) return;
    event.preventDefault();
    for (const m of wheel_messages(event.deltaX, event.deltaY, event.deltaMode)) {
      sender.send('mouse', m);
    }
  }, { passive: false });
  return () => {
    let_go();
    for (const off of on) off();
  };
}

// The page's own zoom of the picture: Ctrl and the wheel or a pinch zoom at the point, a
// drag of two fingers pans, and the buttons zoom in, out and back to all of it. The picture is
// scaled in the page; the host is told which part of its picture shows (its view region), at
// most every 60 ms, and once its frames show only that part (its view applied), the page
// places them so that the same part shows where it did. Returns { matrix, message(bytes),
// stop() }: matrix() is where the element's laid-out points show (zoom_matrix), message takes
// the host's messages and answers whether it was the view applied; on_place() is called as
// the picture moves.
const region_ms = 60;
function start_zoom(video, send, on_place = () => {}) {
  const zoom = make_zoom();
  const stage = video.parentElement;
  const box = document.createElement('span');
  box.className = 'zoom';
  const button = (text, label, act) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', () => { if (act()) changed(); });
    box.appendChild(b);
    return b;
  };
  button('−', 'Zoom out', () => zoom.zoom(1 / 1.5));
  button('+', 'Zoom in', () => zoom.zoom(1.5));
  const fit = button('Fit', 'Show all of the picture', () => zoom.reset());
  by_id('controls').insertBefore(box, by_id('fullscreen'));
  let seq = 0;
  let timer = 0;
  let last_sent = 0;
  // The part of the host's picture its frames show, and the whole picture's size, once told.
  let applied = null;
  const element = () => ({ width: video.clientWidth, height: video.clientHeight });
  const frame = () => ({ width: video.videoWidth, height: video.videoHeight });
  const whole = () => (applied && applied.source_width > 0 && applied.source_height > 0
    ? { width: applied.source_width, height: applied.source_height } : frame());
  const matrix = () => zoom_matrix(zoom.scale, zoom.view, element(), whole(), frame(), applied);
  const tell_host = () => {
    timer = 0;
    last_sent = performance.now();
    const { width: w, height: h } = element();
    const { width: fw, height: fh } = whole();
    if (!(w > 0 && h > 0 && fw > 0 && fh > 0)) return;
    const k = Math.min(w / fw, h / fh);
    const picture = { left: (w - fw * k) / 2 / w, top: (h - fh * k) / 2 / h,
                      width: fw * k / w, height: fh * k / h };
    const r = zoom.region(picture);
    if (r) send(view_region_message(++seq, r.x, r.y, r.width, r.height));
  };
  const place = () => {
    const m = matrix();
    const still = !m || (m.a === 1 && m.d === 1 && m.e === 0 && m.f === 0);
    video.style.transformOrigin = '0 0';
    video.style.transform = still ? '' : `matrix(${m.a}, 0, 0, ${m.d}, ${m.e}, ${m.f})`;
    on_place();
  };
  const changed = () => {
    place();
    fit.disabled = zoom.scale === 1;
    stage.dataset.zoom = String(zoom.scale);
    if (!timer) timer = setTimeout(tell_host, Math.max(0, region_ms - (performance.now() - last_sent)));
  };
  // Frames of another size (the host's crop changed) or another box keep the picture in place.
  video.addEventListener('resize', place);
  const resized = new ResizeObserver(place);
  resized.observe(video);
  const at = (event) => {
    const r = stage.getBoundingClientRect();
    return [(event.clientX - r.left) / r.width, (event.clientY - r.top) / r.height];
  };
  const on_wheel = (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    event.stopPropagation();
    if (zoom.zoom(Math.exp(-event.deltaY * 0.002), ...at(event))) changed();
  };
  // Two touches: their spread zooms, their middle pans.
  const touches = new Map();
  let pinch = null;
  const middle = () => {
    const [a, b] = [...touches.values()];
    return { x: (a[0] + b[0]) / 2, y: (a[1] + b[1]) / 2, spread: Math.hypot(a[0] - b[0], a[1] - b[1]) };
  };
  const on_down = (event) => {
    if (event.pointerType !== 'touch') return;
    touches.set(event.pointerId, at(event));
    if (touches.size === 2) pinch = middle();
  };
  const on_move = (event) => {
    if (!touches.has(event.pointerId)) return;
    touches.set(event.pointerId, at(event));
    if (touches.size !== 2 || !pinch) return;
    event.preventDefault();
    const now = middle();
    let moved = false;
    if (pinch.spread > 0 && now.spread > 0) moved = zoom.zoom(now.spread / pinch.spread, now.x, now.y) || moved;
    moved = zoom.pan(now.x - pinch.x, now.y - pinch.y) || moved;
    pinch = now;
    if (moved) changed();
  };
  const on_up = (event) => {
    touches.delete(event.pointerId);
    if (touches.size < 2) pinch = null;
  };
  stage.addEventListener('wheel', on_wheel, { passive: false, capture: true });
  stage.addEventListener('pointerdown', on_down, true);
  stage.addEventListener('pointermove', on_move, true);
  stage.addEventListener('pointerup', on_up, true);
  stage.addEventListener('pointercancel', on_up, true);
  fit.disabled = true;
  return {
    matrix,
    message(bytes) {
      const next = parse_view_applied(bytes);
      if (!next) return bytes[0] === view_applied_type;
      applied = next;
      place();
      return true;
    },
    stop() {
      clearTimeout(timer);
      resized.disconnect();
      video.removeEventListener('resize', place);
      stage.removeEventListener('wheel', on_wheel, { capture: true });
      stage.removeEventListener('pointerdown', on_down, true);
      stage.removeEventListener('pointermove', on_move, true);
      stage.removeEventListener('pointerup', on_up, true);
      stage.removeEventListener('pointercancel', on_up, true);
      video.style.transform = '';
      box.remove();
    },
  };
}

// The small panel of the stream's preferences: the quality goal and data saver, sent to the
// host as they change.
const goal_names = { '': 'Automatic', performance: 'Smooth', balanced: 'Balanced', quality: 'Sharp' };
function start_prefs(send) {
  const panel = document.createElement('details');
  panel.className = 'stream-prefs';
  const title = document.createElement('summary');
  title.textContent = 'Stream settings';
  const goal = document.createElement('select');
  goal.setAttribute('aria-label', 'Quality');
  for (const name of stream_goals) goal.add(new Option(goal_names[name], name));
  const saver_label = document.createElement('label');
  const saver = document.createElement('input');
  saver.type = 'checkbox';
  saver_label.append(saver, document.createTextNode(' Data saver'));
  panel.append(title, goal, saver_label);
  by_id('controls').insertBefore(panel, by_id('fullscreen'));
  const tell = () => send(stream_prefs_message({ goal: goal.value, data_saver: saver.checked }));
  goal.addEventListener('change', tell);
  saver.addEventListener('change', tell);
  return () => panel.remove();
}

// The stream's input on its peer connection `pc`, set up before the offer is made: the two
// channels, then keyboard, mouse and gamepads through `sender`. Once the reliable channel
// opens, the page tells the host what it can do (`capability_bits` with the host's cursor and
// the coach's marks), whether it is seen and how large the picture is shown, and again
// whenever either changes. The host's messages on both channels answer its path probe, move
// its cursor, bring the coach's marks and the rewind's state (asked for when the host records);
// host_caps() gives the host's capability bits. With `rewind` (a host that records) the
// rewind's own channel "tfrw" is made too, and its messages go where the host's others go.
// ask_draw() asks the host for pointing and drawing; follow_stream_status(status) gives the
// coach's tools the guest's newest rights. With `timing` (picture_timing) the page times each
// frame it shows against the host's capture, on the clock pongs that answer its pings.
// Returns the function that stops it.
let following = null;
export function follow_stream_status(status) {
  if (following) following(status);
}

// Each frame the video element shows goes to `timing`; pings go with `send` (false while the
// channel is not open), ten a tenth of a second apart to find the host's clock, then one a
// second to keep it. Returns the function that stops both.
function time_picture(video, timing, send) {
  let stopped = false;
  let frame = 0;
  let timer = 0;
  let pinged = 0;
  const shown = (now, metadata) => {
    if (stopped) return;
    timing.shown(metadata);
    frame = video.requestVideoFrameCallback(shown);
  };
  if (typeof video.requestVideoFrameCallback === 'function') {
    frame = video.requestVideoFrameCallback(shown);
  }
  const ping = () => {
    if (send(timing.ping())) pinged += 1;
    timer = setTimeout(ping, pinged < 10 ? 100 : 1000);
  };
  ping();
  return () => {
    stopped = true;
    clearTimeout(timer);
    if (frame && typeof video.cancelVideoFrameCallback === 'function') {
      video.cancelVideoFrameCallback(frame);
    }
  };
}

export function start_stream_input(pc, video, sender, capability_bits = 0, host_caps = () => 0,
                                   { rewind: with_rewind = false, ask_draw = null, status = null,
                                     timing = null } = {}) {
  const bits = (capability_bits | cursor_capability | coach_capability) >>> 0;
  const channels = open_input_channels(pc);
  const listened = [channels.reliable, channels.fast];
  const rewind_channel = with_rewind ? pc.createDataChannel('tfrw', { ordered: true }) : null;
  if (rewind_channel) listened.push(rewind_channel);
  sender.attach(channels);
  // The zoom first: the host's cursor and the coach's marks go where its picture shows.
  let coach = null;
  let cursor = null;
  const zoom = start_zoom(video, (m) => sender.send('control', m), () => {
    cursor?.moved();
    coach?.moved();
  });
  cursor = start_cursor(channels.reliable, video, zoom.matrix);
  coach = start_coach(video, {
    send: (m, fast = false) => sender.send('control', m, fast),
    ask: ask_draw,
    placed: zoom.matrix,
  });
  following = (next) => coach.follow(next);
  if (status) coach.follow(status);
  const rewind = start_rewind(video, (m) => sender.send('control', m),
                              { owner: () => is_owner(coach.roster), call });
  const squad = start_squad(call);
  const probe = probe_answerer((report) => sender.send('control', report));
  const from_host = (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const bytes = new Uint8Array(event.data);
    // The rewind's channel also carries its media pieces.
    if (event.target === rewind_channel && rewind.piece(bytes)) return;
    if (timing && timing.pong(bytes)) return;
    if (probe(bytes)) return;
    if (zoom.message(bytes)) return;
    if (coach.message(bytes)) {
      if (bytes[0] === roster_code) squad.show(coach.roster);
      return;
    }
    rewind.message(bytes);
  };
  for (const channel of listened) {
    channel.binaryType = 'arraybuffer';
    channel.addEventListener('message', from_host);
  }
  const seen = () =>
    sender.send('control', visibility_message(document.visibilityState === 'visible'));
  const sized = () => {
    const box = video.getBoundingClientRect();
    sender.send('control', viewport_message(box.width, box.height, window.devicePixelRatio));
  };
  channels.reliable.addEventListener('open', () => {
    sender.send('control', capabilities_message(bits));
    cursor.on_capabilities(bits & (host_caps() >>> 0));
    seen();
    sized();
    if ((host_caps() & rewind_capability) !== 0) rewind.ask();
    coach.opened();
  });
  document.addEventListener('visibilitychange', seen);
  const resized = new ResizeObserver(sized);
  resized.observe(video);
  const stop_prefs = start_prefs((m) => sender.send('control', m));
  const stop_touch = start_touch(video, sender);
  const detach = attach_input(video, sender);
  const stop_timing = timing ? time_picture(video, timing, (m) => sender.send('control', m, true))
                             : () => {};
  const stop_pads = start_gamepads((m) => sender.send('gamepad', m),
                                   () => sender.allowed('gamepad'));
  return () => {
    detach();
    stop_timing();
    zoom.stop();
    stop_prefs();
    stop_touch();
    stop_pads();
    cursor.stop();
    following = null;
    coach.stop();
    squad.stop();
    rewind.stop();
    for (const channel of listened) {
      channel.removeEventListener('message', from_host);
    }
    resized.disconnect();
    document.removeEventListener('visibilitychange', seen);
  };
}

// What the bar under the picture says of the stream: 'connecting', 'playing', or '' while
// nothing plays.
const stream_state_text = { connecting: 'Connecting…', playing: 'Playing' };

export function show_stream_state(state) {
  const main = by_id('viewer');
  if (state) main.dataset.playing = state; else delete main.dataset.playing;
  by_id('stream-state').textContent = stream_state_text[state] || '';
}

// The picture's own controls: full screen from the button or a double click, the sound once
// the user allows it, and the pointer lock for a guest with the mouse right. Returns
// { play, stop }: play() starts the element, and shows "Click for sound" while the browser
// holds sound back; may_lock(yes) shows the pointer lock's button.
export function start_stage(video) {
  const stage = by_id('stage');
  const sound = by_id('sound');
  const full = by_id('fullscreen');
  const lock = by_id('pointer-lock');
  const on = [];
  const listen = (target, type, handler) => {
    target.addEventListener(type, handler);
    on.push(() => target.removeEventListener(type, handler));
  };
  const is_full = () => document.fullscreenElement === stage;
  const toggle_full = () => {
    if (is_full()) {
      document.exitFullscreen().catch(() => {});
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
  };
  const show_full = () => {
    full.textContent = is_full() ? 'Leave full screen' : 'Full screen';
  };
  const unmute = () => {
    video.muted = false;
    video.play().then(() => { sound.hidden = true; }, () => {});
  };
  listen(full, 'click', toggle_full);
  listen(stage, 'dblclick', toggle_full);
  listen(document, 'fullscreenchange', show_full);
  listen(sound, 'click', (event) => {
    event.stopPropagation();
    unmute();
  });
  listen(lock, 'click', () => {
    try {
      const asked = video.requestPointerLock();
      if (asked && asked.catch) asked.catch(() => {});
    } catch { /* a browser without the lock */ }
  });
  by_id('controls').hidden = false;
  show_full();
  return {
    // Sound goes with the picture when the browser lets it; otherwise the picture plays muted
    // and the page asks for the click that brings the sound.
    play() {
      sound.hidden = true;
      video.muted = false;
      const playing = video.play();
      if (!playing || !playing.catch) return;
      playing.catch(() => {
        video.muted = true;
        video.play().catch(() => {});
        sound.hidden = false;
      });
    },
    may_lock(yes) {
      lock.hidden = !yes || typeof video.requestPointerLock !== 'function';
    },
    stop() {
      for (const off of on) off();
      if (is_full()) document.exitFullscreen().catch(() => {});
      if (document.pointerLockElement === video) document.exitPointerLock();
      sound.hidden = true;
      lock.hidden = true;
      by_id('controls').hidden = true;
      show_stream_state('');
    },
  };
}
