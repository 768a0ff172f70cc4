// The element builder and the small DOM helpers every surface is made of. Nothing here sets
// an inline style attribute (the page policy forbids them): geometry goes through CSS custom
// properties on the style object.

import { handoff } from './motion.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const PROGRESS = /\b\w+ing\b[^…]*…$/;

// An error as the words to show: the app's and the engine's errors are plain sentences.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

function flatten(children, out = []) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) flatten(child, out);
    else out.push(child);
  }
  return out;
}

function toNode(child) {
  if (typeof child === 'string') return PROGRESS.test(child) ? working(child) : document.createTextNode(child);
  if (typeof child === 'number') return document.createTextNode(String(child));
  return child;
}

// A spinner (hidden from screen readers) and the words, without a trailing ellipsis.
export function working(words) {
  const text = String(words ?? '').replace(/…$/, '');
  const spinner = document.createElement('span');
  spinner.className = 'spinner';
  spinner.setAttribute('aria-hidden', 'true');
  const label = document.createElement('span');
  label.className = 'working__words';
  label.textContent = text;
  const span = document.createElement('span');
  span.className = 'working';
  span.append(spinner, label);
  return span;
}

// Progress words ("Saving…") become the spinner and the words; anything else plain text. A
// label that opens more ("Choose…") is no progress and keeps its ellipsis.
export function setText(node, words) {
  const text = words === null || words === undefined ? '' : String(words);
  if (PROGRESS.test(text)) node.replaceChildren(working(text));
  else node.textContent = text;
}

export function h(tag, attrs, ...children) {
  const el = tag === 'svg' || tag === 'use' ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    switch (key) {
      case 'class':
        el.setAttribute('class', value);
        break;
      case 'text':
        setText(el, value);
        break;
      case 'dataset':
        for (const [name, v] of Object.entries(value)) {
          if (v !== null && v !== undefined && v !== false) el.dataset[name] = v === true ? '' : String(v);
        }
        break;
      case 'on':
        for (const [event, listener] of Object.entries(value)) if (listener) el.addEventListener(event, listener);
        break;
      case 'hidden':
        el.hidden = true;
        break;
      case 'disabled':
      case 'checked':
      case 'open':
        el[key] = true;
        break;
      case 'style':
        throw new Error('h: inline styles are refused by the page policy; use a class or a custom property');
      default:
        el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  el.append(...flatten(children).map(toNode));
  return el;
}

// An svg of class icon that uses the sprite's #i-<name> symbol.
export function icon(name, extra) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', extra ? `icon ${extra}` : 'icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

// A stable colour slot 0–7 for a name (the same hash the overlay and cursor tags use).
export function hue(key) {
  let hash = 0;
  for (const ch of String(key ?? '')) hash = (hash * 31 + ch.codePointAt(0)) % 1000003;
  return hash % 8;
}

export function avatar(name, { size, online } = {}) {
  const trimmed = String(name ?? '').trim();
  const initial = trimmed ? String.fromCodePoint(trimmed.codePointAt(0)) : '?';
  return h('span', {
    class: size ? `avatar avatar--${size}` : 'avatar',
    dataset: { hue: hue(trimmed) },
    'aria-hidden': 'true',
  }, initial, online === null || online === undefined
    ? null
    : h('span', { class: 'avatar__dot', dataset: { online: online ? 'true' : 'false' } }));
}

export function button(label, { kind, iconName, size, onClick, id, attrs } = {}) {
  const kinds = String(kind || '').split(/\s+/).filter(Boolean);
  const classes = ['btn', ...kinds.map((k) => `btn--${k}`), size ? `btn--${size}` : null].filter(Boolean);
  const iconOnly = kinds.includes('icon');
  return h('button', {
    type: 'button',
    class: classes.join(' '),
    id,
    'aria-label': iconOnly && label ? label : null,
    title: iconOnly && label ? label : null,
    on: onClick ? { click: onClick } : null,
    ...(attrs || {}),
  }, iconName ? icon(iconName, iconOnly ? null : 'icon--s') : null,
  !iconOnly && label !== null && label !== undefined ? h('span', { class: 'btn__label', text: label }) : null);
}

const NOT_COPIED = 'Couldn’t copy';

// Puts `text` on the clipboard now; a refused or missing clipboard fails with "Couldn’t copy".
export async function copyText(text) {
  const clipboard = globalThis.navigator?.clipboard;
  if (!text || !clipboard) throw new Error(NOT_COPIED);
  try {
    await clipboard.writeText(String(text));
  } catch {
    throw new Error(NOT_COPIED);
  }
}

// A clipboard write begun now, while the press that asks for it is handled, for a text that
// comes later: WebKit lets a page write the clipboard only from within the user's gesture, and
// a link made first by engine calls arrives long after it. `fill(text)` gives the text and
// resolves once it is on the clipboard (else fails with "Couldn’t copy"); `drop()` gives up,
// leaving the clipboard as it was. Every write begun is filled or dropped.
export function clipboardLater() {
  let give;
  let refuse;
  const text = new Promise((resolve, reject) => { give = resolve; refuse = reject; });
  text.catch(() => {});
  const clipboard = globalThis.navigator?.clipboard;
  let written;
  if (!clipboard) written = Promise.reject(new Error(NOT_COPIED));
  else {
    try {
      const blob = text.then((words) => new Blob([words], { type: 'text/plain' }));
      written = clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    } catch {
      // No clipboard items here: the text is written once it is known.
      written = text.then((words) => clipboard.writeText(words));
    }
  }
  written.catch(() => {});
  let settled = false;
  const drop = () => {
    if (settled) return;
    settled = true;
    refuse(new Error(NOT_COPIED));
  };
  return {
    async fill(value) {
      if (settled || !value) {
        drop();
        throw new Error(NOT_COPIED);
      }
      settled = true;
      give(String(value));
      try {
        await written;
      } catch {
        throw new Error(NOT_COPIED);
      }
    },
    drop,
  };
}

// Runs `make` with a clipboard write begun now, by the press that asks for it, so the link it
// makes is copied however long that takes; the write is given up when `make` fails.
export async function withClipboard(make) {
  const clipboard = clipboardLater();
  try {
    return await make(clipboard);
  } finally {
    clipboard.drop();
  }
}

function isBusy(node) {
  return node.getAttribute('aria-busy') === 'true';
}

// Runs an async action on a control: refused (false) while it is busy; else busy and
// disabled until the action ends; a failure goes to onError. The marks are always cleared.
export async function busy(node, action, onError) {
  if (isBusy(node)) return false;
  const canDisable = 'disabled' in node;
  const wasDisabled = canDisable ? node.disabled : false;
  const hadFocus = document.activeElement === node;
  node.setAttribute('aria-busy', 'true');
  if (canDisable) node.disabled = true;
  try {
    await action();
    return true;
  } catch (error) {
    if (onError) onError(errorText(error));
    return false;
  } finally {
    node.removeAttribute('aria-busy');
    if (canDisable) node.disabled = wasDisabled;
    // Disabling drops focus; hand it back to the control a keyboard user was on.
    if (hadFocus && node.isConnected && !node.disabled &&
        (document.activeElement === null || document.activeElement === document.body)) {
      node.focus({ preventScroll: true });
    }
  }
}

const ACTIVATORS = 'input[type="range"], button, input';

// Keeps a static render root from being replaced while a press is under way; a release after
// a button press calls onRelease, so the latest state is reconciled after the click, never
// before it. A button still busy with the action its click began is left as it is until that
// action ends, and reconciled then: what changed meanwhile was not drawn.
export function holdDuringActivation(container, onRelease) {
  const state = { held: false };
  let pressed = null;
  let timer = 0;
  const busyAt = (node) => Boolean(node.closest('[aria-busy="true"], [data-busy="true"]'));
  const afterAction = (button) => {
    const watch = new MutationObserver(() => {
      if (busyAt(button) && button.isConnected) return;
      watch.disconnect();
      if (!state.held) onRelease();
    });
    watch.observe(container, { subtree: true, attributes: true, attributeFilter: ['aria-busy', 'data-busy'] });
  };
  const release = () => {
    clearTimeout(timer);
    if (!state.held) return;
    state.held = false;
    const button = pressed;
    pressed = null;
    if (button) button.removeEventListener('blur', scheduleRelease);
    if (!button) return;
    if (busyAt(button)) afterAction(button);
    else onRelease();
  };
  const scheduleRelease = () => {
    if (!state.held) return;
    clearTimeout(timer);
    timer = setTimeout(release, 0);
  };
  const hold = (target) => {
    clearTimeout(timer);
    if (pressed) pressed.removeEventListener('blur', scheduleRelease);
    state.held = true;
    pressed = target.matches('button') ? target : null;
    if (pressed) pressed.addEventListener('blur', scheduleRelease);
  };
  container.addEventListener('pointerdown', (event) => {
    const target = event.target instanceof Element ? event.target.closest(ACTIVATORS) : null;
    if (target && container.contains(target)) hold(target);
  });
  container.addEventListener('keydown', (event) => {
    if ((event.key !== 'Enter' && event.key !== ' ') || event.defaultPrevented || event.repeat) return;
    const target = event.target instanceof Element ? event.target.closest(ACTIVATORS) : null;
    if (target && container.contains(target)) hold(target);
  });
  container.addEventListener('lostpointercapture', scheduleRelease, true);
  window.addEventListener('pointerup', scheduleRelease, true);
  window.addEventListener('keyup', (event) => {
    if (event.key === 'Enter' || event.key === ' ') scheduleRelease();
  }, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('blur', release);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') release();
  }, true);
  return state;
}

// Says an acknowledgement once through the page's polite status region; the same words
// twice are said twice (the region is emptied first and filled on a microtask).
export function announce(text) {
  const region = document.getElementById('announcer');
  if (!region) return;
  region.textContent = '';
  queueMicrotask(() => {
    region.textContent = String(text ?? '');
  });
}

// A switch: flips at once, stays busy while onChange(next) runs, flips back when it fails.
export function toggle(checked, { label, onChange, disabled, id, labelledBy } = {}) {
  const el = h('button', {
    type: 'button',
    role: 'switch',
    class: 'switch',
    id,
    'aria-checked': checked ? 'true' : 'false',
    'aria-label': labelledBy ? null : label,
    'aria-labelledby': labelledBy,
    disabled,
  }, h('span', { class: 'switch__knob', 'aria-hidden': 'true' }));
  el.addEventListener('click', async () => {
    if (el.disabled || isBusy(el)) return;
    const next = el.getAttribute('aria-checked') !== 'true';
    el.setAttribute('aria-checked', String(next));
    el.setAttribute('aria-busy', 'true');
    try {
      if (onChange) await onChange(next);
    } catch {
      el.setAttribute('aria-checked', String(!next));
    } finally {
      el.removeAttribute('aria-busy');
    }
  });
  el.setChecked = (value) => el.setAttribute('aria-checked', value ? 'true' : 'false');
  return el;
}

function quoted(value) {
  return `"${String(value).replace(/["\\]/g, '\\$&')}"`;
}

// "The same" control after a re-render: its id, else its data-key, aria-labelledby or
// aria-label with its tag.
function focusSelector(container) {
  const active = document.activeElement;
  if (!active || active === container || !container.contains(active)) return null;
  if (active.id) return `#${CSS.escape(active.id)}`;
  const tag = active.localName;
  for (const attribute of ['data-key', 'aria-labelledby', 'aria-label']) {
    const value = active.getAttribute(attribute);
    if (value) return `${tag}[${attribute}=${quoted(value)}]`;
  }
  return null;
}

// Replaces a container's children, keeping focus on the same control and letting running
// transitions continue on the new nodes.
export function fill(container, ...children) {
  const nodes = flatten(children).map(toNode);
  const selector = focusSelector(container);
  const settleMotion = handoff(container);
  container.replaceChildren(...nodes);
  settleMotion();
  if (selector) {
    const target = container.querySelector(selector);
    if (target && document.activeElement !== target) target.focus({ preventScroll: true });
  }
}

// A colon-separated fingerprint as rows of eight groups, joined by line breaks.
export function formatFingerprint(fingerprint) {
  const groups = String(fingerprint ?? '').split(':').filter((g) => g !== '');
  const rows = [];
  for (let i = 0; i < groups.length; i += 8) rows.push(groups.slice(i, i + 8).join(':'));
  return rows.join('\n');
}

const passes = new Map();

// Marks a node .enter only when its key was not rendered in the scope's previous pass, so an
// entrance plays once per item and never on a re-render.
export function enter(scope, key, node) {
  let pass = passes.get(scope);
  if (!pass) {
    pass = { previous: new Set(), current: new Set() };
    passes.set(scope, pass);
  }
  const k = String(key);
  pass.current.add(k);
  if (!pass.previous.has(k)) node.classList.add('enter');
  return node;
}

// Ends a render pass of the scope.
export function settle(scope) {
  const pass = passes.get(scope);
  if (!pass) return;
  pass.previous = pass.current;
  pass.current = new Set();
}

// Keyboard focus rings: a Tab press (capture phase) marks the page as keyboard-driven, any
// pointer press clears it.
function watchKeynav() {
  const root = document.documentElement;
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Tab') root.setAttribute('data-keynav', '');
  }, true);
  document.addEventListener('pointerdown', () => root.removeAttribute('data-keynav'), true);
}

if (typeof document !== 'undefined') watchKeynav();
