// Settings → Advanced: the engine, its pages and its restart, with the groups other modules
// add.

import { notify, store } from './store.js';
import { invoke, isWindows } from './ipc.js';
import { describeEngine, dropCount, engineStatus, hostComputer, isWeb } from './state.js';
import { busy, button } from './dom.js';
import { group, settingRow } from './controls.js';
import { registerPane } from './panes.js';
import { restartButton } from './settings-rows.js';

// The app reaches the engine on its local API port, the one after the engine's own port.
export function portWords(apiPort) {
  const api = Number(apiPort);
  if (!Number.isInteger(api) || api < 1 || api > 65535) return 'port …';
  return `port ${api - 1} · local API ${api}`;
}

function advancedPane(state, ui) {
  const ready = state.engine.state === 'ready';
  const web = isWeb(state);
  const version = state.engine.version || '';
  const engineLine = !ready ? engineCardTitle(state)
    : web ? `Kestrove engine ${version} on ${hostComputer(state)?.name || state.hosting.computer_name || 'your computer'}`
      : `Kestrove engine ${version} · ${portWords(state.engine.port)}`;
  const rows = [settingRow({ icon: 'desktop', title: 'Engine', sub: engineLine, id: 'advanced-engine' })];
  if (!web) {
    const pages = button('Troubleshooting', { size: 's', attrs: { dataset: { key: 'host-open' } } });
    pages.disabled = !ready;
    pages.addEventListener('click', () => busy(pages, () => invoke('host_open'), (message) => notify(message, 'danger')));
    rows.push(settingRow({ icon: 'external', title: 'Engine pages', id: 'advanced-pages', control: pages }));
  }
  const line = dropCount(state) > 0 ? '' : ui.engineRestart.size > 0 ? 'Applies saved settings' : 'Nobody connected';
  rows.push(settingRow({
    icon: 'restarting', title: 'Restart engine', sub: line, id: 'advanced-restart',
    control: restartButton('Restart', { key: 'restart-engine', disabled: !ready }),
  }));
  return [group('Kestrove engine', rows), ...advancedExtras.map((extra) => extra(state, ui))];
}

// Groups other modules add to the Advanced pane (Mac hosting's permissions).
export const advancedExtras = [];

function engineCardTitle(state) {
  return describeEngine(state.engine, isWindows, isWeb(state), engineStatus(state, store.ui) === 'restarting', state.mac_host).title;
}

registerPane('advanced', advancedPane);
