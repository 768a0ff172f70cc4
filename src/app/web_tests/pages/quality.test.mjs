// The stream quality editor in the page: the draft survives snapshot re-renders, Apply and
// Cancel, a custom frame rate, Bandwidth's slider, Priority's visibility, the web's smaller
// set of rows, and a late answer after a retarget that changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb(); });
after(async () => { await web?.close(); });

const OPTIONS = { codecs: ['h264', 'hevc'], screen: { width: 1920, height: 1080, refresh_hz: 60 } };

// One editor mounted in the page; `mount` is what a view's render does with each snapshot.
async function editor() {
  const page = await web.open('/index.html?latency=0&static=1');
  await page.waitFor("document.getElementById('identity-name').textContent !== 'Not signed in'");
  await page.eval("window.__TALLOWFEN_IPC__.invoke('notification_dismiss', { id: 'n-fr-1' })");
  await page.waitFor("!document.querySelector('#toasts .toast')");
  await page.eval(`(async () => {
    window.Q = await import('/shell/quality.js');
    window.draft = Q.createQualityDraft();
    window.applied = [];
    const host = document.createElement('div');
    host.id = 'qhost';
    host.className = 'card';
    document.querySelector('#view-computers').prepend(host);
    window.mount = (quality, target, extra = {}) => host.replaceChildren(...Q.qualityRows({
      quality, options: ${JSON.stringify(OPTIONS)}, place: 'settings', draft, target, ...extra,
      onChange: (whole) => { applied.push(whole); return new Promise((ok, no) => { window.answer = { ok, no }; }); },
    }));
  })()`);
  return page;
}

async function pick(page, menu, label) {
  await page.click(`#${menu}`);
  await page.waitFor(`[...document.querySelectorAll('[role="option"]')].some((o) => o.querySelector('.select__label')?.textContent === ${JSON.stringify(label)})`);
  await page.eval(`[...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.select__label').textContent === ${JSON.stringify(label)}).click()`);
}

const shown = `({
  resolution: document.querySelector('#sq-resolution-menu .select__value').textContent,
  rate: document.querySelector('#sq-rate-menu .select__value').textContent,
  bandwidth: document.querySelector('#sq-bandwidth-button').textContent,
  goal: !document.getElementById('sq-goal').hidden,
  strip: document.getElementById('sq-actions').hidden ? null : document.getElementById('sq-status').textContent,
  apply: [document.getElementById('sq-apply').textContent, document.getElementById('sq-apply').disabled],
})`;

test('edits survive snapshots; Cancel puts them back; Apply hands over the whole choice', async () => {
  const page = await editor();
  await page.eval("mount({ resolution: 1080 }, 'me')");
  assert.deepEqual(await page.eval(shown), { resolution: '1080p', rate: 'Auto', bandwidth: 'Auto · 14 Mbps', goal: true, strip: null, apply: ['Apply', true] });
  await pick(page, 'sq-resolution-menu', '1440p');
  await pick(page, 'sq-rate-menu', '60');
  assert.deepEqual(await page.eval(shown), { resolution: '1440p', rate: '60', bandwidth: 'Auto · 25 Mbps', goal: false, strip: 'Unsaved changes', apply: ['Apply', false] });
  await page.eval("mount({ resolution: 1080 }, 'me')");
  assert.equal(await page.eval(`${shown}.resolution`), '1440p', 'a snapshot keeps the draft');
  await page.click('#sq-cancel');
  assert.deepEqual(await page.eval(shown), { resolution: '1080p', rate: 'Auto', bandwidth: 'Auto · 14 Mbps', goal: true, strip: null, apply: ['Apply', true] });
  assert.deepEqual(await page.eval('applied'), []);

  await pick(page, 'sq-resolution-menu', '720p');
  await page.click('#sq-apply');
  assert.deepEqual(await page.eval(`[${shown}.strip, document.getElementById('sq-resolution-menu').disabled]`), ['Applying changes', true]);
  assert.deepEqual(await page.eval('applied'), [{ resolution: '720', rate: 'auto', goal: 'balanced', bitrate_kbps: 0, codec: 'auto', colour: 'auto', hdr: 'auto' }]);
  await page.eval('answer.ok(null)');
  await page.waitFor(`${shown}.strip === null`);
  await page.eval("mount({ resolution: 720 }, 'me')");
  assert.equal(await page.eval(`${shown}.resolution`), '720p');
  // A failure keeps the edits and offers Retry.
  await pick(page, 'sq-resolution-menu', '4K');
  await page.click('#sq-apply');
  await page.eval("answer.no('Kestrove Player is busy.')");
  await page.waitFor(`${shown}.strip === 'Kestrove Player is busy.'`);
  assert.deepEqual(await page.eval(`[${shown}.resolution, ${shown}.apply]`), ['4K', ['Retry', false]]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('an answer that arrives after the view moved to another computer changes nothing', async () => {
  const page = await editor();
  await page.eval("mount({ resolution: 1080 }, 'attic')");
  await pick(page, 'sq-resolution-menu', '1440p');
  await page.click('#sq-apply');
  await page.eval("mount({ resolution: 720 }, 'desk')");
  await page.eval('answer.no("too late")');
  await new Promise((done) => setTimeout(done, 50));
  assert.deepEqual(await page.eval(`[${shown}.resolution, ${shown}.strip, draft.committed.resolution, draft.error]`), ['720p', null, '720', null]);
  await page.close();
});

test('a custom frame rate, the bandwidth slider and a stored codec no longer offered', async () => {
  const page = await editor();
  await page.eval("mount({ codec: 'av1' }, 'me')");
  await pick(page, 'sq-rate-menu', 'Custom…');
  assert.deepEqual(await page.eval("[document.activeElement.id, document.querySelector('.fps-field').hidden]"), ['sq-fps', false]);
  await page.type('0');
  await page.click('#sq-apply');
  assert.deepEqual(await page.eval("[document.getElementById('sq-fps-error').textContent, document.activeElement.id, document.getElementById('sq-fps').getAttribute('aria-invalid')]"),
    ['Enter a whole number from 1 to 65534.', 'sq-fps', 'true']);
  await page.eval("document.getElementById('sq-fps').select()");
  await page.type('90');
  assert.deepEqual(await page.eval(`[${shown}.rate, document.getElementById('sq-fps-error').hidden]`), ['90 fps', true]);
  await page.click('#sq-bandwidth-button');
  await page.eval("document.getElementById('sq-bandwidth-slider').focus()");
  await page.key('End');
  await page.waitFor(`${shown}.bandwidth === '150 Mbps'`);
  await page.click('#sq-advanced');
  assert.deepEqual(await page.eval("[document.querySelector('#sq-codec-menu .select__value').textContent, document.querySelector('#sq-advanced .quality__summary').textContent]"), ['AV1', 'AV1']);
  await page.click('#sq-apply');
  assert.deepEqual(await page.eval('[applied[0].rate, applied[0].bitrate_kbps, applied[0].codec]'), ['90', 150000, 'av1']);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('the web edits fewer rows: no Colour or HDR, a view of Fit or Fill', async () => {
  const page = await editor();
  await page.eval("mount({}, 'me', { web: true, view: 'auto' })");
  await page.click('#sq-advanced');
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#qhost .quality__advanced .row__title')].map((n) => n.textContent)"), ['Codec', 'View']);
  assert.equal(await page.eval("document.querySelector('#sq-view-menu .select__value').textContent"), 'Fit');
  await page.eval("mount({}, 'me2', { view: 'fill' })");
  assert.deepEqual(await page.eval("[...document.querySelectorAll('#qhost .quality__advanced .row__title')].map((n) => n.textContent)"), ['Codec', 'Colour', 'HDR', 'View']);
  assert.equal(await page.eval("document.querySelector('#sq-advanced .quality__summary').textContent"), 'Fill');
  await page.close();
});
