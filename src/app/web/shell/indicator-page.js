// The pill window's page: a transparent page with only the pill on it. The app pushes every
// change through window.indicator.update(view); the pill reaches the app through the pill
// window's own commands, whose failures it ignores except Stop sharing's.

import { invoke } from './ipc.js';
import { createPill } from './indicator-view.js';
import { indicatorModel } from './indicator-model.js';

let themeShown = 'system';
let systemWatch = null;

function systemDark() {
  return typeof window.matchMedia !== 'function' || window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// Light or dark as chosen, else the system's, following its changes.
export function applyPillTheme(theme) {
  themeShown = theme === 'light' || theme === 'dark' ? theme : 'system';
  const shown = themeShown === 'system' ? (systemDark() ? 'dark' : 'light') : themeShown;
  if (document.documentElement.dataset.theme !== shown) document.documentElement.dataset.theme = shown;
  if (!systemWatch && typeof window.matchMedia === 'function') {
    systemWatch = window.matchMedia('(prefers-color-scheme: dark)');
    systemWatch.addEventListener('change', () => applyPillTheme(themeShown));
  }
}

// Everything of the shell's markup but the glyph sprite goes.
export function clearPage() {
  for (const child of [...document.body.children]) if (!child.classList.contains('glyph-sprite')) child.remove();
}

function ignored(command, args) {
  return invoke(command, args).catch(() => null);
}

// Mounts a pill wired to the pill window's commands; `apply(view)` draws a view.
export function mountIndicator(container) {
  let view = null;
  const apply = (next) => {
    view = next && typeof next === 'object' ? next : {};
    applyPillTheme(view.prefs?.theme);
    pill.update(indicatorModel(view), view.indicator?.edge ?? 'top');
  };
  const pill = createPill({
    onOpenPeople: () => ignored('indicator_open_people'),
    onStop: () => invoke('indicator_stop_sharing'),
    onDraw: async (on) => {
      const coach = await ignored('indicator_draw', { on });
      if (coach && typeof coach === 'object') apply({ ...view, coach });
    },
    onClear: () => ignored('indicator_clear_marks'),
    onDragStart: () => ignored('indicator_drag'),
    onSize: (size) => ignored('indicator_layout', size),
  });
  container.append(pill.node);
  return { pill, apply };
}

export async function startIndicator() {
  document.documentElement.dataset.role = 'indicator';
  clearPage();
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  const { apply } = mountIndicator(document.body);
  // A push that lands while the first answer is on its way is newer than that answer.
  let pushes = 0;
  window.indicator = {
    update: (view) => {
      pushes += 1;
      apply(view);
    },
  };
  let view = {};
  try {
    view = await invoke('indicator_state');
  } catch {
    // An empty pill until the app pushes its next change.
  }
  if (pushes === 0) apply(view);
}
