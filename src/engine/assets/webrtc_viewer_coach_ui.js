// The coach's marks drawn on a canvas over the stream's picture: strokes, pings and the
// others' pointers, kept in the picture's frame as the video is resized or letterboxed.
import { make_coach_model, coach_point } from './webrtc_viewer_coach.js';

// Starts the drawing over `video`, whose parent the canvas is placed in. message(bytes) takes
// each message of the input channels and answers whether it was the coach's.
export function start_coach(video) {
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
    const at = (p) => coach_point(p.x, p.y, box, video.videoWidth, video.videoHeight);
    g.lineCap = 'round';
    g.lineJoin = 'round';
    for (const stroke of scene.strokes) {
      g.strokeStyle = stroke.colour;
      g.lineWidth = stroke.width;
      for (const run of stroke.runs) {
        const points = run.map(at).filter(Boolean);
        if (points.length === 0) continue;
        g.beginPath();
        g.moveTo(points[0].x, points[0].y);
        // A run of one point still shows as a dot.
        for (const p of points.length === 1 ? points : points.slice(1)) g.lineTo(p.x, p.y);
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
  return {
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
    },
  };
}
