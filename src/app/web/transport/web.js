// The browser transport on the cloud's /app pages. It answers no command yet: the cloud
// session, engine reads and the snapshot it composes arrive with the web app.

export const name = 'web';

function appPath(pathname) {
  return pathname === '/app' || pathname.startsWith('/app/');
}

export function available() {
  if (typeof window === 'undefined') return false;
  return !window.__TALLOWFEN_IPC__ && appPath(window.location.pathname);
}

const handlers = [];

export function invoke(command) {
  return Promise.reject(`Unknown command ${command}`);
}

export function onUpdate(handler) {
  handlers.push(handler);
}
