// The coach's marks drawn on a canvas over the stream's picture: strokes, pings and the
// others' pointers, kept in the picture's frame as the video is resized or letterboxed; and
// the guest's own tools beside the stream's controls, or the way to ask the host for them.
import { make_coach_model, coach_point } from './webrtc_viewer_coach.js';
import {
  make_coach_tools, coach_rights, normalize, ask_answer, host_answer, mode_message, mode_seeing,
} from './webrtc_viewer_tools.js';
import { picture_point } from './webrtc_viewer_state.js';

// While the pen moves, a stroke's points go this often.
const stroke_beat_ms = 50;

// The tool bar: one button per tool, the clear, the ask and what was said of it. Over the
// picture, a pen surface takes the pointer while a tool is picked, so no mouse input goes to
// the host meanwhile.
function start_tools(video, send, ask, mine) {
  const tools = make_coach_tools(send, mine);
  const bar = document.createElement('span');
  bar.className = 'coach-tools';
  bar.hidden = true;
  const button = (text, name) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.dataset.coach = name;
    bar.appendChild(b);
    return b;
  };
  const picks = { point: button('Point', 'point'), draw: button('Draw', 'draw'),
                  ping: button('Ping', 'ping') };
  const clear = button('Clear my marks', 'clear');
  const asking = button('Ask to point and draw', 'ask');
  const note = document.createElement('span');
  note.className = 'note coach-note';
  note.hidden = true;
  bar.appendChild(note);
  const controls = document.getElementById('controls');
  controls.insertBefore(bar, document.getElementById('fullscreen'));

  const pen = document.createElement('div');
  pen.className = 'coach-pen';
  Object.assign(pen.style, { position: 'absolute', zIndex: '2', touchAction: 'none',
                             cursor: 'crosshair' });
  pen.hidden = true;
  video.parentElement.appendChild(pen);

  let last_request = 'none';
  const say = (answer) => {
    note.hidden = !answer;
    note.textContent = answer ? answer.text : '';
    bar.dataset.ask = answer ? answer.state : '';
  };
  const show = () => {
    const r = tools.rights;
    bar.hidden = false;
    picks.point.hidden = !r.point;
    picks.ping.hidden = !r.point;
    picks.draw.hidden = !r.draw;
    clear.hidden = !r.point && !r.draw;
    asking.hidden = !r.ask;
    for (const [name, b] of Object.entries(picks)) b.setAttribute('aria-pressed', String(tools.tool === name));
    bar.dataset.tool = tools.tool;
    pen.hidden = tools.tool === '';
    if (!pen.hidden) {
      Object.assign(pen.style, { left: `${video.offsetLeft}px`, top: `${video.offsetTop}px`,
                                 width: `${video.clientWidth}px`, height: `${video.clientHeight}px` });
    }
  };
  for (const [name, b] of Object.entries(picks)) {
    b.addEventListener('click', () => {
      tools.select(tools.tool === name ? '' : name);
      show();
    });
  }
  clear.addEventListener('click', () => tools.clear());
  asking.addEventListener('click', async () => {
    if (!ask) return;
    const answer = await ask();
    say(ask_answer(answer.status, answer.data));
  });

  const at = (event) => {
    const p = picture_point(event.clientX, event.clientY, video.getBoundingClientRect(),
                            video.videoWidth, video.videoHeight);
    return p && { x: normalize(p.x + 0.5, video.videoWidth), y: normalize(p.y + 0.5, video.videoHeight) };
  };
  let beat = 0;
  const lifted = () => {
    clearInterval(beat);
    beat = 0;
    tools.up();
  };
  pen.addEventListener('pointerdown', (event) => {
    const p = at(event);
    if (!p) return;
    event.preventDefault();
    try { pen.setPointerCapture(event.pointerId); } catch { /* a pointer already gone */ }
    tools.down(p);
    if (tools.tool === 'draw' && !beat) beat = setInterval(() => tools.tick(), stroke_beat_ms);
  });
  pen.addEventListener('pointermove', (event) => {
    const p = at(event);
    if (p) tools.move(p);
  });
  pen.addEventListener('pointerup', lifted);
  pen.addEventListener('pointercancel', lifted);
  pen.addEventListener('pointerleave', () => tools.leave());
  pen.addEventListener('contextmenu', (event) => event.preventDefault());

  return {
    // The rights of the newest status, and the host's answer to an ask.
    follow(status) {
      tools.set_rights(coach_rights(status?.permissions));
      // The host's answer is said once, when it changes; what the route said stays till then.
      const request = typeof status?.coach_request === 'string' ? status.coach_request : 'none';
      if (request !== last_request) {
        last_request = request;
        const answer = host_answer(request);
        if (answer) say(answer);
      }
      show();
    },
    opened() { send(mode_message(mode_seeing)); },
    stop() {
      lifted();
      bar.remove();
      pen.remove();
    },
  };
}

// Starts the drawing over `video`, whose parent the canvas is placed in. message(bytes) takes
// each message of the input channels and answers whether it was the coach's. With `send` the
// guest's tools come too (follow(status) gives them the guest's rights, opened() once the
// channel is open); ask() asks the host for pointing and drawing and gives the route's answer.
// placed() gives where the page shows the video's laid-out points (the zoom's matrix, or
// nothing when it shows them as laid out); moved() says that changed.
export function start_coach(video, { send = null, ask = null, placed = () => null } = {}) {
  const canvas = document.createElement('canvas');
  canvas.className = 'coach-marks';
  Object.assign(canvas.style, { position: 'absolute', pointerEvents: 'none', zIndex: '1' });
  video.parentElement.appendChild(canvas);
  const model = make_coach_model();
  let frame = 0;

  const draw = () => {
    frame = 0;
    const box = { left: 0, top: 0, width: video.clientWidth, height: video.clientHeight };
    const ratio = window.devicePixelRatio || 1;
    Object.assign(canvas.style, { left: `${video.offsetLeft}px`, top: `${video.offsetTop}px`,
                                  width: `${box.width}px`, height: `${box.height}px` });
    const width = Math.round(box.width * ratio);
    const height = Math.round(box.height * ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, box.width, box.height);
    const now = performance.now();
    const scene = model.scene(now);
    // The marks go where the page shows their point of the picture, zoomed or not.
    const m = placed();
    const at = (p) => {
      const q = coach_point(p.x, p.y, box, video.videoWidth, video.videoHeight);
      return q && m ? { x: m.a * q.x + m.e, y: m.d * q.y + m.f } : q;
    };
    g.lineCap = 'round';
    g.lineJoin = 'round';
    for (const stroke of scene.strokes) {
      g.strokeStyle = stroke.colour;
      g.lineWidth = stroke.width;
      for (const run of stroke.runs) {
        const points = run.map(at).filter(Boolean);
        if (points.length === 0) continue;
        g.beginPath();
        if (points.length === 1) {
          // A run of one point (a tap) is a dot: a line of no length paints nothing, caps or not.
          g.fillStyle = stroke.colour;
          g.arc(points[0].x, points[0].y, stroke.width / 2, 0, 2 * Math.PI);
          g.fill();
          continue;
        }
        g.moveTo(points[0].x, points[0].y);
        for (const p of points.slice(1)) g.lineTo(p.x, p.y);
        g.stroke();
      }
    }
    for (const ping of scene.pings) {
      const p = at(ping.point);
      if (!p) continue;
      g.globalAlpha = 1 - ping.fade;
      g.strokeStyle = ping.colour;
      g.lineWidth = 3;
      g.beginPath();
      g.arc(p.x, p.y, 8 + 24 * ping.fade, 0, 2 * Math.PI);
      g.stroke();
    }
    g.globalAlpha = 1;
    for (const pointer of scene.pointers) {
      const p = at(pointer);
      if (!p) continue;
      g.globalAlpha = pointer.idle ? 0.5 : 1;
      g.fillStyle = pointer.colour;
      g.beginPath();
      g.arc(p.x, p.y, 6, 0, 2 * Math.PI);
      g.fill();
    }
    g.globalAlpha = 1;
    // Fading pings and expiring marks need further frames; a still scene needs none.
    if (scene.moving) later();
  };
  const later = () => { if (!frame) frame = requestAnimationFrame(draw); };
  const resized = new ResizeObserver(later);
  resized.observe(video);
  const tools = send ? start_tools(video, send, ask, (ink) => {
    model.own(ink, performance.now());
    later();
  }) : null;
  return {
    follow(status) { if (tools) tools.follow(status); },
    moved: later,
    opened() { if (tools) tools.opened(); },
    message(bytes) {
      if (!model.message(bytes, performance.now())) return false;
      later();
      return true;
    },
    get roster() { return model.roster; },
    stop() {
      if (frame) cancelAnimationFrame(frame);
      resized.disconnect();
      canvas.remove();
      if (tools) tools.stop();
    },
  };
}
