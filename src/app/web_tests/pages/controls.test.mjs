// The controls kit under real key and pointer events, on the fixture page that holds the
// page's sheet dialog and announcer region, under the app's own policy.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWeb } from '../harness/harness.mjs';

let web;
let page;
before(async () => { web = await startWeb({ fixtures: new URL('../fixtures/', import.meta.url) }); });
after(async () => { await web?.close(); });
beforeEach(async () => {
  page = await web.open('/__test/controls.html');
  await page.waitFor('document.documentElement.dataset.ready');
});
afterEach(async () => {
  // no control may set an inline style attribute (the policy would report it) or throw
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

// Builds something on the stage from a function body that sees kit, log and stage.
const mount = (body) => page.eval(`(() => { const { dom, controls, motion } = kit; ${body} })()`);
const log = () => page.eval('log');
const focused = () => page.eval('document.activeElement?.id || document.activeElement?.textContent.trim()');

test('segmented: arrows skip disabled options and wrap, Home and End, setValue does not fire', async () => {
  await mount(`stage.append(controls.segmented(
    [['a', 'Alpha'], ['b', 'Beta', { disabled: true }], ['c', 'Gamma'], ['d', 'Delta']], 'a',
    (v) => log.push(v), { label: 'Mode', id: 'seg' }));`);
  const state = () => page.eval(`({ value: seg.dataset.value, index: seg.style.getPropertyValue('--seg-index'),
    count: seg.style.getPropertyValue('--seg-count'),
    stops: [...seg.querySelectorAll('[role=radio]')].map((b) => b.tabIndex) })`);
  assert.deepEqual(await state(), { value: 'a', index: '0', count: '4', stops: [0, -1, -1, -1] });
  await page.click('#seg [data-value="a"]');
  await page.key('ArrowRight');
  assert.equal((await state()).value, 'c');
  await page.key('ArrowRight');
  await page.key('ArrowRight'); // wraps past the end to the first
  assert.deepEqual(await state(), { value: 'a', index: '0', count: '4', stops: [0, -1, -1, -1] });
  await page.key('ArrowLeft');
  await page.key('Home');
  await page.key('End');
  assert.deepEqual(await log(), ['c', 'd', 'a', 'd', 'a', 'd']);
  await page.eval("seg.setValue('c')");
  assert.equal((await state()).value, 'c');
  await page.eval("seg.setValue('nothing')");
  assert.equal(await page.eval("seg.querySelectorAll('[aria-checked=true]').length"), 0);
  assert.equal((await log()).length, 6);
  // the hit area reaches 44 px even where the drawn option is smaller
  assert.equal(await page.eval(`(() => {
    const b = seg.querySelector('[data-value=d]'), r = b.getBoundingClientRect(), x = r.left + r.width / 2;
    const mid = r.top + r.height / 2;
    return [mid - 21.5, mid + 21.5].every((y) => b.contains(document.elementFromPoint(x, y)));
  })()`), true);
});

test('select: keys open, move, commit and cancel; typeahead cycles; disabled options are skipped', async () => {
  await mount(`stage.append(controls.select([
    { value: 'apple', label: 'Apple' }, { value: 'banana', label: 'Banana', disabled: true },
    { value: 'blue', label: 'Blueberry' }, { value: 'bread', label: 'Breadfruit', sub: 'Tropical' },
    { value: 'cherry', label: 'Cherry' }], 'apple', (v) => log.push(v), { label: 'Fruit', id: 'sel' }));`);
  const open = () => page.eval("sel.getAttribute('aria-expanded') === 'true'");
  const active = () => page.eval(`document.getElementById(sel.getAttribute('aria-activedescendant') || 'x')
    ?.querySelector('.select__label').textContent ?? null`);
  await page.eval('sel.focus()');
  await page.key('ArrowDown');
  assert.equal(await open(), true);
  assert.equal(await active(), 'Apple');
  await page.key('ArrowDown'); // Banana is disabled
  assert.equal(await active(), 'Blueberry');
  await page.key('Escape'); // keeps the old value
  assert.equal(await open(), false);
  assert.equal(await page.eval('sel.textContent'), 'Apple');
  assert.equal(await focused(), 'sel');
  await page.key('b'); // opens on the first label starting with b
  assert.equal(await active(), 'Blueberry');
  await page.key('b'); // the same key again cycles
  assert.equal(await active(), 'Breadfruit');
  await page.key('b');
  assert.equal(await active(), 'Blueberry');
  await page.key('End');
  assert.equal(await active(), 'Cherry');
  await page.key('ArrowDown'); // wraps
  assert.equal(await active(), 'Apple');
  await page.key('ArrowUp');
  await page.key('Enter');
  assert.equal(await open(), false);
  await page.waitFor("!document.querySelector('.select__list')");
  assert.deepEqual(await log(), ['cherry']);
  assert.equal(await page.eval('sel.textContent'), 'Cherry');
  assert.equal(await focused(), 'sel');
  // a pointer press outside closes without a pick
  await page.click('#sel');
  assert.equal(await open(), true);
  await page.click({ x: 5, y: 700 });
  assert.equal(await open(), false);
  // a pointer pick
  await page.click('#sel');
  await page.click('.select__list [role=option]:nth-of-type(4)');
  assert.deepEqual(await log(), ['cherry', 'bread']);
  await page.eval("sel.setValue('apple')");
  assert.equal(await page.eval('sel.textContent'), 'Apple');
  assert.equal((await log()).length, 2);
});

test('select: with one enabled option every movement lands on it', async () => {
  await mount(`stage.append(controls.select([
    { value: 'a', label: 'Amber', disabled: true }, { value: 'b', label: 'Basil' },
    { value: 'c', label: 'Cedar', disabled: true }], null, (v) => log.push(v), { label: 'Only', id: 'sel' }));`);
  assert.equal(await page.eval('sel.textContent'), 'Choose…');
  await page.eval('sel.focus()');
  for (const key of ['Home', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'a', 'c']) {
    await page.key(key);
    assert.equal(await page.eval(`document.getElementById(sel.getAttribute('aria-activedescendant'))
      .querySelector('.select__label').textContent`), 'Basil', key);
  }
  await page.key('Space');
  assert.deepEqual(await log(), ['b']);
});

test('select: inside a sheet the list is a popover in the sheet, kept 8 px inside it, and closes with it', async () => {
  await mount(`const s = controls.select(
    Array.from({ length: 30 }, (_, i) => ({ value: String(i), label: 'Option ' + i })), '0',
    (v) => log.push(v), { label: 'Many', id: 'sel', align: 'left' });
  window.many = s;
  const opener = dom.button('Open', { id: 'opener' });
  stage.append(opener);
  opener.addEventListener('click', () => controls.openSheet({ title: 'Pick', body: dom.h('div', { class: 'row' }, s) }));`);
  await page.click('#opener');
  await page.waitFor('sheet.open');
  await page.click('#sel');
  const geometry = await page.eval(`(async () => {
    const list = document.querySelector('.select__list');
    await Promise.all(list.getAnimations({ subtree: true }).map((a) => a.finished));
    const l = list.getBoundingClientRect(), d = sheet.getBoundingClientRect(), t = sel.getBoundingClientRect();
    return { inSheet: sheet.contains(list), popover: list.matches(':popover-open'),
      left: l.left - d.left, right: d.right - l.right, top: l.top - d.top, bottom: d.bottom - l.bottom,
      width: l.width, triggerWidth: t.width, height: l.height };
  })()`);
  assert.equal(geometry.inSheet, true);
  assert.equal(geometry.popover, true);
  for (const side of ['left', 'right', 'top', 'bottom']) assert.ok(geometry[side] >= 7.5, `${side} ${geometry[side]}`);
  assert.ok(geometry.width >= geometry.triggerWidth - 0.5 && geometry.width >= 180, JSON.stringify(geometry));
  assert.ok(geometry.height <= 320.5);
  // Escape closes the list, not the sheet under it
  await page.key('Escape');
  await page.waitFor("!document.querySelector('.select__list')");
  assert.equal(await page.eval('sheet.open'), true);
  assert.equal(await focused(), 'sel');
  await page.click('#sel');
  await page.eval('sheet.close()');
  await page.waitFor("!document.querySelector('.select__list')");
  assert.equal(await page.eval("many.getAttribute('aria-expanded')"), 'false');
});

test('stepper: five quick presses make one write of the final value once it rests', async () => {
  await mount(`window.presses = []; stage.append(controls.stepper({ value: 7, min: 0, max: 12, step: 1,
    format: (v) => v + ' fps', onChange: (v) => log.push([v, performance.now() - presses.at(-1)]), label: 'Rate' }));
    document.addEventListener('click', () => presses.push(performance.now()), true);`);
  // five presses sent back to back, so the browser takes them as fast as it can
  const at = await page.center('.stepper [aria-label="More"]');
  await page.mouse('mouseMoved', at.x, at.y);
  await Promise.all(Array.from({ length: 5 }, () => [
    page.mouse('mousePressed', at.x, at.y), page.mouse('mouseReleased', at.x, at.y)]).flat());
  assert.equal(await page.eval("document.querySelector('[role=spinbutton]').getAttribute('aria-valuenow')"), '12');
  assert.equal(await page.eval("document.querySelector('[aria-label=More]').disabled"), true);
  await page.waitFor('log.length >= 1', { timeout: 5000 });
  await sleep(600);
  const writes = await log();
  // one write per rest: on a machine so busy that presses lie 450 ms apart, each rest writes
  const gaps = await page.eval('presses.slice(1).map((t, i) => t - presses[i])');
  assert.equal(gaps.length, 4);
  assert.equal(writes.length, 1 + gaps.filter((g) => g >= 450).length, JSON.stringify({ gaps, writes }));
  assert.equal(writes.at(-1)[0], 12);
  assert.ok(writes.at(-1)[1] >= 440 && writes.at(-1)[1] < 5000, `wrote ${writes.at(-1)[1]} ms after the last press`);
  await page.waitFor("document.querySelector('[role=spinbutton]').textContent === '12 fps'");
  // keys on the spin button
  await page.eval("document.querySelector('[role=spinbutton]').focus()");
  for (const [key, value] of [['PageDown', '7'], ['ArrowUp', '8'], ['Home', '0'], ['End', '12'], ['ArrowLeft', '11']]) {
    await page.key(key);
    assert.equal(await page.eval("document.querySelector('[role=spinbutton]').getAttribute('aria-valuenow')"), value, key);
  }
  const before = writes.length;
  await page.waitFor('log.length > ' + before + ' && log.at(-1)[0] === 11', { timeout: 5000 });
});

test('slider: stops, Home and End, a value between stops, one write after it rests', async () => {
  await mount(`stage.append(controls.slider({ stops: [10, 20, 40, 80], value: 30, id: 'sl',
    format: (v) => v + ' Mbps', onChange: (v) => log.push(v), label: 'Bitrate' }));`);
  const state = () => page.eval(`({ index: sl.value, words: document.querySelector('.slider__value').textContent,
    fill: Math.round(parseFloat(document.querySelector('.slider').style.getPropertyValue('--slider-fill'))) + '%' })`);
  // 30 lies halfway between 20 and 40: the lower stop, its own words
  assert.deepEqual(await state(), { index: '1', words: '30 Mbps', fill: '33%' });
  await page.eval('sl.focus()');
  await page.key('ArrowRight');
  assert.deepEqual(await state(), { index: '2', words: '40 Mbps', fill: '67%' });
  // sent back to back; a busy machine may still let one of them rest and write
  await Promise.all([page.keyDown('End'), page.keyUp('End'), page.keyDown('Home'), page.keyUp('Home')]);
  assert.deepEqual(await state(), { index: '0', words: '10 Mbps', fill: '0%' });
  await page.waitFor('log.at(-1) === 10', { timeout: 5000 });
  await sleep(500);
  const rested = await log();
  assert.equal(rested.at(-1), 10);
  assert.ok(rested.length <= 3 && rested.every((v) => [40, 80, 10].includes(v)), JSON.stringify(rested));
  // dragging: the label follows
  const box = await page.eval("(() => { const r = sl.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2, w: r.width }; })()");
  await page.drag({ x: box.x + 2, y: box.y }, { x: box.x + box.w - 2, y: box.y });
  assert.equal((await state()).words, '80 Mbps');
  await page.waitFor('log.at(-1) === 80', { timeout: 5000 });
});

test('tabs: automatic activation, arrows wrap, Home and End, setValue without firing', async () => {
  await mount(`stage.append(controls.tabs([['one', 'One'], ['two', 'Two'], ['three', 'Three']], 'one',
    (v) => log.push(v), { label: 'Parts', id: 'tb', panelId: 'panel' }), dom.h('div', { id: 'panel' }));`);
  await page.eval("document.querySelector('#tb [role=tab]').focus()");
  await page.key('ArrowLeft');
  await page.key('ArrowRight');
  await page.key('End');
  await page.key('Home');
  assert.deepEqual(await log(), ['three', 'one', 'three', 'one']);
  assert.equal(await page.eval("tb.style.getPropertyValue('--tab-index')"), '0');
  await page.eval("tb.setValue('two')");
  assert.equal(await page.eval('tb.selectedId()'), 'tb-tab-1');
  assert.equal(await page.eval("tb.style.getPropertyValue('--tab-count')"), '3');
  assert.equal((await log()).length, 4);
  // every tab is hit over the full touch height
  assert.equal(await page.eval(`(() => {
    const b = document.getElementById('tb-tab-2'), r = b.getBoundingClientRect(), x = r.left + r.width / 2;
    const mid = r.top + r.height / 2;
    return [mid - 21.5, mid + 21.5].every((y) => b.contains(document.elementFromPoint(x, y)));
  })()`), true);
});

test('switch: flips at once, is busy while writing, flips back when the write fails', async () => {
  await mount(`window.answer = null;
  const sw = dom.toggle(false, { label: 'Share', id: 'sw', onChange: (next) => {
    log.push(next);
    return new Promise((resolve, reject) => { window.answer = { resolve, reject }; });
  } });
  stage.append(sw);`);
  await page.click('#sw');
  assert.deepEqual(await page.eval("[sw.getAttribute('aria-checked'), sw.getAttribute('aria-busy')]"), ['true', 'true']);
  await page.click('#sw'); // busy: nothing happens
  assert.deepEqual(await log(), [true]);
  await page.eval("answer.reject(new Error('refused'))");
  await page.waitFor("!sw.hasAttribute('aria-busy')");
  assert.equal(await page.eval("sw.getAttribute('aria-checked')"), 'false');
  await page.click('#sw');
  await page.eval('answer.resolve()');
  await page.waitFor("!sw.hasAttribute('aria-busy')");
  assert.equal(await page.eval("sw.getAttribute('aria-checked')"), 'true');
  await page.eval('sw.disabled = true');
  await page.click('#sw');
  assert.deepEqual(await log(), [true, true]);
});

test('busy: refuses a second run, clears its marks, reports a failure', async () => {
  await mount(`const b = dom.button('Save', { id: 'save', kind: 'primary' }); stage.append(b);
    window.release = null;
    window.first = dom.busy(b, () => new Promise((r) => { window.release = r; }), (m) => log.push(m));`);
  assert.deepEqual(await page.eval("[save.getAttribute('aria-busy'), save.disabled]"), ['true', true]);
  assert.equal(await page.eval("dom_ran = false, kit.dom.busy(save, () => { dom_ran = true; })"), false);
  assert.equal(await page.eval('dom_ran'), false);
  await page.eval('release()');
  assert.equal(await page.eval('first'), true);
  assert.deepEqual(await page.eval("[save.hasAttribute('aria-busy'), save.disabled]"), [false, false]);
  assert.equal(await page.eval("kit.dom.busy(save, async () => { throw new Error('Disk full'); }, (m) => log.push(m))"), false);
  assert.deepEqual(await log(), ['Disk full']);
  assert.deepEqual(await page.eval("[save.hasAttribute('aria-busy'), save.disabled]"), [false, false]);
});

test('fill keeps focus on the same control and lets a running transition continue', async () => {
  await mount(`window.render = (checked) => dom.fill(stage,
    dom.h('input', { 'aria-label': 'Name' }),
    dom.toggle(checked, { label: 'Visible', id: 'vis' }),
    dom.button('Go', { attrs: { 'data-key': 'go' } }));
  render(false);`);
  await page.eval("document.querySelector('[data-key=go]').focus()");
  await page.eval('render(false)');
  assert.equal(await page.eval("document.activeElement.dataset.key"), 'go');
  await page.eval("document.querySelector('input[aria-label=Name]').focus()");
  await page.eval('render(false)');
  assert.equal(await page.eval("document.activeElement.getAttribute('aria-label')"), 'Name');
  // the knob is mid-travel when the row is rendered again with the new state
  // flip the switch, let its knob start moving, then read, render and read again in one
  // task: the animation clock stands still in between
  await page.eval('vis.focus()');
  const state = await page.eval(`(async () => {
    vis.click();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const knob = () => document.querySelector('#vis .switch__knob');
    const before = getComputedStyle(knob()).translate;
    render(true);
    return { before, running: knob().getAnimations().length, after: getComputedStyle(knob()).translate };
  })()`);
  assert.ok(state.running >= 1, 'the new knob carries on moving');
  assert.notEqual(state.after, 'none'); // on its way, neither at the start nor at the end
  assert.equal(state.after, state.before, 'from where the old knob was');
  assert.equal(await focused(), 'vis');
});

test('holdDuringActivation holds a root through a press and reconciles after the click', async () => {
  await mount(`const b = dom.button('Press', { id: 'press' });
  stage.append(b);
  window.hold = dom.holdDuringActivation(stage, () => log.push('release:' + hold.held));
  b.addEventListener('click', () => log.push('click:' + hold.held));`);
  const at = await page.pointerDown('#press');
  assert.equal(await page.eval('hold.held'), true);
  await page.pointerUp(at);
  await page.waitFor('log.length === 2');
  assert.deepEqual(await log(), ['click:true', 'release:false']);
  // the keyboard: Space down holds, up releases after the click
  await page.eval('press.focus()');
  await page.keyDown('Space');
  assert.equal(await page.eval('hold.held'), true);
  await page.keyUp('Space');
  await page.waitFor('log.length === 4');
  assert.deepEqual((await log()).slice(2), ['click:true', 'release:false']);
  // Escape lets go at once; a busy button is not reconciled while its action runs, and is once
  // that ends
  await page.pointerDown('#press');
  await page.eval("press.setAttribute('aria-busy', 'true')");
  await page.key('Escape');
  assert.equal(await page.eval('hold.held'), false);
  await sleep(50);
  assert.deepEqual((await log()).slice(4), []);
  await page.eval("press.removeAttribute('aria-busy')");
  await page.mouse('mouseReleased', at.x, at.y);
  await sleep(50);
  assert.deepEqual((await log()).slice(4), ['release:false', 'click:false']);
});

test('announce says the same words twice', async () => {
  await page.eval(`window.heard = [];
    new MutationObserver(() => { const t = announcer.textContent; if (t) heard.push(t); })
      .observe(announcer, { childList: true, characterData: true, subtree: true });`);
  await page.eval("kit.dom.announce('Copied')");
  await page.waitFor('heard.length === 1');
  await page.eval("kit.dom.announce('Copied')");
  await page.waitFor('heard.length === 2');
  assert.deepEqual(await page.eval('heard'), ['Copied', 'Copied']);
  assert.equal(await page.eval("announcer.getAttribute('aria-live')"), 'polite');
});
