// The pill preview for a plain browser: the same pill over a fake desktop, beside the app in a
// frame running the simulated world. The pill follows that frame's snapshots and speaks its
// commands to the frame's simulated bridge; where the frame can't be reached (a server whose
// policy refuses frames) it follows this page's own simulated world of the same scene. A
// design aid that changes nothing in the app.

import { h } from './dom.js';
import { createPill } from './indicator-view.js';
import { MODE_WORDS, effectiveMode, indicatorModel, mayShow, wanted } from './indicator-model.js';
import { applyPillTheme, clearPage } from './indicator-page.js';
import { PILL_SCENES } from '../mock-indicator.js';

const EDGE_GAP_PX = 12;
const BAR_PX = 40;
const FRAME_WAIT_MS = 50;
const FRAME_TRIES = 200;

// Why the pill is or is not on screen, in the app's own rule.
export function previewReason(view) {
  const model = indicatorModel(view);
  const mode = effectiveMode(view);
  if (mode === 'off') return 'Pill hidden · set to Off';
  if (!model.sharing) return 'Pill hidden · not sharing';
  if (!wanted(view, model)) return `Pill hidden · ${MODE_WORDS[mode]}: nobody watching or asking`;
  if (!mayShow(view)) return 'Pill hidden · it can’t be kept out of the stream here';
  const seen = view?.prefs?.indicator?.show_viewers === true;
  return `Pill on screen · ${MODE_WORDS[mode]} · ${seen ? 'viewers see it' : 'hidden from viewers'}`;
}

// Where a pill dropped with its centre at (x, y) on a desk of `width` × `height` settles: the
// nearest edge and its place along that edge in thousandths.
export function snapPlace(x, y, width, height) {
  const distances = { top: y, bottom: height - y, left: x, right: width - x };
  const edge = Object.keys(distances).reduce((best, name) => (distances[name] < distances[best] ? name : best), 'top');
  const along = edge === 'top' || edge === 'bottom' ? x / Math.max(1, width) : y / Math.max(1, height);
  return { edge, place: Math.round(Math.min(1, Math.max(0, along)) * 1000) };
}

// The pill's top-left corner for a place, 12 px from the edges; on the side edges the bar's
// 40 px are centred on the point.
export function placeBox({ edge, place }, pill, desk) {
  const clamp = (value, most) => Math.min(Math.max(EDGE_GAP_PX, value), Math.max(EDGE_GAP_PX, most - EDGE_GAP_PX));
  const share = place / 1000;
  if (edge === 'left' || edge === 'right') {
    return {
      x: edge === 'left' ? EDGE_GAP_PX : desk.width - EDGE_GAP_PX - pill.width,
      y: clamp(share * desk.height - BAR_PX / 2, desk.height - pill.height),
    };
  }
  return {
    x: clamp(share * desk.width - pill.width / 2, desk.width - pill.width),
    y: edge === 'bottom' ? desk.height - EDGE_GAP_PX - pill.height : EDGE_GAP_PX,
  };
}

function link(label, href, current) {
  return h('a', { href, 'aria-current': current ? 'page' : null, text: label });
}

function frameAddress(params) {
  const forwarded = new URLSearchParams(params);
  forwarded.delete('indicator');
  return `index.html?${forwarded}`;
}

export function startPreview() {
  const params = new URLSearchParams(window.location.search);
  const sceneName = params.get('scene') ?? '';
  const theme = params.get('theme') === 'light' ? 'light' : 'dark';
  document.documentElement.dataset.role = 'preview';
  clearPage();
  const here = (changes) => {
    const next = new URLSearchParams(params);
    for (const [key, value] of Object.entries(changes)) next.set(key, value);
    return `?${next}`;
  };
  const why = h('span', { class: 'preview__why', id: 'preview-why', role: 'status' });
  const bar = h('div', { class: 'preview__bar' },
    h('nav', { class: 'preview__links', 'aria-label': 'Scenes' }, PILL_SCENES.map((s) => link(s.label, here({ scene: s.name }), s.name === sceneName))),
    h('nav', { class: 'preview__links', 'aria-label': 'Themes' }, link('Dark', here({ theme: 'dark' }), theme === 'dark'), link('Light', here({ theme: 'light' }), theme === 'light')),
    why);
  const frame = h('iframe', { class: 'preview__app', id: 'preview-app', title: 'Kestrove', src: frameAddress(params) });
  const desk = h('div', { class: 'preview__desk', id: 'preview-desk' }, frame);
  document.body.append(bar, desk);
  applyPillTheme(theme);

  let view = {};
  let place = null;
  let asked = 0;
  let source = window.__TALLOWFEN_IPC__ ?? null;
  const bridge = () => source;
  const call = (command, args) => bridge()?.invoke(command, args) ?? Promise.reject(new Error('The app frame isn’t ready.'));
  const quiet = (command, args) => call(command, args).catch(() => null);

  const settle = () => {
    const rect = desk.getBoundingClientRect();
    const box = placeBox(place ?? { edge: view.indicator?.edge ?? 'top', place: 500 }, pill.node.getBoundingClientRect(), rect);
    pill.node.style.setProperty('--pill-x', `${Math.round(box.x)}px`);
    pill.node.style.setProperty('--pill-y', `${Math.round(box.y)}px`);
    pill.node.style.setProperty('--pill-shift', '0 0');
  };
  const apply = (next) => {
    view = next && typeof next === 'object' ? next : {};
    applyPillTheme(view.prefs?.theme ?? theme);
    why.textContent = previewReason(view);
    pill.node.dataset.up = String(why.textContent.startsWith('Pill on screen'));
    pill.update(indicatorModel(view), place?.edge ?? view.indicator?.edge ?? 'top');
    settle();
  };
  const refresh = () => {
    const mine = ++asked;
    quiet('indicator_state').then((answer) => {
      if (mine === asked && answer) apply(answer);
    });
  };
  const drag = (start) => {
    const rect = desk.getBoundingClientRect();
    const box = pill.node.getBoundingClientRect();
    const offset = { x: start.clientX - box.left, y: start.clientY - box.top };
    const move = (event) => {
      pill.node.style.setProperty('--pill-x', `${Math.round(event.clientX - rect.left - offset.x)}px`);
      pill.node.style.setProperty('--pill-y', `${Math.round(event.clientY - rect.top - offset.y)}px`);
    };
    const drop = () => {
      document.removeEventListener('pointermove', move);
      const now = pill.node.getBoundingClientRect();
      place = snapPlace(now.left + now.width / 2 - rect.left, now.top + now.height / 2 - rect.top, rect.width, rect.height);
      apply(view);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', drop, { once: true });
  };
  const pill = createPill({
    onOpenPeople: () => {
      if (source !== window.__TALLOWFEN_IPC__) frame.contentWindow.tallowfen?.openLive?.();
    },
    onStop: () => call('indicator_stop_sharing'),
    onDraw: async (on) => {
      const coach = await quiet('indicator_draw', { on });
      if (coach && typeof coach === 'object') apply({ ...view, coach });
    },
    onClear: () => quiet('indicator_clear_marks'),
    onDragStart: drag,
    onSize: (size) => {
      quiet('indicator_layout', size);
      settle();
    },
  });
  desk.append(pill.node);
  apply({});

  // This page's own world pushes here until the frame's shell is reachable; from then on the
  // frame's shell takes every snapshot through window.shell.update and the pill follows it.
  window.shell = { update: () => refresh() };
  refresh();
  let tries = 0;
  const follow = () => {
    let shell = null;
    let frameBridge = null;
    try {
      shell = frame.contentWindow?.shell ?? null;
      frameBridge = frame.contentWindow?.__TALLOWFEN_IPC__ ?? null;
    } catch {
      return; // a frame of another origin: stay on this page's world
    }
    if (!shell || !frameBridge) {
      tries += 1;
      if (tries < FRAME_TRIES) setTimeout(follow, FRAME_WAIT_MS);
      return;
    }
    source = frameBridge;
    const update = shell.update;
    shell.update = (state) => {
      update(state);
      refresh();
    };
    refresh();
  };
  frame.addEventListener('load', follow);
}
