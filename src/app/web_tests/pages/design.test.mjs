// The design system in the page: the tokens of both themes, the glyphs' sizes and variants,
// and motion with and without reduced motion or tf-static.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWeb } from '../harness/harness.mjs';

let web;
before(async () => { web = await startWeb({ fixtures: new URL('../fixtures/', import.meta.url) }); });
after(async () => { await web?.close(); });

async function open(options) {
  const page = await web.open('/__test/controls.html', options);
  await page.waitFor('document.documentElement.dataset.ready');
  return page;
}

const tokens = (page, names) => page.eval(`(() => {
  const style = getComputedStyle(document.documentElement);
  return Object.fromEntries(${JSON.stringify(names)}.map((n) => [n, style.getPropertyValue(n).trim()]));
})()`);

// token: [dark, light]
const COLOURS = {
  '--bg': ['#17181c', '#f7f8fa'],
  '--bg-rail': ['#111216', '#eceef2'],
  '--surface-1': ['#202126', '#ffffff'],
  '--surface-2': ['#2b2d33', '#eef0f3'],
  '--surface-3': ['#393c44', '#e0e3e8'],
  '--fg': ['#f2f3f5', '#24262b'],
  '--fg-muted': ['#b0b3bc', '#555c67'],
  '--fg-faint': ['#a1a6b0', '#59616c'],
  '--accent': ['#b7b5ff', '#5548a5'],
  '--accent-hover': ['#ceccff', '#44368c'],
  '--on-accent': ['#0c0c14', '#ffffff'],
  '--ember': ['#ffb070', '#b83b08'],
  '--live': ['#e8847c', '#9e4c4e'],
  '--ok': ['#58cd78', '#008236'],
  '--ok-text': ['#7cdd93', '#006b2d'],
  '--danger': ['#fca5a5', '#b91c1c'],
  '--danger-fill': ['#dc2626', '#b91c1c'],
  '--warn': ['#d5b981', '#7d5b20'],
  '--warn-text': ['#d5b981', '#6b4d18'],
  '--icon-off': ['#969ba5', '#666e7a'],
  '--hairline': ['rgb(255 255 255 / 7%)', 'rgb(36 38 43 / 8%)'],
  '--scrim': ['rgb(4 4 10 / 60%)', 'rgb(18 20 26 / 35%)'],
  '--shimmer': ['rgb(255 255 255 / 5%)', 'rgb(255 255 255 / 80%)'],
};
const STEADY = [
  '--space-1', '--space-4', '--inset', '--row-indent', '--icon', '--control-h', '--row-h', '--content-w',
  '--sheet-w-xl', '--radius-s', '--radius-sheet', '--text-base', '--text-input', '--z-popover', '--z-welcome',
  '--ease-out', '--spring-glide', '--dur-spring-glide', '--dur-fast', '--stagger', '--press', '--ink-light',
  '--win-close', '--tf-night', '--tf-ember', '--tf-loop-ambient',
];

test('every colour token takes its light value in the light theme; sizes, spacing and motion stay', async () => {
  const page = await open();
  const names = Object.keys(COLOURS);
  const dark = await tokens(page, [...names, ...STEADY]);
  await page.eval("document.documentElement.dataset.theme = 'light'");
  const light = await tokens(page, [...names, ...STEADY]);
  for (const name of names) {
    assert.equal(dark[name], COLOURS[name][0], `${name} dark`);
    assert.equal(light[name], COLOURS[name][1], `${name} light`);
  }
  for (const name of STEADY) {
    assert.notEqual(dark[name], '', name);
    assert.equal(light[name], dark[name], name);
  }
  assert.deepEqual(
    [dark['--space-1'], dark['--inset'], dark['--control-h'], dark['--row-h'], dark['--radius-sheet'], dark['--z-popover']],
    ['4px', '16px', '40px', '56px', '20px', '30']);
  // derived tokens resolve against the theme's own inks
  const surfaceSheet = await page.eval(`(() => { const p = document.createElement('p');
    p.className = 'probe'; stage.append(p); p.style.setProperty('color', 'var(--surface-sheet)');
    const c = getComputedStyle(p).color; p.remove(); return c; })()`);
  assert.match(surfaceSheet, /^color\(srgb 0\.98|^rgb\(251, 252, 253\)$/);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('glyphs draw the file of their size, filled unless they are asked for the outline', async () => {
  const page = await open();
  // the symbol's drawing inlined into icon hosts, so the groups' computed styles can be read
  const shown = await page.eval(`(() => {
    const symbol = document.getElementById('i-settings');
    const host = (extra) => {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('class', extra ? 'icon ' + extra : 'icon');
      svg.innerHTML = symbol.innerHTML;
      stage.append(svg);
      const visible = [...svg.querySelectorAll(':scope > g')].filter((g) => getComputedStyle(g).display !== 'none')
        .map((g) => g.getAttribute('class'));
      const size = visible[0] ? svg.querySelector('.' + visible[0]) : null;
      const opacity = (cls) => size?.querySelector(':scope > .' + cls) ? getComputedStyle(size.querySelector(':scope > .' + cls)).opacity : null;
      return { width: svg.getBoundingClientRect().width, visible, fill: opacity('g-fill'), line: opacity('g-line') };
    };
    return { base: host(), small: host('icon--s'), large: host('icon--l'), outline: host('icon--outline') };
  })()`);
  assert.deepEqual(shown.base, { width: 20, visible: ['g-o20'], fill: '1', line: '0' });
  assert.deepEqual(shown.small, { width: 16, visible: ['g-o16'], fill: '1', line: '0' });
  assert.deepEqual(shown.large, { width: 24, visible: ['g-o24'], fill: '1', line: '0' });
  assert.deepEqual(shown.outline, { width: 20, visible: ['g-o20'], fill: '0', line: '1' });
  // choosing fades outline into fill: --glyph-fill is a registered number that transitions
  const fading = await page.eval(`(async () => {
    const svg = stage.querySelector('svg.icon--outline');
    svg.classList.remove('icon--outline');
    const value = parseFloat(getComputedStyle(svg).getPropertyValue('--glyph-fill'));
    return { value, running: svg.getAnimations().length };
  })()`);
  assert.ok(fading.value < 1 && fading.running === 1, JSON.stringify(fading));
  await page.close();
});

const PICK = `(() => {
  const seg = kit.controls.segmented([['a', 'One'], ['b', 'Two'], ['c', 'Three']], 'a', null, { label: 'Pick', id: 'seg' });
  stage.append(seg);
  getComputedStyle(seg.querySelector('.seg__thumb')).translate; // the style a transition starts from
  return new Promise((resolve) => requestAnimationFrame(() => {
    seg.setValue('c');
    requestAnimationFrame(() => {
      const thumb = seg.querySelector('.seg__thumb');
      const running = thumb.getAnimations().map((a) => a.transitionProperty || (a.effect.getKeyframes()[1]?.scale ?? 'anim'));
      resolve(running.sort());
    });
  }));
})()`;

test('a picked segment glides with a stretch; reduced motion and tf-static land at once', async () => {
  const moving = await open();
  const running = await moving.eval(PICK);
  assert.ok(running.includes('translate'), JSON.stringify(running));
  // two steps: reach 0.08 + 0.05 x 2, pinch 1 - reach / 4
  assert.ok(running.includes('1.18 0.955'), `a stretch of two steps: ${JSON.stringify(running)}`);
  assert.equal(await moving.eval('kit.motion.reduced()'), false);
  await moving.close();

  const still = await open({ reducedMotion: true });
  assert.equal(await still.eval('kit.motion.reduced()'), true);
  assert.deepEqual(await still.eval(PICK), []);
  await still.close();

  const captured = await open();
  await captured.eval("document.documentElement.classList.add('tf-static')");
  assert.equal(await captured.eval('kit.motion.reduced()'), true);
  assert.deepEqual(await captured.eval(PICK), []);
  await captured.close();
});

test('numbers roll their changed digits; other words swap with a fade; the text is always the new one', async () => {
  const page = await open();
  const result = await page.eval(`(async () => {
    const node = document.createElement('span');
    node.textContent = '12 ms';
    stage.append(node);
    kit.motion.roll(node, '9 ms');
    const wheels = [...node.querySelectorAll('.roll__wheel')].map((w) => w.dataset.dir + ':' + w.textContent);
    const during = node.textContent;
    await Promise.all(node.getAnimations({ subtree: true }).map((a) => a.finished));
    await new Promise((r) => setTimeout(r, 0));
    const rolled = { wheels, during, after: node.textContent, plain: node.children.length === 0 };

    const words = document.createElement('span');
    words.textContent = 'Reading stats…';
    stage.append(words);
    kit.motion.roll(words, '60 fps');
    return { rolled, swap: { text: words.textContent, wheels: words.querySelectorAll('.roll__wheel').length,
      fades: words.getAnimations().length } };
  })()`);
  assert.deepEqual(result.rolled, { wheels: ['down:9'], during: '9 ms', after: '9 ms', plain: true });
  assert.deepEqual(result.swap, { text: '60 fps', wheels: 0, fades: 1 });

  const still = await open({ reducedMotion: true });
  const quiet = await still.eval(`(() => {
    const node = document.createElement('span');
    node.textContent = '12 ms';
    stage.append(node);
    kit.motion.roll(node, '13 ms');
    return { text: node.textContent, moving: node.getAnimations({ subtree: true }).length };
  })()`);
  assert.deepEqual(quiet, { text: '13 ms', moving: 0 });
  await still.close();
  await page.close();
});

test('the shell draws the brand from the served files: masks of the mono drawings and the brand face', async () => {
  const page = await open();
  const brand = await page.eval(`(async () => {
    const mark = kit.dom.h('span', { class: 'brand-mark' });
    const word = kit.dom.h('span', { class: 'brand-wordmark' });
    stage.append(mark, word);
    const fonts = await document.fonts.load('700 16px "Kestrove Display"');
    const box = (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; };
    return { mark: box(mark), word: box(word), mask: getComputedStyle(mark).maskImage,
      faces: fonts.length };
  })()`);
  assert.deepEqual(brand.mark, [40, 40]);
  assert.deepEqual(brand.word, [170, 48]);
  assert.match(brand.mask, /\/brand\/kestrove-mark-mono\.svg/);
  assert.equal(brand.faces, 1);
  const svg = await fetch(`${web.origin}/brand/kestrove-mark-mono.svg`);
  assert.match(svg.headers.get('content-type'), /^image\/svg\+xml/);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('flip slides the children that stayed from their old places; afterExit waits for a running exit', async () => {
  const page = await open();
  const result = await page.eval(`(async () => {
    const list = kit.dom.h('div', { class: 'card' }, ['a', 'b', 'c'].map((k) => kit.dom.h('div', { class: 'row', 'data-key': k, text: k })));
    stage.append(list);
    kit.motion.flip(list, () => list.firstElementChild.remove());
    const slides = [...list.children].map((c) => c.getAnimations().map((a) => [a.effect.composite, a.effect.getKeyframes()[0].translate]));
    const order = [];
    const node = kit.dom.h('p', { text: 'leaving' });
    stage.append(node);
    const exit = node.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 120 });
    kit.motion.afterExit(node, () => order.push('done'));
    order.push('asked');
    await exit.finished;
    await new Promise((r) => setTimeout(r, 0));
    const idle = [];
    kit.motion.afterExit(list, () => idle.push('at once'));
    return { slides, order, idle };
  })()`);
  assert.equal(result.slides.length, 2);
  for (const [[composite, from]] of result.slides) {
    assert.equal(composite, 'add');
    assert.match(from, /^0px \d+(\.\d+)?px$/); // each comes from one row further down
  }
  assert.deepEqual(result.order, ['asked', 'done']);
  assert.deepEqual(result.idle, ['at once']);
  await page.close();
});
