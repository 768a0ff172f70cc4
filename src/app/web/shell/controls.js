// The styled, keyboard-complete controls: segmented control, select, stepper, slider, rows,
// sections, disclosures, tabs and the one shared sheet. Each follows the keyboard pattern of
// its accessible widget, hits at least 44 px and never falls back to a browser default.

import { h, icon, setText, fill } from './dom.js';
import {
  afterExit, cancelExit, closeDialog, duration, easing, reduced, roll, routeEscape, staysOpen,
} from './motion.js';

let serial = 0;
const uid = (prefix) => `${prefix}-${++serial}`;

function optionParts(option) {
  const [value, label, extra = {}] = option;
  return { value, label, icon: extra.icon, name: extra.label, title: extra.title, disabled: Boolean(extra.disabled) };
}

// The next enabled index from `from` in direction `step` (wrapping); -1 when none.
function nextEnabled(items, from, step) {
  const count = items.length;
  for (let i = 1; i <= count; i++) {
    const at = (((from + step * i) % count) + count) % count;
    if (!items[at].disabled) return at;
  }
  return -1;
}

const firstEnabled = (items) => items.findIndex((item) => !item.disabled);
const lastEnabled = (items) => {
  for (let i = items.length - 1; i >= 0; i--) if (!items[i].disabled) return i;
  return -1;
};

// ---------------------------------------------------------------- segmented control

export function segmented(options, current, onPick, { labelledBy, label, id, disabled, size } = {}) {
  const items = options.map(optionParts).map((item) => ({ ...item, disabled: item.disabled || Boolean(disabled) }));
  const root = h('div', {
    class: size ? `seg seg--${size}` : 'seg',
    role: 'radiogroup',
    id,
    'aria-labelledby': labelledBy,
    'aria-label': labelledBy ? null : label,
    'aria-disabled': disabled ? 'true' : null,
  }, h('span', { class: 'seg__thumb', 'aria-hidden': 'true' }));
  root.style.setProperty('--seg-count', String(items.length));
  const buttons = items.map((item, index) => {
    const b = h('button', {
      type: 'button',
      role: 'radio',
      class: 'seg__opt',
      'aria-checked': 'false',
      'aria-label': item.name,
      title: item.title,
      disabled: item.disabled,
      dataset: { value: item.value },
      on: { click: () => pick(index, false) },
    }, item.icon ? icon(item.icon, 'icon--s') : null, item.label ? h('span', { text: item.label }) : null);
    root.append(b);
    return b;
  });
  let selected = -1;

  function show(index) {
    selected = index;
    buttons.forEach((b, i) => {
      b.setAttribute('aria-checked', i === index ? 'true' : 'false');
    });
    const stop = index >= 0 && !items[index].disabled ? index : firstEnabled(items);
    buttons.forEach((b, i) => { b.tabIndex = i === stop ? 0 : -1; });
    if (index >= 0) {
      root.dataset.value = String(items[index].value);
      root.style.setProperty('--seg-index', String(index));
    } else {
      delete root.dataset.value;
      root.style.removeProperty('--seg-index');
    }
  }

  function pick(index, focus) {
    if (index < 0 || items[index].disabled) return;
    const changed = index !== selected;
    show(index);
    if (focus) buttons[index].focus();
    if (changed && onPick) onPick(items[index].value);
  }

  root.addEventListener('keydown', (event) => {
    const from = Math.max(0, buttons.indexOf(document.activeElement));
    let to = null;
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') to = nextEnabled(items, from, 1);
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') to = nextEnabled(items, from, -1);
    else if (event.key === 'Home') to = firstEnabled(items);
    else if (event.key === 'End') to = lastEnabled(items);
    if (to === null) return;
    event.preventDefault();
    pick(to, true);
  });

  root.setValue = (value) => show(items.findIndex((item) => String(item.value) === String(value)));
  root.setValue(current);
  if (selected < 0 && current === undefined && firstEnabled(items) >= 0) show(firstEnabled(items));
  return root;
}

// ---------------------------------------------------------------- select

let openList = null; // {list, trigger, close}

function closeOpenList() {
  if (openList) openList.close(false);
}

export function select(options, current, onPick, {
  labelledBy, label, id, disabled, placeholder = 'Choose…', align = 'right',
} = {}) {
  const items = options.map((o) => ({ value: o.value, label: o.label, sub: o.sub, disabled: Boolean(o.disabled) }));
  const listId = uid('select-list');
  const valueEl = h('span', { class: 'select__value' });
  const trigger = h('button', {
    type: 'button',
    class: 'select',
    id,
    role: 'combobox',
    'aria-haspopup': 'listbox',
    'aria-expanded': 'false',
    'aria-controls': listId,
    'aria-labelledby': labelledBy,
    'aria-label': labelledBy ? null : label,
    disabled,
  }, valueEl, icon('chevron-down', 'icon--s select__chevron'));
  let currentIndex = -1;
  let list = null;
  let optionEls = [];
  let active = -1;
  let typed = '';
  let typedAt = 0;
  let cleanup = [];

  function showValue(index, animateSwap) {
    currentIndex = index;
    const words = index >= 0 ? items[index].label : placeholder;
    if (index >= 0) delete valueEl.dataset.placeholder;
    else valueEl.dataset.placeholder = '';
    if (animateSwap && !reduced() && valueEl.textContent !== words) {
      setText(valueEl, words);
      valueEl.animate([{ opacity: 0, translate: '0 4px' }, { opacity: 1, translate: '0 0' }],
        { duration: duration('swap'), easing: easing('--ease-out') });
    } else {
      setText(valueEl, words);
    }
  }

  function highlight(index) {
    active = index;
    optionEls.forEach((el, i) => el.classList.toggle('is-active', i === index));
    if (index < 0) {
      trigger.removeAttribute('aria-activedescendant');
      delete list.dataset.active;
      return;
    }
    const el = optionEls[index];
    trigger.setAttribute('aria-activedescendant', el.id);
    list.dataset.active = '';
    list.style.setProperty('--pill-y', `${el.offsetTop}px`);
    list.style.setProperty('--pill-h', `${el.offsetHeight}px`);
    const top = el.offsetTop;
    const bottom = top + el.offsetHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  }

  // The list stays 8 px inside its sheet or the window, at least as wide as the trigger (and
  // 180 px), aligned to one edge of it, below it unless it fits better above.
  function reposition() {
    if (!list) return;
    const sheet = trigger.closest('dialog[open]');
    const edge = 8;
    const bounds = sheet ? sheet.getBoundingClientRect()
      : { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const room = { left: bounds.left + edge, right: bounds.right - edge, top: bounds.top + edge, bottom: bounds.bottom - edge };
    const t = trigger.getBoundingClientRect();
    const width = Math.min(Math.max(t.width, 180), room.right - room.left);
    let x = align === 'left' ? t.left : t.right - width;
    x = Math.max(room.left, Math.min(x, room.right - width));
    list.style.setProperty('--list-w', `${width}px`);
    list.style.removeProperty('--list-h');
    const natural = Math.min(320, list.scrollHeight);
    const gap = 4;
    const below = room.bottom - t.bottom - gap;
    const above = t.top - room.top - gap;
    const up = below < natural && above > below;
    const height = Math.max(0, Math.min(320, natural, up ? above : below));
    const y = up ? t.top - gap - height : t.bottom + gap;
    list.style.setProperty('--list-x', `${x}px`);
    list.style.setProperty('--list-y', `${y}px`);
    list.style.setProperty('--list-h', `${height}px`);
    list.style.setProperty('--list-origin', up ? 'bottom' : 'top');
    list.dataset.side = up ? 'above' : 'below';
  }

  function build() {
    optionEls = items.map((item, index) => h('div', {
      role: 'option',
      class: 'select__opt',
      id: `${listId}-${index}`,
      'aria-selected': index === currentIndex ? 'true' : 'false',
      'aria-disabled': item.disabled ? 'true' : null,
      on: {
        pointermove: () => { if (!item.disabled && active !== index) highlight(index); },
        click: () => { if (!item.disabled) commit(index); },
      },
    }, icon('check', 'icon--s'), h('span', { class: 'select__label', text: item.label }),
    item.sub ? h('span', { class: 'select__sub', text: item.sub }) : null));
    return h('div', {
      class: 'select__list',
      id: listId,
      role: 'listbox',
      popover: 'manual',
      tabindex: '-1',
      'aria-labelledby': labelledBy,
      'aria-label': labelledBy ? null : label,
      // Pressing the list keeps focus on the trigger.
      on: { mousedown: (event) => event.preventDefault() },
    }, h('span', { class: 'select__pill', 'aria-hidden': 'true' }), optionEls);
  }

  function open(at) {
    if (trigger.disabled) return;
    if (list) {
      highlight(at);
      return;
    }
    closeOpenList();
    list = build();
    const sheet = trigger.closest('dialog[open]');
    (sheet || document.body).append(list);
    list.showPopover();
    trigger.setAttribute('aria-expanded', 'true');
    reposition();
    highlight(at);
    const listen = (target, type, fn, options) => {
      target.addEventListener(type, fn, options);
      cleanup.push(() => target.removeEventListener(type, fn, options));
    };
    listen(document, 'pointerdown', (event) => {
      if (!list.contains(event.target) && !trigger.contains(event.target)) close(false);
    }, true);
    listen(window, 'resize', () => close(false));
    listen(window, 'blur', () => close(false));
    listen(document, 'scroll', (event) => { if (!list.contains(event.target)) reposition(); }, true);
    listen(trigger, 'focusout', () => setTimeout(() => {
      if (list && document.activeElement !== trigger && !list.contains(document.activeElement)) close(false);
    }, 0));
    if (sheet) listen(sheet, 'close', () => close(false));
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(() => reposition());
      for (let el = trigger; el && el !== document.body; el = el.parentElement) observer.observe(el);
      cleanup.push(() => observer.disconnect());
    }
    openList = { list, trigger, close };
  }

  function close(refocus = true) {
    if (!list) return;
    const closing = list;
    list = null;
    optionEls = [];
    active = -1;
    for (const undo of cleanup) undo();
    cleanup = [];
    if (openList && openList.list === closing) openList = null;
    trigger.setAttribute('aria-expanded', 'false');
    trigger.removeAttribute('aria-activedescendant');
    closing.classList.add('is-closing');
    afterExit(closing, () => {
      if (closing.matches(':popover-open')) closing.hidePopover();
      closing.remove();
    });
    if (refocus && document.activeElement !== trigger) trigger.focus({ preventScroll: true });
  }

  function commit(index) {
    close(true);
    if (index < 0 || items[index].disabled || index === currentIndex) return;
    showValue(index, true);
    if (onPick) onPick(items[index].value);
  }

  // Keys typed within 500 ms make one search; one character repeated cycles through the
  // labels that start with it.
  function typeahead(ch) {
    const now = Date.now();
    typed = now - typedAt > 500 ? ch : typed + ch;
    typedAt = now;
    const needle = typed.toLowerCase();
    const cycling = [...needle].every((c) => c === needle[0]);
    const from = list ? active : currentIndex;
    const count = items.length;
    const starts = (i, text) => !items[i].disabled && String(items[i].label).toLowerCase().startsWith(text);
    if (cycling) {
      for (let k = 1; k <= count; k++) {
        const i = (((from + k) % count) + count) % count;
        if (starts(i, needle[0])) return i;
      }
      return -1;
    }
    for (let k = 0; k < count; k++) {
      const i = (((Math.max(from, 0) + k) % count) + count) % count;
      if (starts(i, needle)) return i;
    }
    return -1;
  }

  trigger.addEventListener('click', () => {
    if (list) close(true);
    else open(currentIndex >= 0 && !items[currentIndex].disabled ? currentIndex : firstEnabled(items));
  });

  trigger.addEventListener('keydown', (event) => {
    const printable = event.key.length === 1 && event.key !== ' ' && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!list) {
      let at = null;
      if (event.key === 'ArrowDown' || event.key === 'Enter' || event.key === ' ') {
        at = currentIndex >= 0 && !items[currentIndex].disabled ? currentIndex : firstEnabled(items);
      } else if (event.key === 'ArrowUp' || event.key === 'Home') at = firstEnabled(items);
      else if (event.key === 'End') at = lastEnabled(items);
      else if (printable) {
        at = typeahead(event.key);
        if (at < 0) at = currentIndex >= 0 ? currentIndex : firstEnabled(items);
      }
      if (at === null) return;
      event.preventDefault();
      open(at);
      return;
    }
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        highlight(nextEnabled(items, active, 1));
        break;
      case 'ArrowUp':
        event.preventDefault();
        highlight(nextEnabled(items, active < 0 ? 0 : active, -1));
        break;
      case 'Home':
        event.preventDefault();
        highlight(firstEnabled(items));
        break;
      case 'End':
        event.preventDefault();
        highlight(lastEnabled(items));
        break;
      case 'Enter':
      case ' ':
        event.preventDefault();
        commit(active);
        break;
      case 'Tab':
        commit(active); // and focus moves on
        break;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      default:
        if (printable) {
          event.preventDefault();
          const at = typeahead(event.key);
          if (at >= 0) highlight(at);
        }
    }
  });

  trigger.setValue = (value) => showValue(items.findIndex((item) => String(item.value) === String(value)), false);
  trigger.reposition = reposition;
  trigger.close = () => close(false);
  trigger.setValue(current);
  return trigger;
}

// ---------------------------------------------------------------- stepper

export function stepper({
  value, min = -Infinity, max = Infinity, step = 1, format = String, onChange, labelledBy, label,
  disabled, settle = 450,
} = {}) {
  const decimals = (String(step).split('.')[1] || '').length;
  const clamp = (v) => {
    const base = Number.isFinite(min) ? min : 0;
    const rounded = Math.round((Number(v) - base) / step) * step + base;
    return Number(Math.min(max, Math.max(min, rounded)).toFixed(decimals));
  };
  let current = clamp(value);
  let written = current;
  let timer = 0;
  const valueEl = h('span', {
    class: 'stepper__value',
    role: 'spinbutton',
    tabindex: disabled ? '-1' : '0',
    'aria-labelledby': labelledBy,
    'aria-label': labelledBy ? null : label,
    'aria-disabled': disabled ? 'true' : null,
    dataset: { roll: uid('stepper') },
  });
  const less = h('button', {
    type: 'button', class: 'btn btn--icon btn--quiet stepper__btn', 'aria-label': 'Less', title: 'Less', tabindex: '-1',
    on: { click: () => change(current - step) },
  }, icon('minus', 'icon--s'));
  const more = h('button', {
    type: 'button', class: 'btn btn--icon btn--quiet stepper__btn', 'aria-label': 'More', title: 'More', tabindex: '-1',
    on: { click: () => change(current + step) },
  }, icon('plus', 'icon--s'));
  const root = h('div', { class: 'stepper', 'aria-disabled': disabled ? 'true' : null }, less, valueEl, more);

  function show(animated) {
    const words = format(current);
    if (animated) roll(valueEl, words);
    else valueEl.textContent = words;
    valueEl.setAttribute('aria-valuenow', String(current));
    valueEl.setAttribute('aria-valuetext', words);
    if (Number.isFinite(min)) valueEl.setAttribute('aria-valuemin', String(min));
    if (Number.isFinite(max)) valueEl.setAttribute('aria-valuemax', String(max));
    less.disabled = Boolean(disabled) || current <= min;
    more.disabled = Boolean(disabled) || current >= max;
  }

  function change(v) {
    if (disabled) return;
    const next = clamp(v);
    if (next === current) return;
    current = next;
    show(true);
    clearTimeout(timer);
    // Held clicks make one write, once the value has rested.
    timer = setTimeout(() => {
      timer = 0;
      if (current === written) return;
      written = current;
      if (onChange) onChange(current);
    }, settle);
  }

  valueEl.addEventListener('keydown', (event) => {
    const moves = {
      ArrowUp: () => current + step, ArrowRight: () => current + step,
      ArrowDown: () => current - step, ArrowLeft: () => current - step,
      PageUp: () => current + 5 * step, PageDown: () => current - 5 * step,
      Home: () => min, End: () => max,
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    const target = move();
    if (Number.isFinite(target)) change(target);
  });

  // A value from outside; ignored while the person's own change waits to be written.
  root.setValue = (v) => {
    if (timer) return;
    current = clamp(v);
    written = current;
    show(false);
  };
  show(false);
  return root;
}

// ---------------------------------------------------------------- slider

export function slider({
  stops, value, format = String, onChange, labelledBy, label, id, disabled, settle = 350,
} = {}) {
  const nearest = (v) => {
    let best = 0;
    stops.forEach((stop, i) => {
      const d = Math.abs(stop - v);
      const bestD = Math.abs(stops[best] - v);
      if (d < bestD || (d === bestD && stop < stops[best])) best = i;
    });
    return best;
  };
  const input = h('input', {
    type: 'range',
    class: 'slider__input',
    id,
    min: '0',
    max: String(Math.max(0, stops.length - 1)),
    step: '1',
    'aria-labelledby': labelledBy,
    'aria-label': labelledBy ? null : label,
    disabled,
  });
  const output = h('output', { class: 'slider__value', 'aria-hidden': 'true' });
  const root = h('div', { class: 'slider' }, input, output);
  let shown = value; // a stored value between stops keeps its own words until moved
  let written = value;
  let timer = 0;

  function draw() {
    const index = Number(input.value);
    const last = Math.max(1, stops.length - 1);
    root.style.setProperty('--slider-fill', `${(index / last) * 100}%`);
    const words = format(shown);
    output.textContent = words;
    input.setAttribute('aria-valuetext', words);
  }

  input.addEventListener('input', () => {
    shown = stops[Number(input.value)];
    draw();
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      if (shown === written) return;
      written = shown;
      if (onChange) onChange(shown);
    }, settle);
  });
  // Home and End reach the ends; the range input moves one stop per arrow itself.
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Home' && event.key !== 'End') return;
    event.preventDefault();
    input.value = event.key === 'Home' ? '0' : String(stops.length - 1);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

  root.setValue = (v) => {
    if (timer) return;
    shown = v;
    written = v;
    input.value = String(nearest(v));
    draw();
  };
  root.refresh = draw;
  root.input = input;
  root.setValue(value);
  return root;
}

// ---------------------------------------------------------------- rows and sections

export function tile(name, tone, size) {
  const classes = ['tile', tone ? `tile--${tone}` : null, size ? `tile--${size}` : null].filter(Boolean);
  return h('span', { class: classes.join(' '), 'aria-hidden': 'true' }, icon(name, size === 's' ? 'icon--s' : null));
}

function rowText(title, sub, titleId, wrap = false) {
  const line = wrap ? 'row__sub row__sub--wrap' : 'row__sub';
  return h('span', { class: 'row__text' },
    h('span', { class: 'row__title', id: titleId, text: title }),
    sub === null || sub === undefined || sub === '' ? null
      : sub instanceof Node ? h('span', { class: line }, sub) : h('span', { class: line, text: sub }));
}

// The one row: lead glyph, title with at most one line under it, a value, the controls.
// Its title has the id "<id>-title" so controls can be labelled by it. A line that explains
// (`wrap`) takes the lines it needs rather than ending in an ellipsis.
export function settingRow({ icon: glyph, tone, tileSize, title, sub, wrap, id, control, value, danger, attrs, extra } = {}) {
  return h('div', {
    class: danger ? 'row row--danger' : 'row',
    id,
    ...(attrs || {}),
  }, glyph ? tile(glyph, tone, tileSize) : null,
  rowText(title, sub, id ? `${id}-title` : null, wrap),
  value === null || value === undefined ? null : h('span', { class: 'row__value' }, value),
  control ? h('span', { class: 'row__control' }, control) : null,
  extra);
}

// A row that is itself the button, with a chevron right or down.
export function actionRow({
  icon: glyph, tone, title, sub, value, onClick, chevron = 'right', attrs, danger, id, titleId, extra,
} = {}) {
  const classes = ['row', 'row--action', danger ? 'row--danger' : null].filter(Boolean);
  return h('button', {
    type: 'button',
    class: classes.join(' '),
    id,
    on: onClick ? { click: onClick } : null,
    ...(attrs || {}),
  }, glyph ? tile(glyph, tone) : null,
  rowText(title, sub, titleId),
  value === null || value === undefined ? null : h('span', { class: 'row__value' }, value),
  extra,
  chevron ? icon(chevron === 'down' ? 'chevron-down' : 'chevron', 'icon--s row__chevron') : null);
}

// A section: an optional title (with an aside and a "?" tooltip), one card of rows, an
// optional live hint under it.
export function group(label, rows, { hint, help, id, attrs, aside } = {}) {
  const titleId = label ? uid('group-title') : null;
  return h('section', { class: 'group', id, 'aria-labelledby': titleId, ...(attrs || {}) },
    label ? h('h3', { class: 'group__title', id: titleId },
      h('span', { text: label }),
      aside === null || aside === undefined ? null : h('span', { class: 'group__aside' }, aside),
      help ? h('span', {
        class: 'group__help', tabindex: '0', role: 'img', 'aria-label': help, title: help, 'data-tip': help,
      }, '?') : null) : null,
    h('div', { class: 'card' }, rows),
    hint === null || hint === undefined ? null : h('p', { class: 'group__hint', role: 'status' }, hint));
}

// A row that shows and hides a panel under it; the caller keeps the open state.
export function disclosure({ row, panel, open = false, onToggle } = {}) {
  if (!panel.id) panel.id = uid('disclosure');
  panel.classList.add('disclosure__panel');
  row.setAttribute('aria-controls', panel.id);
  const set = (state) => {
    row.setAttribute('aria-expanded', state ? 'true' : 'false');
    panel.hidden = !state;
  };
  set(open);
  row.addEventListener('click', () => {
    const next = row.getAttribute('aria-expanded') !== 'true';
    set(next);
    if (onToggle) onToggle(next);
  });
  return h('div', { class: 'disclosure' }, row, panel);
}

export function skeletonRow() {
  return h('div', { class: 'row row--skeleton', 'aria-hidden': 'true' },
    h('span', { class: 'skeleton skeleton--tile' }),
    h('span', { class: 'skeleton-lines' },
      h('span', { class: 'skeleton skeleton--title' }),
      h('span', { class: 'skeleton skeleton--sub' })));
}

// ---------------------------------------------------------------- tabs

export function tabs(options, current, onPick, { label, panelId, id } = {}) {
  const items = options.map(optionParts);
  const base = id || uid('tabs');
  const root = h('div', { class: 'tabs', role: 'tablist', id, 'aria-label': label },
    h('span', { class: 'tabs__thumb', 'aria-hidden': 'true' }));
  root.style.setProperty('--tab-count', String(items.length));
  const buttons = items.map((item, index) => {
    const b = h('button', {
      type: 'button',
      role: 'tab',
      class: 'tabs__tab',
      id: `${base}-tab-${index}`,
      'aria-selected': 'false',
      'aria-controls': panelId,
      'aria-label': item.name,
      title: item.title,
      disabled: item.disabled,
      dataset: { value: item.value },
      on: { click: () => pick(index, false) },
    }, item.icon ? icon(item.icon, 'icon--s') : null, item.label ? h('span', { text: item.label }) : null);
    root.append(b);
    return b;
  });
  let selected = -1;

  function show(index) {
    selected = index;
    buttons.forEach((b, i) => {
      b.setAttribute('aria-selected', i === index ? 'true' : 'false');
      b.tabIndex = i === (index >= 0 ? index : 0) ? 0 : -1;
    });
    if (index >= 0) root.style.setProperty('--tab-index', String(index));
  }

  function pick(index, focus) {
    if (index < 0 || items[index].disabled) return;
    const changed = index !== selected;
    show(index);
    if (focus) buttons[index].focus();
    if (changed && onPick) onPick(items[index].value);
  }

  root.addEventListener('keydown', (event) => {
    const from = Math.max(0, buttons.indexOf(document.activeElement));
    let to = null;
    if (event.key === 'ArrowRight') to = nextEnabled(items, from, 1);
    else if (event.key === 'ArrowLeft') to = nextEnabled(items, from, -1);
    else if (event.key === 'Home') to = firstEnabled(items);
    else if (event.key === 'End') to = lastEnabled(items);
    if (to === null) return;
    event.preventDefault();
    pick(to, true); // automatic activation
  });

  root.setValue = (value) => show(items.findIndex((item) => String(item.value) === String(value)));
  root.selectedId = () => (selected >= 0 ? buttons[selected].id : null);
  root.setValue(current);
  return root;
}

// ---------------------------------------------------------------- the shared sheet

// The sheet now shown: {opener, openerId, onClose, done}.
let shownSheet = null;
let sheetWired = false;

function sheetParts() {
  const dialog = document.getElementById('sheet');
  if (!dialog) throw new Error('the page has no sheet dialog');
  return {
    dialog,
    title: dialog.querySelector('.sheet__title'),
    body: dialog.querySelector('.sheet__body'),
    foot: dialog.querySelector('.sheet__foot'),
    closeButton: dialog.querySelector('.sheet__close'),
  };
}

export function closeSheet() {
  const { dialog } = sheetParts();
  closeDialog(dialog);
}

function wireSheet(parts) {
  if (sheetWired) return;
  sheetWired = true;
  const { dialog, body, foot, closeButton } = parts;
  if (closeButton) closeButton.addEventListener('click', () => closeSheet());
  routeEscape(dialog, () => closeSheet());
  dialog.addEventListener('close', () => {
    const record = shownSheet;
    // Opened again before this close was delivered: the new sheet stays.
    if (dialog.open || !record || record.done) return;
    record.done = true;
    afterExit(dialog, () => {
      if (shownSheet === record && !dialog.open) {
        body.replaceChildren();
        foot.replaceChildren();
      }
    });
    // Focus returns to the opener, or to its replacement after a re-render.
    const { opener, openerId } = record;
    const target = opener && opener.isConnected ? opener : openerId ? document.getElementById(openerId) : null;
    if (target) target.focus({ preventScroll: true });
    if (record.onClose) record.onClose();
  });
}

export function openSheet({ title, body, foot, opener, size = 'm', onClose, focus } = {}) {
  const parts = sheetParts();
  wireSheet(parts);
  const { dialog } = parts;
  const previous = shownSheet;
  const from = opener || (previous && !previous.done ? previous.opener : document.activeElement);
  shownSheet = { opener: from, openerId: from && from.id ? from.id : null, onClose: onClose || null, done: false };
  // The sheet this one replaces is gone.
  if (previous && !previous.done) {
    previous.done = true;
    if (previous.onClose) previous.onClose();
  }
  dialog.dataset.size = size;
  setText(parts.title, title);
  fill(parts.body, body);
  fill(parts.foot, foot);
  parts.foot.hidden = parts.foot.childElementCount === 0;
  if (!staysOpen(dialog)) {
    cancelExit(dialog);
    if (!dialog.open) dialog.showModal();
  }
  const target = typeof focus === 'string' ? dialog.querySelector(focus) : focus;
  const first = parts.body.querySelector('input:not([disabled]):not([type="hidden"]), textarea:not([disabled])');
  if (target) target.focus();
  else if (first) first.focus();
  else {
    dialog.tabIndex = -1;
    dialog.focus();
  }
  return { close: closeSheet, body: parts.body, foot: parts.foot, dialog };
}

export function sheetOpen() {
  const dialog = document.getElementById('sheet');
  return staysOpen(dialog);
}

// Runs `open` now when no sheet is open; else closes the sheet and runs it one task after
// the sheet's close event.
export function whenSheetClosed(open) {
  const dialog = document.getElementById('sheet');
  if (!dialog || !dialog.open) {
    open();
    return;
  }
  dialog.addEventListener('close', () => setTimeout(open, 0), { once: true });
  closeSheet();
}
