// The design system's token rule over every style sheet of the web interface: outside the
// token blocks, spacing, sizes, radii, type, depth, colours and stacking come from tokens.
// Literals that stay allowed: 0, 1px and 2px hairlines, 1em, percentages and fractions,
// auto and keywords, viewport units. A line that must differ says why in a comment
// starting "token-exempt:".
//
//   node token_lint.mjs <web folder>     lists every breach, exits 1 when there is one

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const RULED = new RegExp('^(?:' + [
  'padding(?:-[a-z-]+)?', 'margin(?:-[a-z-]+)?', 'gap', 'row-gap', 'column-gap',
  'inset(?:-[a-z-]+)?', 'top', 'right', 'bottom', 'left', 'translate', 'transform',
  '(?:min-|max-)?(?:width|height|block-size|inline-size)', 'flex-basis',
  'border(?:-[a-z]+)*-radius', 'font-size', 'font', 'line-height', 'box-shadow', 'z-index',
  'color', 'background(?:-color)?', 'border(?:-[a-z]+)?(?:-color)?', 'outline(?:-color)?',
  'fill', 'stroke', 'caret-color', 'accent-color', 'text-decoration-color', 'column-rule-color',
].join('|') + ')$');

// Colour literals: hex, colour functions, and the named colours a hand is likely to type.
const COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|\b(?:white|black|red|green|blue|gray|grey|yellow|orange|purple|pink|silver)\b/i;
const LENGTH = /(?<![\w.-])(-?\d*\.?\d+)(px|rem|em|pt|pc|cm|mm|in|ch|ex|q|ms|s|deg|turn)?(?![\w%(.-])/gi;
const UNITLESS_RULED = /^(?:z-index|line-height|font)$/;

function allowedLength(number, unit, property) {
  const value = Math.abs(Number(number));
  if (value === 0) return true;
  if (!unit) {
    // a bare number: fractions and factors are fine, a stacking level or a line height is not
    if (property === 'font' && Number.isInteger(value) && value % 100 === 0 && value <= 900) return true; // a weight
    return !UNITLESS_RULED.test(property) || value <= 1;
  }
  const u = unit.toLowerCase();
  if (u === 'px') return value === 1 || value === 2;
  if (u === 'em') return value === 1;
  return ['ms', 's', 'deg', 'turn'].includes(u); // times and angles are motion's, not sizes
}

function stripFunctions(value) {
  // var() names and url() targets carry no literal of their own
  return value.replace(/var\(\s*--[\w-]+/g, 'var(').replace(/url\([^)]*\)/g, 'url()');
}

export function lint(text) {
  const breaches = [];
  const lines = text.split('\n');
  const exempt = new Set();
  lines.forEach((line, i) => {
    if (/token-exempt:/.test(line)) exempt.add(i + 1);
  });
  // blank out comments, keeping offsets and lines
  const source = text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '));
  const lineOf = (offset) => source.slice(0, offset).split('\n').length;
  const selectors = []; // the stack of open blocks' preludes
  let start = 0;
  for (let i = 0; i < source.length; i++) {
    const ch = source[i];
    if (ch === '{') {
      selectors.push(source.slice(start, i).trim());
      start = i + 1;
    } else if (ch === '}' || ch === ';') {
      const declaration = source.slice(start, i);
      start = i + 1;
      const inner = selectors[selectors.length - 1] ?? '';
      if (ch === '}') selectors.pop();
      const colon = declaration.indexOf(':');
      if (colon < 0) continue;
      const property = declaration.slice(0, colon).trim().toLowerCase();
      const value = declaration.slice(colon + 1).trim();
      if (!property || /[{}]/.test(property)) continue;
      const tokenBlock = selectors.concat(inner).some((s) => /^(?::root|html|\[data-theme)|\[data-theme=/.test(s)) &&
        !/[.#]/.test(inner.replace(/\[data-theme="?\w+"?\]/g, ''));
      const keyframes = selectors.some((s) => /^@keyframes/.test(s));
      const custom = property.startsWith('--');
      if (tokenBlock && (custom || /^(?::root|html|\[data-theme)/.test(inner))) continue;
      if (!custom && !RULED.test(property)) continue;
      const at = lineOf(i - declaration.length + declaration.search(/\S|$/));
      const endLine = lineOf(i);
      let isExempt = false;
      for (let l = at; l <= endLine; l++) if (exempt.has(l)) isExempt = true;
      if (isExempt) continue;
      const checked = stripFunctions(value);
      const problems = [];
      if (COLOUR.test(checked)) problems.push('a colour literal');
      if (property !== 'transform' || /translate/.test(checked)) {
        const scope = property === 'transform'
          ? (checked.match(/translate[XYZ3d]*\([^)]*\)/g) || []).join(' ')
          : checked;
        for (const [, number, unit] of scope.matchAll(LENGTH)) {
          if (!allowedLength(number, unit, property)) problems.push(`the literal ${number}${unit || ''}`);
        }
      }
      if (problems.length) {
        breaches.push({ line: at, text: `${property}: ${value.replace(/\s+/g, ' ')}`, problems, keyframes });
      }
    }
  }
  return breaches;
}

function sheets(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...sheets(path));
    else if (name.endsWith('.css')) found.push(path);
  }
  return found.sort();
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const folders = process.argv.slice(2);
  if (!folders.length) {
    console.error('usage: token_lint.mjs <folder>...');
    process.exit(2);
  }
  let count = 0;
  let files = 0;
  for (const folder of folders) {
    for (const path of sheets(folder)) {
      files++;
      for (const b of lint(readFileSync(path, 'utf8'))) {
        count++;
        console.log(`${relative(process.cwd(), path)}:${b.line}: ${b.text} (${b.problems.join(', ')})`);
      }
    }
  }
  if (!files) {
    console.error('token_lint: no style sheets found');
    process.exit(2);
  }
  console.log(count ? `${count} declarations break the token rule` : `${files} style sheets keep the token rule`);
  process.exit(count ? 1 : 0);
}
