// Expressions that page tests evaluate in the page under test (with page.eval or page.waitFor).

// True while a toast with exactly these words is on screen.
export const toast = (words) => `[...document.querySelectorAll('#toasts .toast__title')].some((t) => t.textContent === ${JSON.stringify(words)})`;
// True once a toast with exactly these words has been on screen since the page loaded (a toast
// shown once, which a loaded machine may take down between two looks).
export const toastShown = (words) => `window.__tfToastsShown.has(${JSON.stringify(words)})`;
// Stands in for the clipboard: what the page writes, either way it writes, goes to
// window.copied; while window.refuseCopy is true every write is refused.
export const clipboardStub = `(() => { window.copied = []; window.refuseCopy = false;
  const take = (words) => { if (window.refuseCopy) throw new Error('denied'); window.copied.push(words); };
  navigator.clipboard.writeText = async (t) => take(t);
  navigator.clipboard.write = async (items) => take(await (await items[0].getType('text/plain')).text()); })()`;
