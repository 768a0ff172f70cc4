// The Clip editor: the one place a clip is previewed, trimmed, saved, shared or discarded.
// Own clips live in the managed host's memory and the engine cuts them; a guest's request is
// only previewed and answered; a Player's clip is cut here in the page, without re-encoding.
// Nothing is written or uploaded before Save or Share.

import { store, notify } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget, isWeb } from './state.js';
import { button, errorText, h, withClipboard } from './dom.js';
import { closeSheet, openSheet } from './controls.js';
import { recordingHooks } from './recording.js';
import { copyLink, shareHeldClip, sharedWords } from './clips.js';
import { fileManager, heldText, requestWords } from './rewind.js';
import { cutMarks, readMp4, trimMp4 } from './mp4-cut.js';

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

const CHANGED = 'The managed computer changed. Open Clips on the original computer.';
const POLL_MS = 1000;
const SEEK_WAIT_MS = 4000;
const RESIZE_SETTLE_MS = 200;

function previewOrigin() {
  const e = store.state.engine ?? {};
  return e.rewind_preview_origin || e.api_origin || '';
}

function baseName(path) {
  return String(path ?? '').split(/[/\\]/).pop();
}

function clipPath(id) {
  return `/api/tallowfen/clips/${encodeURIComponent(id)}`;
}

export function openClipEditor({ mode, clip, player, request, answer, hint, opener, target } = {}) {
  const source = mode === 'player' ? player ?? clip : mode === 'request' ? request ?? clip : clip;
  const ed = {
    mode, source, target: target ?? engineTarget(store.state),
    duration: Number(source?.duration_ms) || 0, step: Number(source?.fragment_ms) > 0 ? Number(source.fragment_ms) : DEFAULT_STEP_MS,
    cuts: Array.isArray(source?.cuts_ms) ? source.cuts_ms : null, sel: null, canTrim: mode === 'request' ? false : null,
    phase: 'loading', working: false, held: false, holdKnown: false, acquiring: null, holdError: false,
    discarded: false, saved: null, link: null, shareOffered: false, clipEdit: null, saveLocal: null,
    cut: null, scratch: [], bytes: null, url: null, status: '', danger: false, failedSave: null, closed: false,
    title: mode === 'player' ? String(source?.title || '') : '', timer: null, strip: 0, wasPlaying: false,
  };
  ed.sel = { start: 0, end: ed.duration };
  const points = () => (ed.mode === 'player' ? ed.points : cutPoints(ed.duration, ed.step, ed.cuts));
  const trimming = () => trimmingOn({ mode: ed.mode, canTrim: ed.canTrim, duration: ed.duration, phase: ed.phase });

  const video = h('video', { class: 'clip-editor__video', playsinline: '', preload: 'auto', id: 'clip-video' });
  const stage = h('p', { class: 'clip-editor__stage', id: 'clip-stage' });
  const note = h('div', { class: 'clip-editor__note', id: 'clip-note' });
  const strip = h('div', { class: 'clip-editor__strip', id: 'clip-strip' });
  const before = h('div', { class: 'clip-editor__shade clip-editor__shade--before' });
  const after = h('div', { class: 'clip-editor__shade clip-editor__shade--after' });
  const frame = h('div', { class: 'clip-editor__frame' });
  const slider = (label, id) => h('div', { class: `clip-editor__handle`, id, role: 'slider', tabindex: '0', 'aria-label': label });
  const startHandle = slider('Start', 'clip-start');
  const endHandle = slider('End', 'clip-end');
  const playhead = h('div', { class: 'clip-editor__playhead', id: 'clip-playhead', role: 'slider', tabindex: '0', 'aria-label': 'Playhead' });
  const rail = h('div', { class: 'clip-editor__rail', id: 'clip-rail' }, strip, before, after, frame, playhead, startHandle, endHandle);
  const play = button('Play', { kind: 'quiet icon', iconName: 'play', id: 'clip-play' });
  const sound = button('Sound', { kind: 'quiet icon', iconName: 'speaker', id: 'clip-sound' });
  const span = h('span', { class: 'clip-editor__span', id: 'clip-span' });
  const length = h('span', { class: 'clip-editor__length', id: 'clip-length' });
  const titleField = h('input', { type: 'text', class: 'field', id: 'clip-title', maxlength: String(TITLE_MAX), 'aria-label': 'Title' });
  const status = h('p', { class: 'group__hint', id: 'clip-status', role: 'status' });
  const foot = h('div', { class: 'clip-editor__foot', id: 'clip-foot' });
  titleField.value = ed.title;
  titleField.placeholder = ed.mode === 'player' ? `${source?.host || 'Player'} clip` : source?.name || 'Title';
  titleField.addEventListener('input', () => { ed.title = titleField.value.slice(0, TITLE_MAX); });

  const say = (text, danger = false) => {
    Object.assign(ed, { status: text, danger });
    draw();
  };

  function draw() {
    if (ed.closed) return;
    const words = { loading: 'Loading clip…', failed: ed.mode === 'player' ? 'Clip unavailable' : 'The host didn’t play it', expired: 'No longer in memory', nopreview: 'No preview' };
    stage.textContent = words[ed.phase] ?? '';
    stage.hidden = ed.phase === 'ready';
    play.disabled = sound.disabled = ed.phase !== 'ready';
    const on = trimming();
    startHandle.hidden = endHandle.hidden = !on;
    const at = (ms) => `${ed.duration ? (100 * ms) / ed.duration : 0}%`;
    rail.style.setProperty('--sel-start', at(ed.sel.start));
    rail.style.setProperty('--sel-end', at(ed.sel.end));
    rail.style.setProperty('--playhead', at((video.currentTime || 0) * 1000));
    startHandle.setAttribute('aria-valuetext', clock(ed.sel.start));
    endHandle.setAttribute('aria-valuetext', clock(ed.sel.end));
    span.textContent = on ? `${clock(ed.sel.start)} – ${clock(ed.sel.end)}` : clock(ed.duration);
    if (ed.canTrim === false && ed.mode !== 'request') {
      length.textContent = 'Whole clip';
      length.title = ed.mode === 'player' ? 'This clip can’t be cut here · Save keeps the whole clip' : 'This computer’s Kestrove can’t trim yet · Save keeps the whole clip';
    } else {
      length.textContent = ed.mode === 'request' ? '' : lengthWords(ed.sel.end - ed.sel.start);
      length.title = '';
    }
    status.textContent = ed.status;
    status.dataset.tone = ed.danger ? 'danger' : 'ok';
    drawNote();
    drawFoot();
  }

  function drawNote() {
    note.replaceChildren();
    if (ed.phase === 'nopreview') {
      const turnOn = button('Turn on', { size: 's', id: 'clip-turn-on', attrs: { title: 'Turns on Save to this computer (Rewind settings) · nothing is saved until you press Save' } });
      turnOn.addEventListener('click', () => run(async () => {
        await engine.post('/api/tallowfen/rewind', { save_local: true });
        ed.saveLocal = true;
        loadPreview();
      }));
      note.append(h('span', { class: 'row__title', text: 'Save to this computer', title: 'This computer’s Kestrove plays a clip here only with Save to this computer on' }), h('span', { class: 'row__sub', text: 'Off' }), turnOn);
    } else if (ed.phase === 'expired') {
      note.append(h('span', { class: 'row__title', text: ed.saved ? 'Saved · memory expired' : 'Clip expired' }), h('span', { class: 'row__sub', text: ed.saved ? 'Your file stays' : 'Nothing was saved' }));
    } else if (ed.failedSave) {
      const retry = button('Retry', { size: 's', id: 'clip-retry' });
      retry.addEventListener('click', () => ed.failedSave.retry());
      note.append(h('span', { class: 'row__title', text: 'Not saved' }), h('span', { class: 'row__sub', text: ed.failedSave.reason }), retry);
    }
    note.hidden = note.childElementCount === 0;
  }

  function footButton(label, kind, id, action, tip) {
    const b = button(label, { kind, id, attrs: tip ? { title: tip } : null });
    b.disabled = ed.working;
    b.addEventListener('click', action);
    return b;
  }

  // The foot is drawn again whenever the editor changes (the preview loading, a loop of the
  // selection). Buttons that still say the same stay the same elements, so that a press and its
  // release land on one button and the click is not lost.
  function drawFoot() {
    const list = [];
    if (ed.mode === 'request') {
      list.push(footButton('Deny', 'quiet', 'clip-deny', () => answerRequest(false)));
      list.push(footButton('Allow', 'primary', 'clip-allow', () => answerRequest(true), source?.cloud ? 'Shares your view in their clip' : null));
    } else if (ed.mode === 'player') {
      if (ed.saved) list.push(footButton('Done', 'primary', 'clip-done', () => closeSheet()));
      else {
        list.push(footButton('Discard', 'danger', 'clip-discard', () => discardPlayer(), 'Not saved'));
        const save = footButton('Save', 'primary', 'clip-save', () => savePlayer());
        save.disabled = ed.working || !ed.bytes;
        list.push(save);
      }
    } else {
      const desktop = !isWeb(store.state);
      const ready = ed.held && !ed.working;
      if (ed.phase !== 'expired' && !ed.saved) list.push(footButton('Discard', 'danger', 'clip-discard', () => discardOwn(), 'Gone from memory · not saved'));
      if (ed.saved && desktop && ed.saved.file) {
        list.push(footButton(`Show in ${fileManager(store.state.engine?.platform)}`, 'quiet', 'clip-reveal', () => run(() => invoke('clip_reveal', { id: ed.saved.id }))));
      }
      if (ed.shareOffered && ed.phase !== 'expired') {
        const b = ed.link
          ? footButton('Copy link', 'quiet', 'clip-share', () => copyLink(ed.link), 'Anyone with the link · 30 days')
          : footButton('Share link', desktop ? 'quiet' : 'primary', 'clip-share', () => shareOwn(), 'Uploads it for anyone with the link · 30 days');
        if (!ed.link) b.disabled = !ready;
        list.push(b);
      }
      if (ed.saved || (ed.phase === 'expired' && !desktop)) list.push(footButton(ed.saved ? 'Done' : 'Close', 'primary', 'clip-done', () => closeSheet()));
      else if (desktop && ed.phase !== 'expired') {
        const save = footButton(ed.held || ed.holdKnown ? 'Save' : ed.holdError ? 'Try again' : 'Preparing…', 'primary', 'clip-save',
          () => (ed.held ? saveOwn() : acquireHold()), 'An MP4 in your clips folder');
        save.disabled = ed.working || (!ed.held && !ed.holdError);
        list.push(save);
      } else if (ed.phase === 'expired') list.push(footButton('Close', 'primary', 'clip-done', () => closeSheet()));
    }
    const old = [...foot.children];
    const same = old.length === list.length && list.every((b, i) => old[i].id === b.id
      && old[i].className === b.className && old[i].textContent === b.textContent && old[i].title === b.title);
    if (same) list.forEach((b, i) => { old[i].disabled = b.disabled; });
    else foot.replaceChildren(...list);
  }

  // One action at a time; own clips first check the engine target.
  async function run(action) {
    if (ed.working) return;
    ed.working = true;
    draw();
    try {
      if (ed.mode === 'own' && engineTarget(store.state) !== ed.target) throw new Error(CHANGED);
      await action();
    } catch (error) {
      Object.assign(ed, { status: errorText(error), danger: true });
    } finally {
      ed.working = false;
      draw();
    }
  }

  // ---- playback ----
  function loadVideo(url) {
    video.src = url;
    video.load();
  }

  video.addEventListener('loadeddata', () => {
    if (ed.closed || ed.phase === 'expired') return;
    ed.phase = 'ready';
    draw();
    startPlay();
    buildStrip();
  });
  video.addEventListener('error', () => {
    if (ed.closed || ed.phase === 'expired' || ed.phase === 'nopreview' || !video.getAttribute('src')) return;
    ed.phase = 'failed';
    draw();
  });
  video.addEventListener('timeupdate', () => follow());
  video.addEventListener('ended', () => { seek(ed.sel.start); startPlay(); });

  function seek(ms) {
    try {
      video.currentTime = Math.max(0, ms) / 1000;
    } catch { /* not loaded yet */ }
    draw();
  }

  async function startPlay() {
    if (ed.phase !== 'ready') return;
    const at = video.currentTime * 1000;
    if (at < ed.sel.start - 1 || at > ed.sel.end - 40) seek(ed.sel.start);
    try {
      await video.play();
    } catch {
      // Autoplay with sound refused: muted once more; Sound turns it back on.
      video.muted = true;
      try { await video.play(); } catch { /* stays paused */ }
    }
    tick();
  }

  function tick() {
    if (ed.closed || video.paused) return;
    follow();
    requestAnimationFrame(tick);
  }

  function follow() {
    if (ed.phase !== 'ready') return;
    const at = video.currentTime * 1000;
    if (!video.paused && (at >= ed.sel.end - 30 || at < ed.sel.start - 250)) seek(ed.sel.start);
    rail.style.setProperty('--playhead', `${ed.duration ? (100 * at) / ed.duration : 0}%`);
  }

  play.addEventListener('click', () => (video.paused ? startPlay() : video.pause()));
  sound.addEventListener('click', () => {
    video.muted = !video.muted;
    sound.setAttribute('aria-pressed', String(!video.muted));
  });
  video.addEventListener('click', () => (video.paused ? startPlay() : video.pause()));

  // ---- filmstrip: a hidden, muted copy of the video drawn frame by frame ----
  function stripCount() {
    const width = rail.clientWidth || 480;
    const height = rail.clientHeight || 48;
    const aspect = video.videoWidth && video.videoHeight ? video.videoWidth / video.videoHeight : 16 / 9;
    return Math.max(4, Math.min(16, Math.ceil(width / (height * aspect)) || 8));
  }

  async function buildStrip() {
    const generation = ++ed.strip;
    const count = stripCount();
    ed.stripCount = count;
    const copy = h('video', { muted: '', preload: 'auto' });
    copy.muted = true;
    copy.src = video.currentSrc || video.src;
    const canvases = Array.from({ length: count }, () => h('canvas', { class: 'clip-editor__thumb' }));
    strip.replaceChildren(...canvases);
    const seekTo = (t) => new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), SEEK_WAIT_MS);
      copy.addEventListener('seeked', () => { clearTimeout(timer); resolve(true); }, { once: true });
      copy.currentTime = t;
    });
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 10000);
      copy.addEventListener('loadeddata', () => { clearTimeout(timer); resolve(); }, { once: true });
    });
    for (let i = 0; i < count; i += 1) {
      if (generation !== ed.strip || ed.closed) return;
      if (!(await seekTo(((i + 0.5) * ed.duration) / count / 1000))) continue;
      const canvas = canvases[i];
      const ratio = globalThis.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      canvas.height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      const scale = Math.max(canvas.width / (copy.videoWidth || 1), canvas.height / (copy.videoHeight || 1));
      const w = copy.videoWidth * scale;
      const hgt = copy.videoHeight * scale;
      canvas.getContext('2d')?.drawImage(copy, (canvas.width - w) / 2, (canvas.height - hgt) / 2, w, hgt);
      canvas.dataset.drawn = 'true';
    }
    copy.removeAttribute('src');
  }

  // A resized track redraws the playhead at once and, once resizing settles, rebuilds the
  // strip when it needs another number of frames.
  const resized = new ResizeObserver(() => {
    if (ed.closed) return;
    follow();
    clearTimeout(ed.resizeTimer);
    ed.resizeTimer = setTimeout(() => {
      if (!ed.closed && ed.phase === 'ready' && ed.stripCount && stripCount() !== ed.stripCount) buildStrip();
    }, RESIZE_SETTLE_MS);
  });
  resized.observe(rail);

  // ---- pointer and keys ----
  const timeAt = (event) => {
    const box = rail.getBoundingClientRect();
    return Math.min(ed.duration, Math.max(0, ((event.clientX - box.left) / (box.width || 1)) * ed.duration));
  };
  rail.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || ed.phase !== 'ready') return;
    const edge = trimming() && event.target === startHandle ? 'start' : trimming() && event.target === endHandle ? 'end' : null;
    ed.wasPlaying = !video.paused;
    video.pause();
    (edge === 'start' ? startHandle : edge === 'end' ? endHandle : playhead).focus();
    rail.setPointerCapture?.(event.pointerId);
    const move = (e) => {
      if (edge) {
        ed.sel = moveEdge(ed.sel, edge, timeAt(e), { points: points(), duration: ed.duration });
        seek(ed.sel[edge]);
      } else seek(timeAt(e));
    };
    move(event);
    const up = () => {
      rail.removeEventListener('pointermove', move);
      if (edge) seek(ed.sel.start);
      else seek(Math.min(ed.sel.end - 1, Math.max(ed.sel.start, video.currentTime * 1000)));
      if (ed.wasPlaying) startPlay();
    };
    rail.addEventListener('pointermove', move);
    rail.addEventListener('pointerup', up, { once: true });
  });

  function onKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const inField = event.target instanceof HTMLInputElement;
    if (event.key === 'Enter') {
      if (event.isComposing || event.target instanceof HTMLButtonElement) return;
      const primary = foot.querySelector('.btn--primary');
      if (primary && !primary.disabled) {
        event.preventDefault();
        primary.click();
      }
      return;
    }
    if (inField) return;
    if (event.key === ' ') {
      event.preventDefault();
      if (ed.phase === 'ready') (video.paused ? startPlay() : video.pause());
      return;
    }
    if (ed.phase !== 'ready') return;
    const edge = document.activeElement === startHandle ? 'start' : document.activeElement === endHandle ? 'end' : null;
    const now = video.currentTime * 1000;
    const moveTo = (which, ms) => {
      ed.sel = moveEdge(ed.sel, which, ms, { points: points(), duration: ed.duration });
      seek(ed.sel[which]);
    };
    const step = event.shiftKey ? 5 : 1;
    const key = event.key.toLowerCase();
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      const sign = event.key === 'ArrowLeft' ? -1 : 1;
      if (edge && trimming()) moveTo(edge, stepPoint(ed.sel[edge], sign * step, points()));
      else seek(Math.min(ed.duration, Math.max(0, now + sign * step * 1000)));
    } else if (event.key === 'Home' || event.key === 'End') {
      const sign = event.key === 'Home' ? -1 : 1;
      if (edge && trimming()) moveTo(edge, stepPoint(ed.sel[edge], sign * 5, points()));
      else seek(sign < 0 ? ed.sel.start : ed.sel.end - 1);
    } else if (key === 'i' && trimming()) {
      ed.sel = moveEdge(ed.sel, 'start', now, { points: points(), duration: ed.duration });
      seek(ed.sel.start);
    } else if (key === 'o' && trimming()) {
      ed.sel = moveEdge(ed.sel, 'end', now, { points: points(), duration: ed.duration });
      draw();
    } else return;
    event.preventDefault();
  }

  // ---- own clips ----
  async function acquireHold() {
    ed.holdError = false;
    ed.acquiring = (async () => {
      try {
        const answer = await engine.post(`${clipPath(source.id)}/hold`, { enabled: true });
        if (answer?.clip?.held && answer?.clip?.share_available) Object.assign(ed, { held: true, holdKnown: true });
        else Object.assign(ed, { holdError: true, status: 'Clip hold unavailable. Try again.', danger: true });
      } catch (error) {
        if (error?.status === 404 || error?.status === 410) expire();
        else Object.assign(ed, { holdError: true, status: errorText(error), danger: true });
      }
    })();
    draw();
    await ed.acquiring;
    draw();
  }

  function expire() {
    ed.phase = 'expired';
    ed.held = false;
    video.pause();
    draw();
  }

  function loadPreview() {
    if (ed.clipEdit) loadVideo(`${previewOrigin()}${clipPath(source.id)}/mp4?preview=1`);
    else if (ed.saveLocal) loadVideo(`${previewOrigin()}${clipPath(source.id)}/mp4`);
    else {
      ed.phase = 'nopreview';
      draw();
      return;
    }
    if (ed.phase === 'nopreview') ed.phase = 'loading';
    draw();
  }

  async function pollOwn() {
    if (ed.closed || ed.working) return;
    if (engineTarget(store.state) !== ed.target) return;
    try {
      const answer = await engine.get('/api/tallowfen/clips');
      if (ed.closed) return;
      ed.shareOffered = answer?.cloud_available !== false && Boolean(store.state.identity?.id);
      const wasLocal = ed.saveLocal;
      ed.saveLocal = Boolean(answer?.save_local);
      const mine = (answer?.clips ?? []).find((c) => c.id === source.id);
      if (mine?.fragment_ms > 0) ed.step = mine.fragment_ms;
      if (Array.isArray(mine?.cuts_ms)) ed.cuts = mine.cuts_ms;
      if (ed.clipEdit === false && ed.saveLocal && !wasLocal && ed.phase === 'nopreview') loadPreview();
      const holding = ed.cut?.kept ? ed.cut.id : source.id;
      const entry = (answer?.clips ?? []).find((c) => c.id === holding);
      if (ed.holdKnown && ed.phase !== 'expired' && !(entry?.held && entry?.share_available) && !ed.discarded) expire();
      if (ed.status.startsWith('Clip status unavailable')) ed.status = '';
    } catch (error) {
      ed.holdKnown = false;
      ed.status = `Clip status unavailable · ${errorText(error)}`;
    }
    draw();
  }

  async function currentCut() {
    if (!isTrimmed(ed.sel, ed.duration) || !trimming()) return { id: source.id, whole: true, duration_ms: ed.duration };
    if (ed.cut && ed.cut.start === ed.sel.start && ed.cut.end === ed.sel.end) return ed.cut;
    const body = { start_ms: Math.round(ed.sel.start), end_ms: Math.round(ed.sel.end) };
    if (ed.title.trim()) body.title = ed.title.trim();
    const answer = await engine.post(`${clipPath(source.id)}/trim`, body);
    const { clip: inner, ...top } = answer ?? {};
    const made = { ...(inner ?? {}), ...top };
    if (!made.id) throw new Error('The host didn’t cut the clip. Try again.');
    if (ed.cut && !ed.cut.kept) ed.scratch.push(ed.cut.id);
    const start = Number.isFinite(made.start_ms) ? made.start_ms : body.start_ms;
    const end = Number.isFinite(made.end_ms) ? made.end_ms : body.end_ms;
    ed.cut = { id: made.id, start, end, duration_ms: Number(made.duration_ms) || end - start, kept: false };
    if (start !== ed.sel.start || end !== ed.sel.end) ed.status = `Cut at ${clock(start)} – ${clock(end)}, the nearest fragments`;
    ed.sel = { start, end };
    return ed.cut;
  }

  function keep(cut) {
    if (!cut.whole) cut.kept = true;
  }

  function saveOwn() {
    const attempt = () => run(async () => {
      ed.failedSave = null;
      const cut = await currentCut();
      try {
        await engine.post('/api/tallowfen/rewind', { save_local: true });
        if (engineTarget(store.state) !== ed.target) throw new Error(CHANGED);
        const saved = await invoke('clip_save', { id: cut.id, name: ed.title.trim() || null });
        keep(cut);
        ed.saved = { id: cut.id, file: saved?.file ?? null };
        Object.assign(ed, { status: saved?.file ? `Saved · ${baseName(saved.file)}` : 'Saved', danger: false });
      } catch (error) {
        ed.failedSave = { reason: errorText(error), retry: attempt };
      }
    });
    return attempt();
  }

  // The clipboard write begins with the press: the link comes once the cut is made and shared.
  function shareOwn() {
    return withClipboard((clipboard) => run(async () => {
      const cut = await currentCut();
      const shared = await shareHeldClip((path, body) => engine.post(path, body), { id: cut.id, duration_ms: cut.duration_ms }, { title: ed.title.trim(), target: ed.target, clipboard });
      ed.link = shared.url;
      keep(cut);
      Object.assign(ed, sharedWords(shared.copied, 'uploads from memory'));
    }));
  }

  function discardOwn() {
    return run(async () => {
      await engine.del(clipPath(source.id));
      ed.discarded = true;
      for (const id of [...ed.scratch, ...(ed.cut && !ed.cut.kept ? [ed.cut.id] : [])]) {
        try { await engine.del(clipPath(id)); } catch { /* gone already */ }
      }
      ed.scratch = [];
      if (ed.cut && !ed.cut.kept) ed.cut = null;
      notify('Clip discarded', 'ok');
      closeSheet();
    });
  }

  async function closeOwn() {
    try { await ed.acquiring; } catch { /* reported already */ }
    while (ed.working) await new Promise((resolve) => setTimeout(resolve, 50));
    // A different host must never get these ids; the holds expire by themselves.
    if (engineTarget(store.state) !== ed.target) return;
    const gone = [...ed.scratch];
    if (ed.cut && !ed.cut.kept) gone.push(ed.cut.id);
    const kept = ed.cut?.kept ? ed.cut.id : null;
    if (kept && !ed.discarded) gone.push(source.id);
    for (const id of gone) {
      try { await engine.del(clipPath(id)); } catch { /* gone already */ }
    }
    const release = [];
    if (!ed.discarded && !kept && ed.held) release.push(source.id);
    if (kept) release.push(kept);
    for (const id of release) {
      try {
        await engine.post(`${clipPath(id)}/hold`, { enabled: false });
      } catch (error) {
        if (error?.status !== 404) notify(`Clip hold could not be released · it expires automatically. ${errorText(error)}`, 'info');
      }
    }
  }

  // ---- requests ----
  function answerRequest(allow) {
    return run(async () => {
      await answer(allow);
      closeSheet();
    });
  }

  // ---- Player clips ----
  async function readPlayer() {
    try {
      const bytes = await invoke('player_clip_read', { id: source.id });
      ed.bytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      try {
        const info = readMp4(ed.bytes);
        ed.duration = info.durationMs;
        ed.points = cutMarks(info.keyframesMs, info.durationMs);
        ed.canTrim = true;
      } catch {
        ed.canTrim = false;
        ed.points = [0, ed.duration];
      }
      ed.sel = { start: 0, end: ed.duration };
      ed.url = URL.createObjectURL(new Blob([ed.bytes], { type: 'video/mp4' }));
      loadVideo(ed.url);
    } catch (error) {
      Object.assign(ed, { phase: 'failed', status: errorText(error), danger: true });
    }
    draw();
  }

  function savePlayer() {
    const attempt = () => run(async () => {
      ed.failedSave = null;
      let bytes = ed.bytes;
      if (ed.canTrim && isTrimmed(ed.sel, ed.duration)) bytes = trimMp4(ed.bytes, ed.sel.start, ed.sel.end).bytes;
      try {
        const saved = await invoke('player_clip_save', bytes, { headers: { 'x-clip-id': source.id, 'x-clip-name': titleHex(ed.title.trim()) } });
        ed.saved = saved ?? {};
        Object.assign(ed, { status: `Saved · ${saved?.name || baseName(saved?.file)}`, danger: false });
      } catch (error) {
        ed.failedSave = { reason: errorText(error), retry: attempt };
      }
    });
    return attempt();
  }

  function discardPlayer() {
    return run(async () => {
      await invoke('player_clip_discard', { id: source.id });
      ed.discarded = true;
      notify('Clip discarded', 'ok');
      closeSheet();
    });
  }

  // ---- the sheet ----
  const titleText = ed.mode === 'own' ? 'Your clip' : ed.mode === 'player' ? `Clip · ${source?.host || 'Player'}` : `${source?.name || 'A guest'} · ${clock(ed.duration)}`;
  const hintLine = ed.mode === 'request' && source?.cloud ? hint ?? `${requestWords(source).line} · ${heldText(source.expires_in_ms)}` : hint ?? null;
  rail.title = ed.mode === 'request' ? 'Space play · ← → move' : 'Space play · ← → move · I / O set start and end · Enter save';
  const body = h('div', { class: 'clip-editor', id: 'clip-editor' },
    h('div', { class: 'clip-editor__picture' }, video, stage),
    h('div', { class: 'clip-editor__timeline' }, play, rail, sound, h('span', { class: 'clip-editor__readout' }, span, length)),
    note,
    hintLine ? h('p', { class: 'group__hint', id: 'clip-hint', text: hintLine }) : null,
    ed.mode === 'request' ? null : h('label', { class: 'clip-editor__title' }, h('span', { text: 'Title' }), titleField),
    status);
  const parts = openSheet({
    title: titleText, body, foot: [foot], opener, size: 'l', focus: playhead,
    onClose: () => {
      ed.closed = true;
      ed.strip += 1;
      clearInterval(ed.timer);
      clearTimeout(ed.resizeTimer);
      resized.disconnect();
      video.pause();
      video.removeAttribute('src');
      video.load();
      parts?.dialog?.removeEventListener('keydown', onKey);
      if (ed.mode === 'own') closeOwn();
      if (ed.mode === 'player') {
        if (ed.url) URL.revokeObjectURL(ed.url);
        if (!ed.saved && !ed.discarded) invoke('player_clip_discard', { id: source.id }).catch(() => {});
      }
    },
  });
  parts.dialog.addEventListener('keydown', onKey);
  draw();

  if (ed.mode === 'own') {
    acquireHold();
    engine.engineHas('clip_edit').then((has) => {
      ed.clipEdit = Boolean(has);
      ed.canTrim = ed.clipEdit;
      return ed.clipEdit ? null : pollOwn();
    }).then(() => { if (!ed.closed) loadPreview(); }, () => { ed.clipEdit = false; });
    pollOwn();
    ed.timer = setInterval(pollOwn, POLL_MS);
  } else if (ed.mode === 'request') {
    loadVideo(`${previewOrigin()}/api/tallowfen/clips/requests/${encodeURIComponent(source.id)}/preview`);
  } else {
    readPlayer();
  }
  return { parts, state: ed };
}

// A guest's clip request in the editor; its Allow and Deny answer it.
export function openPreview(request, opener, answer) {
  return openClipEditor({ mode: 'request', request, opener, answer });
}

recordingHooks.openEditor = (clip, { mode = 'own', target, opener } = {}) => openClipEditor({ mode, clip, target, opener });
