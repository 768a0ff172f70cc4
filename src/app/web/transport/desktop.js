// The desktop app's transport: commands through the invoke bridge the app's web-view shell
// injects into every window. The app pushes snapshots through the page hooks, not here.

export const name = 'desktop';

const NOT_CONNECTED = 'Kestrove isn’t connected to the app.';

function bridge() {
  return typeof window === 'undefined' ? undefined : window.__TALLOWFEN_IPC__;
}

export function available() {
  return Boolean(bridge());
}

export function invoke(command, args, options) {
  const ipc = bridge();
  if (!ipc) return Promise.reject(NOT_CONNECTED);
  // Exactly two arguments without options: the bridge tells a body call by its third.
  return options ? ipc.invoke(command, args, options) : ipc.invoke(command, args);
}

export function onUpdate() {}
