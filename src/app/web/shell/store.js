// The page's one store: the latest snapshot its host pushed, replaced whole on every push,
// and the page's own UI state. Every view re-renders from both; nothing patches a snapshot.

import { emptyState, normalize } from './state.js';

export const HOST_BLOCK_IDLE = Object.freeze({ action: null, busy: null, error: null, frozen: null, whyOpen: false });

export const store = {
  state: emptyState(),
  ui: {
    tab: 'computers',
    settingsPane: 'host',
    hostAdvanced: false,
    friendDetail: null,
    dismissed: new Set(),
    local: [],
    engineRestart: new Set(),
    engineRestartProcesses: new Map(),
    engineRestarting: null,
    engineRestartsByTarget: new Map(),
    access: { requests: new Map(), guests: new Map(), errors: new Map() },
    hostBlock: HOST_BLOCK_IDLE,
  },
};

const renders = [];
const hooks = [];
let rendering = false;
const queued = [];
let localCount = 0;

export function subscribe(render) {
  renders.push(render);
}

export function onSnapshot(hook) {
  hooks.push(hook);
}

function renderAll() {
  for (const view of renders) view(store.state, store.ui);
}

function accept(next) {
  store.state = normalize(next);
  // A dismissal lasts only until the host confirms the notification gone.
  const present = new Set(store.state.notifications.map((n) => n.id));
  for (const id of [...store.ui.dismissed]) if (!present.has(id)) store.ui.dismissed.delete(id);
  for (const hook of hooks) hook(store.state, store.ui);
  renderAll();
}

// Renders never interleave: work asked for while one runs (a push from a view's own call, a
// nested render) waits until it finishes, then runs in the order it came. A view that throws
// is reported and does not cost the pushes behind it.
function run(step) {
  queued.push(step);
  if (rendering) return;
  rendering = true;
  try {
    while (queued.length) {
      const next = queued.shift();
      try {
        next();
      } catch (error) {
        if (typeof reportError === 'function') reportError(error);
        else console.error(error);
      }
    }
  } finally {
    rendering = false;
  }
}

export function render() {
  run(renderAll);
}

export function update(next) {
  run(() => accept(next));
}

export function setUi(patch) {
  Object.assign(store.ui, patch);
  render();
}

export function notify(text, tone = 'info', action = null) {
  localCount += 1;
  const id = `local-${localCount}`;
  const toast = { id, kind: 'info', text, tone, at: Math.floor(Date.now() / 1000) };
  if (action) toast.action = action;
  store.ui.local = [...store.ui.local, toast];
  render();
  return id;
}

export function dismissLocal(id) {
  store.ui.local = store.ui.local.filter((toast) => toast.id !== id);
  render();
}
