// The shared decision dialog for destructive actions.

import { busy, setText, errorText } from './dom.js';
import { closeDialog, routeEscape, cancelExit } from './motion.js';
import { notify } from './store.js';

let pending = null;
let wired = false;

function finish(result) {
  const current = pending;
  if (!current) return;
  pending = null;
  closeDialog(document.getElementById('decision'));
  if (current.opener && current.opener.isConnected) current.opener.focus({ preventScroll: true });
  current.resolve(result);
}

function wire(dialog) {
  if (wired) return;
  wired = true;
  document.getElementById('decision-cancel').addEventListener('click', () => finish(false));
  routeEscape(dialog, () => finish(false));
  document.getElementById('decision-go').addEventListener('click', async (event) => {
    const current = pending;
    if (!current) return;
    let ran = false;
    await busy(event.currentTarget, async () => {
      await current.run();
      ran = true;
    }, (message) => notify(errorText(message), 'danger'));
    if (pending === current) finish(ran);
  });
}

// Resolves with whether the action ran: false for Cancel or Escape, and for a failed run.
export function decide({ title, text, action, danger = true, run } = {}) {
  const dialog = document.getElementById('decision');
  wire(dialog);
  if (pending) finish(false);
  const go = document.getElementById('decision-go');
  setText(document.getElementById('decision-title'), title);
  setText(document.getElementById('decision-text'), text);
  setText(go, action);
  go.className = danger ? 'btn btn--danger btn--filled' : 'btn btn--primary';
  return new Promise((resolve) => {
    pending = { resolve, run: run || (() => {}), opener: document.activeElement };
    cancelExit(dialog);
    if (!dialog.open) dialog.showModal();
    document.getElementById('decision-cancel').focus();
  });
}
