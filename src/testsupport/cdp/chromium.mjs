// Headless Chromium for the tests' page drivers: a profile of its own, the DevTools endpoint on
// loopback, one CDP connection, and an end that closes the browser, waits for it and removes
// its profile before the driver exits.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { endBrowser } from '../browser_client/browser_end.mjs';
import { Cdp } from './cdp.mjs';

const common_flags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-extensions', '--disable-default-apps', '--mute-audio',
];

// flags: the driver's own, between the common ones and the DevTools and profile ones; env: the
// browser's environment, or a function of the profile's folder giving it (the driver's when
// absent); last: arguments after the profile.
export function start_chromium(prefix, flags, { env, last = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), prefix));
  const browser = spawn(process.env.TF_CHROMIUM || '/usr/bin/chromium', [
    ...common_flags, ...flags,
    '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, ...last, 'about:blank',
  ], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: (typeof env === 'function' ? env(profile) : env) || process.env,
  });
  let errors = '';
  browser.stderr.on('data', (d) => { errors = (errors + d).slice(-20000); });
  let cdp;
  return {
    browser,
    profile,
    // The tail of what the browser wrote, for a failure's report.
    errors: () => errors,
    async connect() {
      // The browser may have made the file without having written it yet: wait for a port
      // and a path in it.
      const port_file = join(profile, 'DevToolsActivePort');
      let port = '', path = '';
      for (let i = 0; i < 400; ++i) {
        if (existsSync(port_file)) {
          [port = '', path = ''] = readFileSync(port_file, 'utf8').split('\n');
          if (/^[0-9]+$/.test(port) && path.startsWith('/')) break;
        }
        await sleep(50);
      }
      cdp = await Cdp.connect(`ws://127.0.0.1:${port}${path}`);
      return cdp;
    },
    // Asked to close, the browser ends its helpers and lets go of the profile first.
    finish(code) {
      return endBrowser(browser, profile, code, { connection: cdp, closeCommand: 'Browser.close', closeWait: 2000, terminate: true });
    },
  };
}
