// The Settings panes: their order and names, the ones that need the engine, and each pane's
// builder, which the pane's own module registers.


export const PANES = ['host', 'network', 'devices', 'client', 'account', 'access', 'advanced'];
export const PANE_LABELS = {
  host: 'Host', network: 'Network', devices: 'Farrowick', client: 'Client', account: 'Account', access: 'Access', advanced: 'Advanced',
};
export const ENGINE_PANES = new Set(['host', 'network', 'devices']);

// Pane builders: pane → (state, ui) → nodes.
const builders = new Map();

export function registerPane(pane, build) {
  builders.set(pane, build);
}

export function paneBuilder(pane) {
  return builders.get(pane);
}
