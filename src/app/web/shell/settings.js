// Settings. For now only the theme rule the shell applies on every render; the panes come
// with the settings frame.

let systemWatch = null;
let lastTheme = 'system';

function systemDark() {
  return !window.matchMedia || window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// `light`, `dark`, or `system` (the computer's own choice, followed when it changes).
export function applyTheme(theme) {
  lastTheme = theme === 'light' || theme === 'dark' ? theme : 'system';
  const shown = lastTheme === 'system' ? (systemDark() ? 'dark' : 'light') : lastTheme;
  const root = document.documentElement;
  if (root.dataset.theme !== shown) root.dataset.theme = shown;
  if (!systemWatch && window.matchMedia) {
    systemWatch = window.matchMedia('(prefers-color-scheme: dark)');
    systemWatch.addEventListener('change', () => applyTheme(lastTheme));
  }
}
