// The DOM helpers in the page: the element builder, progress words, glyphs, avatars,
// buttons, rows and sections, disclosures, entrances and the keyboard focus mark.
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
});
afterEach(async () => {
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test('h skips empty attributes and children, sets properties, data and listeners', async () => {
  const built = await page.eval(`(() => {
    const { h } = kit.dom;
    const el = h('button', { class: 'btn', id: 'b', title: null, 'aria-label': undefined, hidden: false,
      disabled: true, dataset: { key: 'k1', gone: null, flag: true }, 'aria-pressed': true,
      on: { click: () => log.push('clicked') } },
      'Go', null, false, undefined, [' now', [h('em', { text: '!' })]], 3);
    const box = h('input', { type: 'checkbox', checked: true });
    return { html: el.outerHTML, disabled: el.disabled, checked: box.checked,
      hidden: h('p', { hidden: true }).hidden, progress: h('p', null, 'Saving changes…').innerHTML };
  })()`);
  assert.equal(built.html,
    '<button class="btn" id="b" disabled="" data-key="k1" data-flag="" aria-pressed="">Go now<em>!</em>3</button>');
  assert.equal(built.disabled, true);
  assert.equal(built.checked, true);
  assert.equal(built.hidden, true);
  assert.match(built.progress, /^<span class="working"><span class="spinner" aria-hidden="true"><\/span><span class="working__words">Saving changes<\/span><\/span>$/);
});

test('setText: progress words become a spinner; a label that opens more keeps its ellipsis', async () => {
  const cases = [
    ['Saving…', 'working:Saving'],
    ['Reading stats…', 'working:Reading stats'],
    ['Checking the engine…', 'working:Checking the engine'],
    ['Choose…', 'text:Choose…'],
    ['Saving', 'text:Saving'],
    ['Saved', 'text:Saved'],
    ['', 'text:'],
  ];
  const shown = await page.eval(`${JSON.stringify(cases.map(([w]) => w))}.map((words) => {
    const p = document.createElement('p');
    kit.dom.setText(p, words);
    const w = p.querySelector('.working');
    return w ? 'working:' + w.textContent : 'text:' + p.textContent;
  })`);
  assert.deepEqual(shown, cases.map(([, expected]) => expected));
});

test('icon, avatar and button build what the styles expect', async () => {
  const parts = await page.eval(`(() => {
    const { icon, avatar, button, hue } = kit.dom;
    const i = icon('check', 'icon--s');
    const a = avatar('  Mirabel Quint ', { size: 'l', online: true });
    const b = button('Remove', { kind: 'danger filled', size: 's', iconName: 'trash', id: 'rm' });
    const q = button('Close', { kind: 'icon' });
    stage.append(a, b, q);
    return {
      icon: i.outerHTML, svgNs: i.namespaceURI,
      avatar: [a.className, a.dataset.hue, a.firstChild.textContent, a.querySelector('.avatar__dot').dataset.online,
        String(hue('Mirabel Quint'))],
      empty: [avatar('   ').textContent, avatar('Ada', { online: null }).querySelector('.avatar__dot')],
      button: [b.type, b.className, b.querySelector('use').getAttribute('href'), b.textContent],
      iconButton: [q.getAttribute('aria-label'), q.textContent, q.getBoundingClientRect().width >= 40],
      hit: (() => { const r = q.getBoundingClientRect(), x = r.left + r.width / 2, m = r.top + r.height / 2;
        return [m - 21.5, m + 21.5].every((y) => q.contains(document.elementFromPoint(x, y))); })(),
    };
  })()`);
  assert.equal(parts.icon,
    '<svg class="icon icon--s" aria-hidden="true" focusable="false"><use href="#i-check"></use></svg>');
  assert.equal(parts.svgNs, 'http://www.w3.org/2000/svg');
  assert.deepEqual(parts.avatar, ['avatar avatar--l', parts.avatar[4], 'M', 'true', parts.avatar[4]]);
  assert.deepEqual(parts.empty, ['?', null]);
  assert.deepEqual(parts.button, ['button', 'btn btn--danger btn--filled btn--s', '#i-trash', 'Remove']);
  assert.deepEqual(parts.iconButton, ['Close', '', true]);
  assert.equal(parts.hit, true, 'a button is hit over 44 px');
});

test('rows, sections, disclosures and skeletons', async () => {
  const parts = await page.eval(`(() => {
    const { controls, dom } = kit;
    const panel = dom.h('div', { text: 'More settings' });
    const row = controls.actionRow({ icon: 'sliders', title: 'Advanced', chevron: 'down' });
    const section = controls.group('Audio', [
      controls.settingRow({ icon: 'speaker', tone: 'accent', title: 'Output', sub: 'Speakers', id: 'out',
        control: dom.toggle(true, { labelledBy: 'out-title' }) }),
      controls.disclosure({ row, panel, onToggle: (open) => log.push(open) }),
      controls.skeletonRow(),
    ], { hint: 'Saved', help: 'Sound sent to the people watching', aside: '2' });
    stage.append(section);
    return {
      title: section.querySelector('.group__title > span').textContent,
      labelled: section.getAttribute('aria-labelledby') === section.querySelector('.group__title').id,
      help: [section.querySelector('.group__help').tabIndex, section.querySelector('.group__help').title],
      hint: section.querySelector('.group__hint').getAttribute('role'),
      switchName: section.querySelector('[role=switch]').getAttribute('aria-labelledby'),
      tile: section.querySelector('.tile').className,
      rowHeight: section.querySelector('#out').getBoundingClientRect().height,
      expanded: row.getAttribute('aria-expanded'), controls: row.getAttribute('aria-controls') === panel.id,
      panelHidden: panel.hidden, skeleton: section.querySelector('.row--skeleton').getAttribute('aria-hidden'),
    };
  })()`);
  assert.deepEqual({ ...parts, rowHeight: parts.rowHeight >= 56 }, {
    title: 'Audio', labelled: true, help: [0, 'Sound sent to the people watching'], hint: 'status',
    switchName: 'out-title', tile: 'tile tile--accent', rowHeight: true, expanded: 'false', controls: true,
    panelHidden: true, skeleton: 'true',
  });
  await page.eval("document.querySelector('.row--action').focus()");
  await page.key('Enter');
  assert.deepEqual(await page.eval("[document.querySelector('.row--action').getAttribute('aria-expanded'), document.querySelector('.disclosure__panel').hidden, log]"),
    ['true', false, [true]]);
});

test('an entrance plays once per item and never on a re-render; entering items get their stagger', async () => {
  const passes = await page.eval(`(() => {
    const { dom } = kit;
    const render = (keys) => {
      const nodes = keys.map((k) => dom.enter('list', k, dom.h('div', { class: 'card', 'data-key': k, text: k })));
      dom.settle('list');
      dom.fill(stage, nodes);
      return [...stage.children].map((n) => n.dataset.key + (n.classList.contains('enter') ? '+' + n.style.getPropertyValue('--i') : ''));
    };
    return [render(['a', 'b']), render(['a', 'b']), render(['a', 'c', 'b', 'd'])];
  })()`);
  assert.deepEqual(passes, [['a+0', 'b+1'], ['a', 'b'], ['a', 'c+0', 'b', 'd+1']]);
});

test('focus rings: a Tab press marks keyboard use, a pointer press clears it', async () => {
  await page.eval("stage.append(kit.dom.button('One', { id: 'one' }), kit.dom.button('Two', { id: 'two' }))");
  const marked = () => page.eval("document.documentElement.hasAttribute('data-keynav')");
  assert.equal(await marked(), false);
  await page.key('Tab');
  assert.equal(await marked(), true);
  await page.click('#two');
  assert.equal(await marked(), false);
});
