// The end of a browser a driver started: asked to close over its protocol, it ends its helpers
// and lets go of the profile first; one that does not is stopped with SIGTERM, then SIGKILL,
// and the profile is removed only once it is gone. Then the driver exits with `code`.

import { rmSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// connection: the protocol client (none when it never connected), sent `closeCommand` and
// given `closeWait` ms to answer; terminate: whether SIGTERM follows the close at once
// (otherwise only when the browser is still running 5 s after it).
export async function endBrowser(browser, profile, code, { connection, closeCommand, closeWait, terminate }) {
  const exited = browser.exitCode !== null ? Promise.resolve()
                                            : new Promise((resolve) => browser.once('exit', resolve));
  if (connection) {
    await Promise.race([connection.send(closeCommand).catch(() => {}), sleep(closeWait)]);
    connection.close();
  }
  const running = () => browser.exitCode === null && browser.signalCode === null;
  if (!terminate) await Promise.race([exited, sleep(5000)]);
  if (terminate || running()) {
    browser.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
  }
  if (running()) {
    browser.kill('SIGKILL');
    await Promise.race([exited, sleep(2000)]);
  }
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch {
    // A left-over temporary profile fails no test.
  }
  process.exit(code);
}
