// The one interface every view talks to its host through. Views never import a transport.

import { transport } from '../transport/index.js';

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;

export function invoke(command, args, options) {
  return transport.invoke(command, args, options);
}

export function onUpdate(handler) {
  return transport.onUpdate(handler);
}

export const isWindows = userAgent.includes('Windows');

export function toolsKeys(agent) {
  return agent.includes('Macintosh') ? ['⌃', '⌥', '⇧', 'T'] : ['Ctrl', 'Alt', 'Shift', 'T'];
}

export const TOOLS_KEYS = toolsKeys(userAgent);

// The app's own refusal of a command it lacks or this window may not call: the sign to fall
// back to an older way.
export function isUnknownCommand(error) {
  const text = error && typeof error === 'object' && 'message' in error ? error.message : error;
  return /not found|unknown command|not allowed|command .* not/i.test(String(text ?? ''));
}
