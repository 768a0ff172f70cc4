// What a guest does on the engine's viewer page and what the guest sees there, for the tests'
// page drivers and the benchmarks: open an invite link, type a name, press Join; read the
// page's state, its words and its own figures (window.kestroveViewerStats()); find where the
// picture is shown; click and type on it.

import { until } from './browser_tab.mjs';

// The centre of the first element of the selector that is shown, in CSS pixels of the page;
// null while none is.
export async function centre_of(tab, selector) {
  const at = await tab.value(`(() => {
    for (const e of document.querySelectorAll(${JSON.stringify(selector)})) {
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden') {
        return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);
      }
    }
    return null;
  })()`);
  return at ? JSON.parse(at) : null;
}

// Clicks the element as a user does, once it shows; false when it never did.
export async function click(tab, selector, timeout_ms = 20000) {
  const shown = `(() => [...document.querySelectorAll(${JSON.stringify(selector)})].some((e) => {
    const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; }))()`;
  if (!(await until(tab, shown, timeout_ms))) return false;
  const [x, y] = await centre_of(tab, selector);
  await tab.press(x, y);
  return true;
}

// Clicks the first shown button whose words hold the text, once one shows.
export async function click_words(tab, text, timeout_ms = 20000) {
  const find = `[...document.querySelectorAll('button, [role=button], a')].find((e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && e.innerText.includes(${JSON.stringify(text)}); })`;
  if (!(await until(tab, `!!(${find})`, timeout_ms))) return false;
  const at = JSON.parse(await tab.value(`(() => { const r = (${find}).getBoundingClientRect();
    return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()`));
  await tab.press(...at);
  return true;
}

// The invite link opened, the name typed into its field and Join pressed.
export async function join_from_link(tab, url, name) {
  // The link open already: going to it again changes nothing but its fragment, so the user
  // loads it afresh.
  if ((await tab.value('location.href')) === url) await tab.reload();
  else await tab.navigate(url);
  if (!(await click(tab, '#name', 30000))) {
    throw new Error('the page shows no name field: ' + await page_words(tab));
  }
  await tab.type(name);
  if (!(await click(tab, '#join'))) throw new Error('the page shows no Join button');
}

// The page's own figures, or null while it has none.
export async function stats(tab) {
  const text = await tab.value(`typeof window.kestroveViewerStats === 'function'
    ? JSON.stringify(window.kestroveViewerStats()) : null`);
  return text ? JSON.parse(text) : null;
}

// Waits until the page's figures show more than `frames` decoded frames; the last figures.
export async function until_frames(tab, frames, timeout_ms = 60000) {
  const end = Date.now() + timeout_ms;
  let last = null;
  while (Date.now() < end) {
    last = await stats(tab);
    if (last && last.frames_decoded > frames) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return last;
}

// Everything the page says, as a user reads it.
export const page_words = (tab) => tab.value('document.body ? document.body.innerText : ""');

// Waits until the page says the text somewhere; the time it did (Date.now()), or 0.
export async function until_words(tab, text, timeout_ms = 20000) {
  const said = await until(tab, `(document.body?.innerText || '').includes(${JSON.stringify(text)})`,
                           timeout_ms, 50);
  return said ? Date.now() : 0;
}

// Where the picture is shown: the largest shown video or canvas of the page, its picture's
// own size, the part of its box the picture fills (aspect kept, with bars), and the part of
// that no bar or control of the page covers at its top or bottom ("clear"), in CSS pixels.
export async function picture_place(tab) {
  const text = await tab.value(`(() => {
    let best = null;
    for (const e of document.querySelectorAll('video, canvas')) {
      const r = e.getBoundingClientRect();
      const w = e.videoWidth ?? e.width, h = e.videoHeight ?? e.height;
      if (!(r.width > 0 && r.height > 0 && w > 0 && h > 0)) continue;
      if (e.classList.contains('host-cursor')) continue;
      // Of pictures of one size, the one on top is what the user sees (a past moment played over
      // the live picture).
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      const on_top = e.tagName === 'VIDEO' && document.elementFromPoint(cx, cy) === e;
      // A playing video is the picture before any canvas (a canvas of the same box is a drawing
      // layer over it, its size rounded up to whole pixels); a canvas is the picture only
      // where no video plays (the page's socket path draws there).
      const is_video = e.tagName === 'VIDEO';
      const best_video = best && best.element.startsWith('video');
      if (best && best_video && !is_video) continue;
      if (!best || (is_video && !best_video) || r.width * r.height > best.box[2] * best.box[3] ||
          (on_top && r.width * r.height === best.box[2] * best.box[3])) {
        const fit = getComputedStyle(e).objectFit;
        let pw = r.width, ph = r.height;
        if (fit !== 'fill') {
          const s = Math.min(r.width / w, r.height / h);
          pw = w * s; ph = h * s;
        }
        best = { element: e.tagName.toLowerCase() + (e.id ? '#' + e.id : ''), node: e, size: [w, h],
                 box: [r.left, r.top, r.width, r.height],
                 picture: [r.left + (r.width - pw) / 2, r.top + (r.height - ph) / 2, pw, ph] };
      }
    }
    if (!best) return null;
    const [x, y, w, h] = best.picture;
    let top = y, bottom = y + h;
    const covers = [];
    for (const e of document.body.querySelectorAll('*')) {
      // Canvases over the picture are its drawing layers (marks, the host's cursor), clear
      // where nothing is drawn.
      if (e === best.node || e.contains(best.node) || e.tagName === 'CANVAS') continue;
      // Another picture beneath or beside this one covers nothing of it.
      if (e.tagName === 'VIDEO') continue;
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) continue;
      const r = e.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      if (r.right <= x || r.left >= x + w || r.bottom <= top || r.top >= bottom) continue;
      covers.push((e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + e.className));
      if (r.top + r.height / 2 > y + h / 2) bottom = Math.min(bottom, r.top);
      else top = Math.max(top, r.bottom);
    }
    delete best.node;
    best.clear = [x, top, w, Math.max(0, bottom - top)];
    best.covers = covers;
    return JSON.stringify(best);
  })()`);
  return text ? JSON.parse(text) : null;
}

// The page point that shows the picture's point (fractions of its width and height).
export async function picture_point(tab, fx, fy) {
  const place = await picture_place(tab);
  if (!place) return null;
  const [x, y, w, h] = place.picture;
  return [x + fx * w, y + fy * h];
}

// Waits until the page's video element has had a frame (its own playback count, read from the
// DOM as often as `every_ms`); the time it had, or 0. The page's figures come twice a second,
// too seldom to time a first frame by.
export async function until_first_picture(tab, timeout_ms = 60000, every_ms = 5) {
  const had = await until(tab, `[...document.querySelectorAll('video')].some((v) =>
    (v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 0)`, timeout_ms, every_ms);
  return had ? Date.now() : 0;
}
