// Headless Firefox ESR for the tests' page drivers, over its own WebDriver BiDi (no driver
// package): a fresh profile whose user.js turns the protocol on, the endpoint read from the
// browser's standard error, one session, and an end that closes the browser, waits for it and
// removes its profile before the driver exits.

import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { endBrowser } from '../browser_client/browser_end.mjs';
import { Bidi } from './bidi.mjs';

const common_prefs = {
  'remote.active-protocols': 1,
  // A page's getUserMedia is answered without a prompt nobody would see.
  'media.navigator.permission.disabled': true,
  // Nothing of the browser's own reaches out from the test's namespace.
  'app.update.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'media.autoplay.default': 0,
};

// prefs: the driver's own, over the common ones; size: [width, height] of the window; env: the
// browser's environment, or a function of the profile's folder giving it.
export function start_firefox(prefix, { prefs = {}, size = [1280, 800], env } = {}) {
  const profile = mkdtempSync(join(tmpdir(), prefix));
  const lines = Object.entries({ ...common_prefs, ...prefs })
    .map(([key, value]) => `user_pref(${JSON.stringify(key)}, ${JSON.stringify(value)});`);
  writeFileSync(join(profile, 'user.js'), lines.join('\n') + '\n');
  const browser = spawn(process.env.TF_FIREFOX || '/usr/bin/firefox-esr', [
    '--headless', '--no-remote', '--remote-debugging-port', '0', '--profile', profile,
    `--window-size=${size[0]},${size[1]}`, 'about:blank',
  ], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: (typeof env === 'function' ? env(profile) : env) || { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' },
  });
  let errors = '';
  let listening = null;
  const heard = new Promise((resolve) => { listening = resolve; });
  browser.stderr.on('data', (d) => {
    errors = (errors + d).slice(-20000);
    const m = /WebDriver BiDi listening on (ws:\/\/[^\s]+)/.exec(errors);
    if (m) listening(m[1]);
  });
  let bidi;
  return {
    browser,
    profile,
    errors: () => errors,
    // The session and the browser's first top-level context.
    async connect() {
      const address = await Promise.race([
        heard, sleep(60000).then(() => { throw new Error('Firefox named no BiDi endpoint:\n' + errors); }),
      ]);
      bidi = await Bidi.connect(address.replace(/\/$/, '') + '/session');
      await bidi.send('session.new', { capabilities: { alwaysMatch: { acceptInsecureCerts: true } } });
      const { contexts } = await bidi.send('browsingContext.getTree', {});
      return { bidi, context: contexts[0].context };
    },
    finish(code) {
      return endBrowser(browser, profile, code, { connection: bidi, closeCommand: 'browser.close', closeWait: 3000, terminate: false });
    },
  };
}
