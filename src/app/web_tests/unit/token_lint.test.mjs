// The token rule's lint against small sheets: what it must catch and what it must let be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lint } from '../lint/token_lint.mjs';

const found = (css) => lint(css).map((b) => `${b.line}: ${b.text}`);

test('literals outside the token blocks are caught', () => {
  const cases = [
    ['.x { padding: 4px; }', ['1: padding: 4px']],
    ['.x { color: #fff; }', ['1: color: #fff']],
    ['.x { background: rgb(0 0 0 / 50%); }', ['1: background: rgb(0 0 0 / 50%)']],
    ['.x { border-top-left-radius: 10px; }', ['1: border-top-left-radius: 10px']],
    ['.x { z-index: 5; }', ['1: z-index: 5']],
    ['.x { font: 600 13px/1.2 sans-serif; }', ['1: font: 600 13px/1.2 sans-serif']],
    ['.x { width: calc(var(--tile) + 3px); }', ['1: width: calc(var(--tile) + 3px)']],
    ['@keyframes k { from { transform: translateY(10px) scale(0.9); } }',
      ['1: transform: translateY(10px) scale(0.9)']],
    ['.x { --knob: 20px; }', ['1: --knob: 20px']],
    ['[data-theme="light"] .q { color: black; }', ['1: color: black']],
    ['.x {\n  margin: 0\n    3px;\n}', ['2: margin: 0 3px']],
  ];
  for (const [css, expected] of cases) assert.deepEqual(found(css), expected, css);
});

test('tokens, allowed literals and exempt lines pass', () => {
  const cases = [
    ':root { --space-1: 4px; --bg: #17181c; }',
    '[data-theme="light"] { --bg: #f7f8fa; }',
    '@media (pointer: coarse) { :root { --control-h: 44px; } }',
    '.x { padding: var(--space-2) var(--inset); margin: 0 auto; }',
    '.x { border: 1px solid var(--hairline); outline: 2px solid var(--focus); }',
    '.x { width: 100%; height: 100vh; max-width: calc(100% - var(--space-4) * 2); }',
    '.x { font-size: 1em; line-height: 1; color: currentColor; background: transparent; }',
    '.x { transform: scale(0.97) rotate(45deg); transition: opacity 150ms; }',
    '.x { --seg-index: 2; flex: 1 1 0; }',
    '.x { width: 13px; /* token-exempt: the sprite\'s own box */ }',
    '/* color: #fff; padding: 3px */ .x { gap: var(--row-gap); }',
  ];
  for (const css of cases) assert.deepEqual(found(css), [], css);
});
