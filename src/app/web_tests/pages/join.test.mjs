// The join field and its confirmation over the simulated bridge, with the calls recorded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';
import { toastShown } from '../harness/page_probes.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

async function shell(query = '') {
  const page = await web.open(`/index.html?latency=0&static=1${query}`);
  await page.waitFor("document.getElementById('identity-name').textContent === 'Wren'");
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  return page;
}

async function submit(page, text) {
  await page.eval(`(() => { const f = document.getElementById('join-input'); f.value = ${JSON.stringify(text)};
    document.getElementById('join-form').requestSubmit(); })()`);
}

const errorText = "document.getElementById('join-error').hidden ? '' : document.getElementById('join-error').textContent";

test('the field opens, refuses what it cannot join, and never sends my own ID', async () => {
  const page = await shell();
  assert.equal(await page.eval("document.getElementById('join-input').hidden"), true);
  await page.click('#join-open');
  assert.equal(await page.eval('document.activeElement.id'), 'join-input');
  const cases = [
    ['   ', 'Paste a share link, or type a friend’s #ID.'],
    ['hello there', 'That doesn’t look like a Kestrove link or an #ID.'],
    ['#482193', 'That’s your own ID. Pick one of your computers above instead.'],
    ['999999', 'That ID is not a friend of yours.'],
  ];
  for (const [text, message] of cases) {
    await submit(page, text);
    await page.waitFor(`${errorText} === ${JSON.stringify(message)}`);
  }
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'join_id').map(([, a]) => a.id)"), ['999999']);
  assert.equal(await page.eval("document.getElementById('join-input').getAttribute('aria-invalid')"), 'true');
  await page.key('a');
  assert.equal(await page.eval(errorText), '', 'typing clears the error');
  await submit(page, '#731004');
  await page.waitFor("document.getElementById('join-input').value === ''");
  // Escape on an empty field closes it and focuses Join.
  await page.eval("document.getElementById('join-input').focus()");
  await page.key('Escape');
  assert.deepEqual(await page.eval("[document.getElementById('join-input').hidden, document.activeElement.id]"), [true, 'join-open']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a changed identity asks for trust, focuses Cancel and replaces it on go', async () => {
  const page = await shell();
  await page.eval("window.tallowfen.focusJoin()");
  await submit(page, 'https://den.example/j/abc?pin=changed');
  await page.waitFor("document.getElementById('confirm').open");
  const shown = await page.eval(`[document.getElementById('confirm-title').textContent, document.getElementById('confirm-go').textContent,
    document.activeElement.id, document.getElementById('fingerprint').open, document.getElementById('confirm-trust').dataset.tone]`);
  assert.deepEqual(shown, ['Connect to den.example?', 'Trust new identity', 'confirm-cancel', true, 'danger']);
  await page.click('#confirm-go');
  await page.waitFor("!document.getElementById('confirm').open");
  const confirmed = await page.eval("window.calls.find(([c]) => c === 'join_confirm')[1]");
  assert.deepEqual(confirmed, { id: 'plan-1', replaceIdentity: true });
  await page.waitFor(toastShown('Connecting to den.example'));
  assert.equal(await page.eval("document.getElementById('join-input').value"), '');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('a pending link opens the confirmation; Cancel forgets the plan', async () => {
  const page = await web.open(`/index.html?latency=0&static=1&link=${encodeURIComponent('https://attic.example/j/x?pin=known')}`);
  await page.waitFor("document.getElementById('confirm').open");
  assert.deepEqual(await page.eval(`[document.getElementById('confirm-trust').textContent, document.getElementById('confirm-go').textContent,
    document.activeElement.id]`), ['This address has a verified certificate. Only continue if you trust the person who sent the link.', 'Connect', 'confirm-go']);
  await page.eval(`(() => { const b = window.__TALLOWFEN_IPC__; window.calls = []; const real = b.invoke.bind(b);
    b.invoke = (c, a) => { window.calls.push([c, a]); return real(c, a); }; })()`);
  await page.key('Escape');
  await page.waitFor("!document.getElementById('confirm').open");
  assert.deepEqual(await page.eval("window.calls.filter(([c]) => c === 'join_cancel').map(([, a]) => a)"), [{ id: 'plan-1' }]);
  assert.equal(await page.eval('document.activeElement.id'), 'join-input');
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
