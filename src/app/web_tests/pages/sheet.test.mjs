// The one shared sheet: sizes, focus in and back out, Escape and the close button, emptying
// after the exit, a sheet replaced while open, and waiting for a close.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
let page;
before(async () => { web = await startWeb({ fixtures: new URL('../fixtures/', import.meta.url) }); });
after(async () => { await web?.close(); });
beforeEach(async () => {
  page = await web.open('/__test/controls.html');
  await page.waitFor('document.documentElement.dataset.ready');
  await page.eval(`(() => {
    const { dom, controls } = kit;
    window.opener = dom.button('Open', { id: 'opener' });
    stage.append(opener);
    window.openWith = (options) => controls.openSheet({ opener, onClose: () => log.push('closed'), ...options });
  })()`);
});
afterEach(async () => {
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

const active = () => page.eval(`(() => { const a = document.activeElement;
  return a === sheet ? 'sheet' : a?.id || a?.getAttribute('aria-label') || a?.localName; })()`);

test('focus goes to the given control, else the first field, else the sheet itself', async () => {
  const cases = [
    ["{ title: 'One', body: kit.dom.h('input', { id: 'name' }), focus: null }", 'name'],
    ["{ title: 'Two', body: [kit.dom.button('Later', { id: 'later' }), kit.dom.h('input', { id: 'field' })] }", 'field'],
    ["{ title: 'Three', body: kit.dom.button('Go', { id: 'go' }) }", 'sheet'],
    ["{ title: 'Four', body: [kit.dom.h('input', { id: 'a' }), kit.dom.button('Go', { id: 'go' })], focus: '#go' }", 'go'],
  ];
  for (const [options, expected] of cases) {
    await page.eval(`openWith(${options})`);
    assert.equal(await page.eval('sheet.open && sheet.matches(":modal")'), true);
    assert.equal(await active(), expected, options);
    await page.eval('kit.controls.closeSheet()');
    await page.waitFor('!sheet.open');
  }
});

test('Escape and the round close button close it; focus returns to the opener; it empties after its exit', async () => {
  await page.click('#opener');
  await page.eval("openWith({ title: 'Details', body: kit.dom.h('p', { text: 'Words' }), size: 'l' })");
  assert.equal(await page.eval('sheet.dataset.size'), 'l');
  assert.equal(await page.eval("document.querySelector('.sheet__foot').hidden"), true);
  assert.equal(await page.eval('kit.controls.sheetOpen()'), true);
  await page.key('Escape');
  // The dialog's close event, which hands focus back and calls onClose, comes a task after it
  // shuts.
  await page.waitFor('!sheet.open && log.length === 1');
  assert.equal(await page.eval('kit.controls.sheetOpen()'), false);
  assert.equal(await active(), 'opener');
  assert.deepEqual(await page.eval('log'), ['closed']);
  await page.waitFor("document.querySelector('.sheet__body').childElementCount === 0");

  await page.eval(`openWith({ title: 'Again', body: kit.dom.h('p', { text: 'More' }),
    foot: kit.dom.button('Done', { kind: 'primary' }) })`);
  assert.equal(await page.eval("document.querySelector('.sheet__foot').hidden"), false);
  await page.click('.sheet__close');
  await page.waitFor('!sheet.open && log.length === 2');
  assert.deepEqual(await page.eval('log'), ['closed', 'closed']);
  await page.waitFor("document.querySelector('.sheet__foot').childElementCount === 0");
});

test('focus returns to the replacement of an opener a re-render swapped', async () => {
  await page.eval("openWith({ title: 'Swap', body: kit.dom.h('p', { text: 'x' }) })");
  await page.eval("opener.replaceWith(kit.dom.button('Open', { id: 'opener' }))");
  await page.key('Escape');
  await page.waitFor('!sheet.open && log.length === 1');
  assert.equal(await active(), 'opener');
  assert.equal(await page.eval("document.activeElement === opener"), false);
});

test('a sheet opened over an open one replaces it without closing', async () => {
  await page.eval(`window.closes = 0; sheet.addEventListener('close', () => closes++);
    openWith({ title: 'First', body: kit.dom.h('p', { text: 'first' }) })`);
  await page.eval(`kit.controls.openSheet({ title: 'Second', body: kit.dom.h('p', { text: 'second' }),
    onClose: () => log.push('second closed') })`);
  assert.equal(await page.eval('sheet.open'), true);
  assert.equal(await page.eval('closes'), 0);
  assert.equal(await page.eval("document.querySelector('.sheet__title').textContent"), 'Second');
  assert.deepEqual(await page.eval('log'), ['closed']); // the first one's end
  await page.key('Escape');
  await page.waitFor('!sheet.open && log.length === 2');
  assert.deepEqual(await page.eval('log'), ['closed', 'second closed']);
  await page.waitFor("document.querySelector('.sheet__body').childElementCount === 0");
  assert.equal(await active(), 'opener');
});

test('whenSheetClosed runs at once without a sheet, else one task after the close', async () => {
  await page.eval("kit.controls.whenSheetClosed(() => log.push('now'))");
  assert.deepEqual(await page.eval('log'), ['now']);
  await page.eval("openWith({ title: 'Busy', body: kit.dom.h('p', { text: 'x' }) })");
  await page.eval(`kit.controls.whenSheetClosed(() => log.push('after:' + sheet.open))`);
  await page.waitFor('log.length === 3');
  assert.deepEqual(await page.eval('log'), ['now', 'closed', 'after:false']);
});

test('the sheet lands at once under reduced motion', async () => {
  const reduced = await web.open('/__test/controls.html', { reducedMotion: true });
  await reduced.waitFor('document.documentElement.dataset.ready');
  await reduced.eval("kit.controls.openSheet({ title: 'Still', body: kit.dom.h('p', { text: 'x' }) })");
  await reduced.eval('kit.controls.closeSheet()');
  // closed and emptied without waiting for an exit
  assert.equal(await reduced.eval('sheet.open'), false);
  await reduced.waitFor("document.querySelector('.sheet__body').childElementCount === 0", { timeout: 300 });
  assert.deepEqual(await reduced.problems(), []);
  await reduced.close();
});
