// Expressions that page tests evaluate in the page under test (with page.eval or page.waitFor).

// True while a toast with exactly these words is on screen.
export const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title')].some((t) => t.textContent === ${JSON.stringify(words)})`;
