// The page's one entry: picks its role from the address and loads only that role's modules.

const SQUAD_ID = /^[a-zA-Z0-9_-]+$/;
const SQUAD_PATH = /^\/app\/squad\/([a-zA-Z0-9_-]+)\/?$/;

// `bridge` is the app's invoke bridge or the simulated one (marked `mock`), or nothing.
export function pageRole({ pathname = '/', search = '' } = {}, bridge = null) {
  const params = new URLSearchParams(search);
  const fromPath = SQUAD_PATH.exec(pathname);
  const squad = fromPath ? fromPath[1] : params.get('squad');
  if (squad && SQUAD_ID.test(squad)) return { role: 'squad', id: squad };
  if (params.has('indicator') && bridge && bridge.mock) return { role: 'preview' };
  if (params.has('indicator') && bridge) return { role: 'indicator' };
  return { role: 'shell' };
}

async function start() {
  const choice = pageRole(window.location, window.__TALLOWFEN_IPC__);
  document.documentElement.dataset.role = choice.role;
  if (choice.role === 'squad') (await import('./squad-entry.js')).startSquad(choice.id);
  else if (choice.role === 'preview') (await import('./indicator-preview.js')).startPreview();
  else if (choice.role === 'indicator') (await import('./indicator-page.js')).startIndicator();
  else await import('./app.js');
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
