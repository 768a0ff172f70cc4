// The live status pill: a bar that says the essentials at a glance and, on hover or click, a
// panel with who is here and their rights, the stream's numbers, People & permissions, the
// host's own drawing and Stop sharing (asked first). It knows nothing of windows: the page
// that mounts it hands drags, sizes and commands to whoever hosts it.

import { avatar, button, h, holdDuringActivation, icon } from './dom.js';
import { drawButtons } from './coach.js';
import { reduced } from './motion.js';
import { RIGHTS } from './rights.js';
import {
  changeKey, controlText, degradedText, levelGlyph, recordingLine, summaryText, watchingText,
} from './indicator-model.js';

export const FADE_MS = 5000;
export const OPEN_MS = 180;
export const CLOSE_MS = 450;
export const ASK_MS = 8000;
export const DRAG_PX = 4;
// The shadow margin around the pill on each side of its window.
export const MARGIN_PX = 4;

const TIER_WORDS = { 'trusted-device': 'Trusted', 'trusted-friend': 'Trusted', link: 'Joined with a link', asked: '' };
const TIER_BADGE = { 'trusted-device': 'shield', 'trusted-friend': 'shield', link: 'link', asked: null };
const EMPTY_MODEL = {
  sharing: false, paused: null, draw: null, computer: '', watching: 0, people: [], waiting: [], control: null,
  recording: { on: false, own: false, held: '' }, degraded: [], stats: null,
  rightsColumns: { gamepad: false, kbm: false, draw: false, rewind: false, clip: false },
};

function tone(model) {
  if (model.paused) return 'paused';
  return model.sharing && model.watching ? 'live' : 'hosting';
}

function mark(kind, glyph, tip, text) {
  return h('span', { class: 'pill__mark', dataset: { mark: kind }, title: tip },
    icon(glyph, 'icon--s'), text ? h('span', { class: 'pill__mark-text', text }) : null);
}

function barMarks(model) {
  if (model.paused) return [mark('paused', 'timer', `Paused · ${model.paused}`)];
  const marks = [];
  if (model.waiting.length) marks.push(mark('waiting', 'waiting', `${model.waiting.length} waiting for you`, String(model.waiting.length)));
  if (model.control) marks.push(mark('control', levelGlyph(model.control.level), controlText(model.control.names)));
  if (model.recording.on) marks.push(mark('rec', 'screen-rec', recordingLine(model.recording)));
  if (model.degraded.length) marks.push(mark('slow', 'warn', degradedText(model.degraded)));
  return marks;
}

function personLine(person) {
  if (person.slow) {
    const fact = person.slowFact ?? (person.delay !== null ? `${Math.round(person.delay)} ms` : '');
    return h('span', { class: 'pill__line', dataset: { tone: 'warn' }, text: fact ? `${person.slow} · ${fact}` : person.slow });
  }
  const delay = person.delay !== null ? `${Math.round(person.delay)} ms` : '';
  return h('span', { class: 'pill__line', text: [person.picture || 'Starting', delay].filter(Boolean).join(' · ') });
}

function personLabel(person) {
  const granted = RIGHTS.filter((right) => person.rights[right.key]?.on).map((right) => right.name);
  return [
    person.name, TIER_WORDS[person.tier], granted.length ? granted.join(', ') : 'View only',
    person.control ? 'has control' : '', person.lookingBack ? 'rewinding' : '', person.slow ?? '',
  ].filter(Boolean).join(', ');
}

function personRow(person, columns) {
  const badge = TIER_BADGE[person.tier];
  const face = h('span', { class: 'pill__face' }, avatar(person.name, { size: 's' }),
    badge ? h('span', { class: 'pill__badge', title: TIER_WORDS[person.tier] }, icon(badge, 'icon--s')) : null);
  const slots = RIGHTS.filter((right) => columns[right.key]).map((right) => {
    const slot = person.rights[right.key];
    if (!slot) return h('span', { class: 'pill__right', dataset: { right: right.key, empty: 'true' } });
    return h('span', {
      class: 'pill__right', title: right.name,
      dataset: { right: right.key, on: String(slot.on), used: slot.used ? 'true' : null },
    }, icon(right.glyph, 'icon--s'));
  });
  return h('li', { class: 'pill__person', dataset: { id: person.id }, 'aria-label': personLabel(person) },
    face,
    h('span', { class: 'pill__who', 'aria-hidden': 'true' }, h('span', { class: 'pill__name', text: person.name }), personLine(person)),
    slots.length ? h('span', { class: 'pill__rights', 'aria-hidden': 'true' }, slots) : null);
}

// A pill. `onStop` returns a promise (its failure is shown); the other callbacks' errors are
// the caller's to ignore.
export function createPill({ onOpenPeople, onStop, onDraw, onClear, onDragStart, onSize } = {}) {
  const bar = h('button', { type: 'button', class: 'pill__bar', 'aria-expanded': 'false', 'aria-controls': 'pill-panel' });
  const panel = h('div', { class: 'pill__panel', id: 'pill-panel', hidden: true });
  const node = h('div', { class: 'pill', dataset: { edge: 'top', open: 'false', idle: 'false' } }, bar, panel);
  let model = EMPTY_MODEL;
  let edge = 'top';
  let lastKey = null;
  let open = false;
  let pinned = false;
  let hovered = false;
  let asking = false;
  let stopping = false;
  let stopError = null;
  let idle = false;
  let size = null;
  let press = null;
  let dragged = false;
  let barKey = null;
  let panelKey = null;
  let focusNext = null;
  // A push that lands between a press and its release must not replace the pressed button.
  const held = holdDuringActivation(panel, () => render());
  const timers = { open: 0, close: 0, fade: 0, ask: 0 };

  const clear = (name) => {
    clearTimeout(timers[name]);
    timers[name] = 0;
  };

  const measure = () => {
    if (!node.isConnected) return;
    const box = node.getBoundingClientRect();
    const next = { width: Math.ceil(box.width) + 2 * MARGIN_PX, height: Math.ceil(box.height) + 2 * MARGIN_PX };
    if (box.width <= 0 || (size && size.width === next.width && size.height === next.height)) return;
    size = next;
    onSize?.({ ...next });
  };

  const scheduleFade = () => {
    clear('fade');
    timers.fade = setTimeout(() => {
      if (hovered || pinned || asking || open) return;
      idle = true;
      node.dataset.idle = 'true';
    }, FADE_MS);
  };

  const wake = () => {
    idle = false;
    node.dataset.idle = 'false';
    scheduleFade();
  };

  const pulse = () => {
    const halo = bar.querySelector('.pill__halo');
    if (!halo || reduced() || typeof halo.animate !== 'function') return;
    halo.animate([{ scale: '1', opacity: 0.7 }, { scale: '2.6', opacity: 0 }], { duration: 900, iterations: 1, easing: 'ease-out' });
  };

  const stopAsking = () => {
    clear('ask');
    asking = false;
  };

  const stop = async () => {
    if (stopping) return;
    stopping = true;
    stopError = null;
    clear('ask');
    render();
    try {
      await onStop?.();
      stopAsking();
    } catch (error) {
      stopAsking();
      stopError = typeof error === 'string' ? error : error?.message || String(error);
    } finally {
      stopping = false;
      render();
      scheduleFade();
    }
  };

  const ask = () => {
    asking = true;
    stopError = null;
    clear('ask');
    timers.ask = setTimeout(() => {
      if (stopping) return;
      stopAsking();
      render();
      scheduleFade();
    }, ASK_MS);
    focusNext = 'stop-cancel';
    render();
  };

  const stopPart = () => {
    if (!model.sharing && !model.paused) return null;
    if (!asking) {
      return [
        stopError ? h('span', { class: 'pill__error', title: stopError, text: 'Couldn’t stop' }) : null,
        button('Stop sharing', { kind: 'danger', size: 's', attrs: { dataset: { key: 'stop' } }, onClick: ask }),
      ];
    }
    const count = model.watching;
    const question = count ? 'Disconnect all?' : 'Stop sharing?';
    const tip = count === 1 ? 'Hosting turns off and 1 person is disconnected'
      : count ? `Hosting turns off and ${count} people are disconnected` : 'Hosting turns off';
    const confirm = button('Stop sharing', { kind: 'danger filled', size: 's', attrs: { dataset: { key: 'stop-confirm' } }, onClick: stop });
    if (stopping) {
      confirm.setAttribute('aria-busy', 'true');
      confirm.disabled = true;
    }
    return h('span', { class: 'pill__ask', role: 'group', 'aria-label': question },
      h('span', { class: 'pill__question', title: tip, text: question }),
      button('Cancel', { size: 's', attrs: { dataset: { key: 'stop-cancel' }, disabled: stopping || null }, onClick: () => { stopAsking(); render(); scheduleFade(); } }),
      confirm);
  };

  const drawPart = () => {
    const draw = model.draw;
    if (!draw) return null;
    return drawButtons({
      drawing: draw.drawing, platform: draw.platform, keys: { draw: 'draw', clear: 'clear' },
      onDraw: (on) => onDraw?.(on), onClear: () => onClear?.(),
    });
  };

  const renderPanel = () => {
    const people = model.people.length
      ? h('ul', { class: 'pill__people', 'aria-label': watchingText(model.watching) }, model.people.map((p) => personRow(p, model.rightsColumns)))
      : h('p', { class: 'pill__empty', text: model.paused ? 'Paused' : 'Nobody watching' });
    const waiting = model.waiting.length ? h('div', { class: 'pill__waiting' }, model.waiting.map((w) => h('button', {
      type: 'button', class: 'pill__request', dataset: { key: `wait:${w.what}:${w.id}` }, on: { click: () => onOpenPeople?.() },
    }, h('span', { class: 'pill__name', text: w.name }), h('span', { class: 'pill__what', text: w.what })))) : null;
    const stats = model.stats;
    const numbers = stats ? h('dl', { class: 'pill__numbers' }, [['Picture', stats.picture || 'Starting'], ['Upload', stats.upload], ['Delay', stats.delay]]
      .filter(([, value]) => value).map(([name, value]) => h('div', { class: 'pill__number' }, h('dt', { text: name }), h('dd', { text: value })))) : null;
    const rec = model.recording.on ? h('p', { class: 'pill__rec', text: recordingLine(model.recording) }) : null;
    const actions = h('div', { class: 'pill__actions' },
      button('People & permissions', { kind: 'icon', size: 's', iconName: 'access', attrs: { dataset: { key: 'people' } }, onClick: () => onOpenPeople?.() }),
      drawPart(), h('span', { class: 'pill__spacer' }), stopPart());
    const focused = focusNext ?? (panel.contains(document.activeElement) ? document.activeElement.dataset.key : null);
    focusNext = null;
    panel.replaceChildren(...[people, waiting, numbers, rec, actions].filter(Boolean));
    if (focused) panel.querySelector(`[data-key="${CSS.escape(focused)}"]`)?.focus({ preventScroll: true });
  };

  const render = () => {
    const summary = summaryText(model);
    const t = tone(model);
    node.dataset.tone = t;
    node.dataset.edge = edge;
    node.dataset.open = String(open);
    node.dataset.sharing = String(model.sharing || Boolean(model.paused));
    bar.setAttribute('aria-expanded', String(open));
    bar.setAttribute('aria-label', `${summary}. ${open ? 'Hide details' : 'Show details'}`);
    bar.title = summary;
    const marks = barMarks(model);
    const nextBar = JSON.stringify([t, model.paused, model.watching, marks.map((m) => [m.dataset.mark, m.title, m.textContent])]);
    if (nextBar !== barKey) {
      barKey = nextBar;
      bar.replaceChildren(
        h('span', { class: 'pill__dot', dataset: { tone: t }, 'aria-hidden': 'true' }, h('span', { class: 'pill__halo' })),
        model.paused ? null : h('span', { class: 'pill__count', 'aria-hidden': 'true' }, icon('eye', 'icon--s'), h('span', { text: String(model.watching) })),
        h('span', { class: 'pill__marks', 'aria-hidden': 'true' }, marks),
      );
    }
    panel.hidden = !open;
    const nextPanel = open ? JSON.stringify([model, asking, stopping, stopError]) : null;
    if (!open) panelKey = null;
    else if (nextPanel !== panelKey && !held.held) {
      panelKey = nextPanel;
      renderPanel();
    }
    measure();
  };

  const setOpen = (next) => {
    clear('open');
    clear('close');
    if (open === next) return;
    open = next;
    if (!open) stopAsking();
    render();
    if (!open) scheduleFade();
  };

  node.addEventListener('pointerenter', () => {
    hovered = true;
    wake();
    clear('close');
    if (!open && !timers.open) timers.open = setTimeout(() => setOpen(true), OPEN_MS);
  });
  node.addEventListener('pointerleave', () => {
    hovered = false;
    clear('open');
    if (open && !pinned && !asking) timers.close = setTimeout(() => { if (!asking && !pinned) setOpen(false); }, CLOSE_MS);
    scheduleFade();
  });
  bar.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    press = { x: event.clientX, y: event.clientY };
    dragged = false;
    // Moves keep coming to the bar once the pointer leaves it, so a quick drag still starts.
    try {
      bar.setPointerCapture(event.pointerId);
    } catch {
      // Without capture a drag starts only while the pointer is still over the bar.
    }
  });
  bar.addEventListener('pointermove', (event) => {
    if (!press || dragged) return;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_PX) return;
    dragged = true;
    press = null;
    try {
      onDragStart?.(event);
    } catch {
      // A drag the window refuses leaves the pill where it is.
    }
  });
  bar.addEventListener('pointerup', () => {
    press = null;
    // The click that may follow this release is the drag's; any later one is a click again.
    if (dragged) setTimeout(() => { dragged = false; }, 0);
  });
  bar.addEventListener('click', () => {
    if (dragged) {
      dragged = false;
      return;
    }
    wake();
    pinned = !pinned;
    setOpen(pinned);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || (!open && !pinned)) return;
    pinned = false;
    setOpen(false);
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => measure()).observe(node);

  return {
    node,
    update(next, nextEdge = 'top') {
      model = next || EMPTY_MODEL;
      edge = ['top', 'bottom', 'left', 'right'].includes(nextEdge) ? nextEdge : 'top';
      const key = changeKey(model);
      const changed = lastKey !== null && key !== lastKey;
      lastKey = key;
      render();
      if (changed) {
        wake();
        pulse();
      } else if (!timers.fade && !idle) {
        scheduleFade();
      }
    },
    setExpanded(next) {
      pinned = Boolean(next);
      setOpen(pinned);
    },
    get idle() {
      return idle;
    },
  };
}
