// The store: whole-snapshot replace, dismissals, snapshot hooks before renders, page-made
// toasts, and pushes during a render handled after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { store, subscribe, onSnapshot, update, render, setUi, notify, dismissLocal, HOST_BLOCK_IDLE } from '../../web/shell/store.js';

const seen = [];
let pushDuringRender = null;
onSnapshot((state) => seen.push(`hook:${state.engine.state}`));
subscribe((state) => {
  seen.push(`first:${state.engine.state}`);
  if (pushDuringRender) {
    const next = pushDuringRender;
    pushDuringRender = null;
    update(next);
    seen.push('first:after-push');
  }
});
subscribe((state, ui) => seen.push(`second:${state.engine.state}:${ui.tab}`));

test('starts empty with its UI state', () => {
  assert.equal(store.state.engine.state, 'checking');
  assert.equal(store.ui.tab, 'computers');
  assert.equal(store.ui.settingsPane, 'host');
  assert.equal(store.ui.hostBlock, HOST_BLOCK_IDLE);
  assert.ok(Object.isFrozen(HOST_BLOCK_IDLE));
});

test('update replaces the snapshot whole, hooks first, renders in order', () => {
  seen.length = 0;
  update({ engine: { state: 'ready' }, guests: [{ id: 'g', state: 'connected' }] });
  update({ engine: { state: 'offline' } });
  assert.deepEqual(store.state.guests, [], 'nothing of the last snapshot survives');
  assert.deepEqual(seen, ['hook:ready', 'first:ready', 'second:ready:computers', 'hook:offline', 'first:offline', 'second:offline:computers']);
});

test('a push during a render is handled after it', () => {
  seen.length = 0;
  pushDuringRender = { engine: { state: 'ready' } };
  update({ engine: { state: 'checking' } });
  assert.deepEqual(seen, [
    'hook:checking', 'first:checking', 'first:after-push', 'second:checking:computers',
    'hook:ready', 'first:ready', 'second:ready:computers',
  ]);
  assert.equal(store.state.engine.state, 'ready');
});

test('a dismissal lasts until the host confirms the notification gone', () => {
  update({ notifications: [{ id: 'n1' }, { id: 'n2' }] });
  store.ui.dismissed.add('n1');
  store.ui.dismissed.add('n2');
  update({ notifications: [{ id: 'n1' }] });
  assert.deepEqual([...store.ui.dismissed], ['n1']);
  update({ notifications: [] });
  assert.deepEqual([...store.ui.dismissed], []);
});

test('setUi, notify and dismissLocal render', () => {
  seen.length = 0;
  setUi({ tab: 'friends' });
  assert.deepEqual(seen.slice(-1), ['second:checking:friends']);
  const before = Math.floor(Date.now() / 1000);
  const first = notify('Copied');
  const run = () => {};
  const second = notify('Failed', 'danger', { label: 'Retry', run });
  assert.deepEqual([first, second], ['local-1', 'local-2']);
  const [a, b] = store.ui.local;
  assert.deepEqual({ ...a, at: 0 }, { id: 'local-1', kind: 'info', text: 'Copied', tone: 'info', at: 0 });
  assert.ok(a.at >= before && a.at <= before + 1);
  assert.equal(b.action.run, run);
  assert.equal('action' in a, false);
  const renders = seen.length;
  dismissLocal('local-1');
  assert.deepEqual(store.ui.local.map((t) => t.id), ['local-2']);
  assert.ok(seen.length > renders);
  assert.equal(notify('Again'), 'local-3', 'ids are never reused');
});

test('a view that throws costs no later render', () => {
  let fail = true;
  subscribe(() => {
    if (fail) {
      fail = false;
      throw new Error('view broke');
    }
  });
  const errors = [];
  const original = console.error;
  console.error = (error) => errors.push(error);
  try {
    render();
    update({ engine: { state: 'not_running' } });
  } finally {
    console.error = original;
  }
  assert.equal(errors.length, 1);
  assert.equal(store.state.engine.state, 'not_running');
});
