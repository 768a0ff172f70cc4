// Expressions that page tests evaluate in the page under test (with page.eval or page.waitFor).

// True while a toast with exactly these words is on screen.
export const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title')].some((t) => t.textContent === ${JSON.stringify(words)})`;
// True once a toast with exactly these words has been on screen since the page loaded (a toast
// shown once, which a loaded machine may take down between two looks).
export const toastShown = (words) => `window.__tfToastsShown.has(${JSON.stringify(words)})`;
