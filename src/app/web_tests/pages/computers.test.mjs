// The Computers view over the simulated bridge: the host card, connect buttons, fixes of an
// engine that is not ready, the friends empty card and F5 / Ctrl+R reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function shell(query = '', ready = "document.getElementById('identity-name').textContent !== 'Not signed in'") {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor(ready);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  return page;
}

const calls = (name) => `window.calls.filter(([c]) => c === '${name}').map(([, a]) => a ?? null)`;

test('host card and computers of the default world', async () => {
  const page = await shell();
  await page.waitFor("document.querySelector('#host-status')");
  const shown = await page.eval(`({
    name: document.querySelector('.host__name').textContent,
    status: document.getElementById('host-status').textContent,
    hosting: document.getElementById('hosting-toggle').getAttribute('aria-checked'),
    share: [document.getElementById('share-button').textContent, document.getElementById('share-button').disabled],
    link: document.getElementById('copy-link-button').title,
    mine: [...document.querySelectorAll('#mine-grid .computer')].map((c) => [c.querySelector('.row__title').textContent,
      c.querySelector('.computer__line').textContent, c.querySelector('button')?.textContent ?? null]),
    friends: [...document.querySelectorAll('#friends-grid .computer')].map((c) => [c.querySelector('.computer__line').textContent,
      c.querySelector('button').title]),
    counts: [document.getElementById('mine-count').textContent, document.getElementById('friends-hosting-count').textContent],
  })`);
  assert.deepEqual(shown, {
    name: 'Wren’s desk', status: 'Ready', hosting: 'true', share: ['Share…', false],
    link: 'View link · view only · ends in 1 hour',
    mine: [['Attic box', 'Online', 'Connect'], ['Travel laptop', 'Offline', null]],
    friends: [['Ostin · Moss Harbour', 'Ostin accepts first']],
    counts: ['2', '1'],
  });
  await page.click('#mine-grid [data-key="connect:c-attic"]');
  await page.waitFor(`${calls('computer_connect')}.length === 1`);
  await page.waitFor(`document.querySelector('#mine-grid [data-key="connect:c-attic"]').textContent === 'Connecting'`);
  assert.equal(await page.eval(`document.querySelector('#friends-grid button').disabled`), false, 'other computers stay usable');
  // The friend request's toast sits over the card's corner until closed.
  await page.click('#toasts .toast__close');
  await page.waitFor("!document.querySelector('#toasts .toast:not(.toast--leaving)')");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.click('#hosting-toggle');
  await page.waitFor(`${calls('hosting_set')}.length === 1`);
  assert.deepEqual(await page.eval(calls('hosting_set')), [{ enabled: false }]);
  await page.waitFor("document.getElementById('host-status').textContent === 'Ready · Hosting off'");
  assert.equal(await page.eval("document.getElementById('copy-link-button').title"), 'Turn on Hosting first');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('an engine that is not ready offers only its fixes', async () => {
  const page = await shell('&scene=offline');
  await page.waitFor("document.getElementById('host-status').textContent.startsWith('Offline')");
  const shown = await page.eval(`({ share: document.getElementById('share-button'), keys: [...document.querySelectorAll('.host__actions [data-key]')].map((n) => n.dataset.key),
    cloud: document.getElementById('cloud-line')?.textContent ?? null })`);
  assert.deepEqual(shown, { share: null, keys: ['engine-action:retry'], cloud: 'Kestrove Cloud offlineTry again' });
  await page.click('[data-key="engine-action:retry"]');
  await page.waitFor(`${calls('host_retry')}.length === 1`);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('F5 and Ctrl+R reload on Computers only', async () => {
  const page = await shell();
  await page.key('F5');
  await page.key('Control+r');
  await page.waitFor(`${calls('computers_reload')}.length === 2`);
  await page.eval("window.tallowfen.selectTab('help')");
  // Another tab leaves the keys to the browser: the event is not taken.
  assert.equal(await page.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', cancelable: true }))"), true);
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(await page.eval(`${calls('computers_reload')}.length`), 2);
  await page.close();
});

test('no friends: the add form refuses my own ID and sends the rest', async () => {
  const page = await shell('&scene=welcome', "!document.getElementById('welcome').hidden");
  await page.eval(`(() => { const f = document.getElementById('welcome-name'); f.value = 'Ada'; document.getElementById('welcome-go').click(); })()`);
  await page.waitFor("document.getElementById('welcome').hidden");
  await page.waitFor("document.getElementById('empty-add-input')");
  const own = await page.eval("document.getElementById('identity-id-text').textContent");
  const submit = (text) => page.eval(`(() => { const f = document.getElementById('empty-add-input'); f.value = ${JSON.stringify(text)};
    f.form.requestSubmit(); return document.getElementById('empty-add-status').textContent; })()`);
  assert.equal(await submit(''), 'Name or #ID');
  assert.equal(await submit(own), 'That’s your ID');
  assert.deepEqual(await page.eval(calls('friend_request_send')), []);
  await submit('Juno');
  await page.waitFor(`${calls('friend_request_send')}.length === 1`);
  await page.close();
});
