// The rule that a render never replaces a pane the person is using: typing, dragging or
// choosing in it, a press held on it, or a sheet over it. It catches up on the render after.

import { render } from './store.js';
import { holdDuringActivation } from './dom.js';
import { sheetOpen } from './controls.js';

let hold = null;

// Renders wait while a press inside the view is held, and run once it is let go.
export function holdPanes(view) {
  hold = holdDuringActivation(view, () => render());
}

export function paneBusy(node) {
  if (hold?.held || sheetOpen()) return true;
  const active = document.activeElement;
  if (!active || !node.contains(active)) return false;
  if (active.matches('input, textarea, [role="spinbutton"]')) return true;
  if (active.closest('.stepper, .fps-field')) return true;
  return active.matches('.select[aria-expanded="true"]');
}

// A render once no press holds the panes.
export function renderWhenReleased() {
  setTimeout(() => (hold?.held ? renderWhenReleased() : render()), 0);
}
