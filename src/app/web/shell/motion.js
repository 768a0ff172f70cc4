// The part of the motion system CSS cannot do: transitions that survive a re-render, the
// stretch of selection pills, rolling numbers, list reflow, waiting for exits and the exits
// of dialogs. Everything is finite and interruptible, moves only transform, translate, scale,
// opacity or clip-path, and lands at once under reduced motion or tf-static.

const FALLBACK_MS = { glide: 420, pop: 420, roll: 360, swap: 160, sheet: 420, exit: 160 };
const DURATION_TOKEN = {
  glide: '--dur-spring-glide',
  pop: '--dur-spring-pop',
  roll: '--dur-roll',
  swap: '--dur-swap',
  sheet: '--dur-spring-sheet',
  exit: '--dur-exit',
};
const EASING_FALLBACK = {
  '--spring-glide': 'cubic-bezier(0.34, 1.3, 0.64, 1)',
  '--spring-pop': 'cubic-bezier(0.34, 1.56, 0.64, 1)',
  '--spring-sheet': 'cubic-bezier(0.22, 1, 0.36, 1)',
  '--ease-out': 'cubic-bezier(0.23, 1, 0.32, 1)',
};
const STRETCH_EASING = 'cubic-bezier(0.33, 0.8, 0.4, 1)';

const hasDocument = typeof document !== 'undefined';

export function reduced() {
  if (!hasDocument) return true;
  return document.documentElement.classList.contains('tf-static') ||
    (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
}

function rootToken(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// A duration token in milliseconds (glide, pop, roll, swap, sheet, exit).
export function duration(name) {
  const text = hasDocument ? rootToken(DURATION_TOKEN[name]) : '';
  const match = /^(-?[\d.]+)(ms|s)$/.exec(text);
  if (!match) return FALLBACK_MS[name];
  return Number(match[1]) * (match[2] === 's' ? 1000 : 1);
}

export function easing(token) {
  const value = hasDocument ? rootToken(token) : '';
  return value || EASING_FALLBACK[token] || 'ease';
}

function animate(node, keyframes, options) {
  if (typeof node.animate !== 'function') return null;
  return node.animate(keyframes, options);
}

// ---------------------------------------------------------------- handoff across re-renders

const KEY_ATTRIBUTES = ['data-key', 'data-roll', 'aria-labelledby', 'aria-label'];

function quoted(value) {
  return `"${String(value).replace(/["\\]/g, '\\$&')}"`;
}

function keySelector(el) {
  if (el.id) return `#${CSS.escape(el.id)}`;
  for (const attribute of KEY_ATTRIBUTES) {
    const value = el.getAttribute(attribute);
    if (value) return `${el.localName}[${attribute}=${quoted(value)}]`;
  }
  return null;
}

// The nearest keyed element (the node itself or an ancestor inside the container) and the
// class path from it down to the node.
function locate(container, node) {
  const steps = [];
  for (let el = node; el && el !== container; el = el.parentElement) {
    const selector = keySelector(el);
    if (selector) return { selector, steps };
    const classes = [...el.classList].filter((c) => c !== 'enter').map((c) => `.${CSS.escape(c)}`).join('');
    steps.unshift(`${el.localName}${classes}`);
  }
  return null;
}

function find(container, { selector, steps }) {
  let el = container.querySelector(selector);
  for (const step of steps) {
    if (!el) return null;
    el = el.querySelector(`:scope > ${step}`);
  }
  return el;
}

function camel(property) {
  return property.startsWith('--') ? property : property.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

// Call before a container's children are replaced; the function it returns, called after,
// continues every running transition on the new nodes, rolls changed numbers and gives each
// entering node its stagger index.
export function handoff(container) {
  const running = [];
  const rolls = new Map();
  if (hasDocument && typeof container.getAnimations === 'function' && !reduced()) {
    for (const animation of container.getAnimations({ subtree: true })) {
      if (typeof CSSTransition === 'undefined' || !(animation instanceof CSSTransition)) continue;
      const target = animation.effect && animation.effect.target;
      if (!target || target === container || animation.playState !== 'running') continue;
      const timing = animation.effect.getComputedTiming();
      const remaining = timing.endTime - (animation.currentTime ?? 0);
      if (remaining < 16) continue;
      const where = locate(container, target);
      if (!where) continue;
      const property = animation.transitionProperty;
      running.push({
        where, property, remaining,
        value: getComputedStyle(target).getPropertyValue(property),
        easing: animation.effect.getTiming().easing || 'ease',
      });
    }
    for (const node of container.querySelectorAll('[data-roll]')) {
      rolls.set(node.getAttribute('data-roll'), node.textContent);
    }
  }
  return () => {
    for (const { where, property, remaining, value, easing: ease } of running) {
      const target = find(container, where);
      if (!target) continue;
      const to = getComputedStyle(target).getPropertyValue(property);
      if (to === value) continue;
      const name = camel(property);
      animate(target, [{ [name]: value }, { [name]: to }], { duration: remaining, easing: ease });
    }
    for (const node of container.querySelectorAll('[data-roll]')) {
      const before = rolls.get(node.getAttribute('data-roll'));
      const now = node.textContent;
      if (before !== undefined && before !== now) {
        node.textContent = before;
        roll(node, now);
      }
    }
    for (const node of container.querySelectorAll('.enter')) {
      const siblings = [...node.parentElement.children].filter((c) => c.classList.contains('enter'));
      node.style.setProperty('--i', String(siblings.indexOf(node)));
    }
  };
}

// ---------------------------------------------------------------- selection pills

// A pill moved `steps` places stretches toward its new place and settles back.
export function stretch(pill, steps, vertical) {
  if (!pill || reduced() || !steps) return null;
  const reach = Math.min(0.22, 0.08 + 0.05 * Math.abs(steps));
  const pinch = 1 - reach / 4;
  const peak = vertical ? `${pinch} ${1 + reach}` : `${1 + reach} ${pinch}`;
  return animate(pill, [
    { scale: '1 1' },
    { scale: peak, offset: 0.32, easing: STRETCH_EASING },
    { scale: '1 1' },
  ], { duration: duration('glide'), easing: 'linear', composite: 'replace' });
}

// The glyph of a newly chosen rail tab or settings section pops.
export function pop(node) {
  if (!node || reduced()) return null;
  return animate(node, [
    { scale: '0.86' }, { scale: '1.07', offset: 0.45 }, { scale: '1' },
  ], { duration: duration('pop'), easing: easing('--spring-pop') });
}

function pillFor(el) {
  if (el.matches('.rail')) return el.querySelector('.rail__thumb');
  if (el.matches('.subnav')) return el.querySelector('.subnav__thumb');
  if (el.matches('.seg')) return el.querySelector(':scope > .seg__thumb');
  if (el.matches('.tabs')) return el.querySelector(':scope > .tabs__thumb');
  return null;
}

function isVertical(pill) {
  const list = pill.parentElement;
  return Math.abs(list.getBoundingClientRect().width - pill.getBoundingClientRect().width) <= 16;
}

function tabsOf(el) {
  return [...el.querySelectorAll('[role="tab"]')];
}

const lastPlace = new WeakMap();

function placeOf(el) {
  if (el.hasAttribute('data-tab') && el.matches('.rail')) {
    const tabs = tabsOf(el);
    return tabs.findIndex((t) => t.getAttribute('data-tab') === el.getAttribute('data-tab'));
  }
  if (el.hasAttribute('data-pane') && el.matches('.subnav')) {
    const tabs = tabsOf(el);
    return tabs.findIndex((t) => t.id === `seg-${el.getAttribute('data-pane')}`);
  }
  const index = el.style.getPropertyValue('--seg-index') || el.style.getPropertyValue('--tab-index');
  return index === '' ? null : Number(index);
}

function selectionMoved(el) {
  const place = placeOf(el);
  const before = lastPlace.get(el);
  lastPlace.set(el, place);
  if (el.matches('.subnav')) placeStrip(el);
  if (before === undefined || before === null || place === null || place < 0 || before === place) return;
  const pill = pillFor(el);
  if (!pill) return;
  stretch(pill, place - before, isVertical(pill));
  if (el.matches('.rail, .subnav')) {
    const chosen = el.querySelector('[role="tab"][aria-selected="true"] .icon');
    pop(chosen);
  }
}

// The narrow settings strip lies as a row: its pill covers the whole strip and is clipped to
// the chosen section, so it glides without animating layout. A vertical strip clears that.
export function placeStrip(strip) {
  const pill = strip.querySelector('.subnav__thumb');
  if (!pill) return;
  const row = getComputedStyle(strip).flexDirection.startsWith('row');
  const chosen = strip.querySelector('[role="tab"][aria-selected="true"]');
  if (!row || !chosen) {
    pill.style.removeProperty('clip-path');
    return;
  }
  const box = pill.getBoundingClientRect();
  const tab = chosen.getBoundingClientRect();
  const top = Math.max(0, tab.top - box.top);
  const left = Math.max(0, tab.left - box.left);
  const right = Math.max(0, box.right - tab.right);
  const bottom = Math.max(0, box.bottom - tab.bottom);
  pill.style.setProperty('clip-path', `inset(${top}px ${right}px ${bottom}px ${left}px round 10px)`);
}

const observedStrips = new WeakSet();

function watchSelections() {
  const observer = new MutationObserver((records) => {
    const seen = new Set();
    for (const record of records) {
      const el = record.target;
      if (seen.has(el) || !(el instanceof Element)) continue;
      if (record.attributeName === 'style' && !el.matches('.seg, .tabs')) continue;
      if (record.attributeName === 'data-tab' && !el.matches('.rail')) continue;
      if (record.attributeName === 'data-pane' && !el.matches('.subnav')) continue;
      seen.add(el);
      selectionMoved(el);
    }
    for (const record of records) {
      for (const node of record.addedNodes || []) {
        if (!(node instanceof Element)) continue;
        for (const el of [node, ...node.querySelectorAll('.seg, .tabs, .rail, .subnav')]) {
          if (el.matches('.seg, .tabs, .rail, .subnav')) lastPlace.set(el, placeOf(el));
          if (el.matches('.subnav') && !observedStrips.has(el) && typeof ResizeObserver === 'function') {
            observedStrips.add(el);
            new ResizeObserver(() => placeStrip(el)).observe(el);
            placeStrip(el);
          }
        }
      }
    }
  });
  const start = () => {
    for (const el of document.querySelectorAll('.seg, .tabs, .rail, .subnav')) lastPlace.set(el, placeOf(el));
    observer.observe(document.documentElement, {
      subtree: true, childList: true, attributes: true, attributeFilter: ['data-tab', 'data-pane', 'style'],
    });
  };
  if (document.documentElement) start();
}

// ---------------------------------------------------------------- rolling numbers

const DIGITS = /\d+/g;
const rollTokens = new WeakMap();

function wheel(oldDigit, newDigit, up, delay, spans) {
  const strip = document.createElement('span');
  strip.className = 'roll__strip';
  strip.setAttribute('data-old', oldDigit);
  strip.textContent = newDigit;
  const box = document.createElement('span');
  box.className = 'roll__wheel';
  box.setAttribute('data-dir', up ? 'up' : 'down');
  box.append(strip);
  spans.push({ strip, up, delay });
  return box;
}

// Sets a node's text; changed digits roll up (the number grew) or down when the words around
// the numbers stay the same, otherwise the new words fade in. The text is always the new one.
export function roll(node, text) {
  const next = String(text);
  const before = node.textContent;
  if (before === next) return;
  const token = {};
  rollTokens.set(node, token);
  if (reduced() || !node.isConnected || typeof node.animate !== 'function') {
    node.textContent = next;
    return;
  }
  const oldNumbers = before.match(DIGITS) || [];
  const newNumbers = next.match(DIGITS) || [];
  const sameWords = before.replace(DIGITS, '#') === next.replace(DIGITS, '#') && newNumbers.length > 0;
  if (!sameWords) {
    node.textContent = next;
    animate(node, [{ opacity: 0.35, translate: '0 3px' }, { opacity: 1, translate: '0 0' }],
      { duration: duration('swap'), easing: easing('--ease-out') });
    return;
  }
  const parts = next.split(DIGITS);
  const spans = [];
  const content = [];
  newNumbers.forEach((number, i) => {
    content.push(parts[i]);
    const old = oldNumbers[i];
    const up = Number(number) >= Number(old);
    const top = number.length - 1;
    for (let place = top; place >= 0; place--) {
      const digit = number[number.length - 1 - place];
      const oldDigit = old.length - 1 - place >= 0 ? old[old.length - 1 - place] : '';
      if (digit === oldDigit) {
        content.push(digit);
      } else {
        content.push(wheel(oldDigit, digit, up, Math.min(4, top - place) * 28, spans));
      }
    }
  });
  content.push(parts[parts.length - 1]);
  node.replaceChildren(...content);
  const length = duration('roll');
  const ease = easing('--spring-glide');
  const runs = spans.map(({ strip, up, delay }) => animate(strip,
    [{ translate: up ? '0 100%' : '0 -100%' }, { translate: '0 0' }],
    { duration: length, delay, easing: ease, fill: 'backwards' }));
  Promise.all(runs.map((r) => (r ? r.finished.catch(() => {}) : null))).then(() => {
    if (rollTokens.get(node) === token) node.textContent = next;
  });
}

// ---------------------------------------------------------------- reflow and exits

// Applies `change`, then slides each child that stayed from its old place to its new one.
export function flip(container, change) {
  const tops = new Map();
  for (const child of container.children) tops.set(child, child.getBoundingClientRect().top);
  change();
  if (reduced()) return;
  for (const child of container.children) {
    if (!tops.has(child)) continue;
    const delta = tops.get(child) - child.getBoundingClientRect().top;
    if (Math.abs(delta) < 0.5) continue;
    animate(child, [{ translate: `0 ${delta}px` }, { translate: '0 0' }],
      { duration: duration('sheet'), easing: easing('--spring-sheet'), composite: 'add' });
  }
}

function longestTransition(node) {
  const style = getComputedStyle(node);
  const times = (text) => text.split(',').map((t) => parseFloat(t) * (t.trim().endsWith('ms') ? 1 : 1000) || 0);
  const durations = times(style.transitionDuration);
  const delays = times(style.transitionDelay);
  return durations.reduce((max, d, i) => Math.max(max, d + (delays[i % delays.length] || 0)), 0);
}

// Runs `done` once the node's own running animations have finished (at once when none, or
// under reduced motion).
export function afterExit(node, done) {
  if (reduced()) {
    done();
    return;
  }
  if (typeof node.getAnimations !== 'function') {
    setTimeout(done, longestTransition(node) + 32);
    return;
  }
  getComputedStyle(node).opacity; // starts pending transitions
  const running = node.getAnimations().filter((a) => a.playState === 'running' || a.pending);
  if (!running.length) {
    done();
    return;
  }
  Promise.all(running.map((a) => a.finished.catch(() => {}))).then(() => done());
}

const exiting = new Map();

function overlayTransitions() {
  return typeof CSS !== 'undefined' && CSS.supports('transition-behavior', 'allow-discrete') &&
    CSS.supports('overlay', 'auto');
}

// Closes a dialog with its exit: with overlay transitions the style sheet plays it; else the
// dialog and its backdrop fade out first.
export function closeDialog(dialog, returnValue) {
  if (!dialog.open || exiting.has(dialog)) return;
  if (overlayTransitions() || reduced() || typeof dialog.animate !== 'function') {
    dialog.close(returnValue);
    return;
  }
  const options = { duration: duration('exit'), easing: easing('--ease-out'), fill: 'forwards' };
  const fades = [
    dialog.animate([{ opacity: 1 }, { opacity: 0 }], options),
    dialog.animate([{ opacity: 1 }, { opacity: 0 }], { ...options, pseudoElement: '::backdrop' }),
  ];
  exiting.set(dialog, fades);
  const finish = () => {
    if (exiting.get(dialog) !== fades) return;
    exiting.delete(dialog);
    dialog.close(returnValue);
    for (const fade of fades) fade.cancel();
  };
  fades[0].finished.then(finish, () => {});
  // A page whose animations are held back (hidden, or starved of frames) still closes it.
  setTimeout(finish, options.duration + 500);
}

// Opening a dialog again while it exits cancels the exit.
export function cancelExit(dialog) {
  const fades = exiting.get(dialog);
  if (!fades) return;
  exiting.delete(dialog);
  for (const fade of fades) fade.cancel();
}

export function staysOpen(dialog) {
  return Boolean(dialog && dialog.open && !exiting.has(dialog));
}

// Escape goes through the same close as the dialog's own buttons.
export function routeEscape(dialog, close = () => closeDialog(dialog)) {
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
}

if (hasDocument && typeof MutationObserver === 'function') watchSelections();
