// Picks the page's transport once, for its lifetime: the first that is available in the order
// desktop, web, and the desktop one when none is.

import * as desktop from './desktop.js';
import * as web from './web.js';

export const TRANSPORTS = [desktop, web];

export function selectTransport(transports = TRANSPORTS) {
  return transports.find((transport) => transport.available()) || desktop;
}

export const transport = selectTransport();
