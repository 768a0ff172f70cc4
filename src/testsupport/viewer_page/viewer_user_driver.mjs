// A guest at the viewer page in headless Chromium or Firefox ESR, doing what a user does and
// nothing else: each step of TF_STEPS in turn (open a link, join with a name, wait until the
// page plays or says something, click, type, take a screenshot, wait for the test's go). After
// each step it prints "STEP <n> <json>" with what the step saw and when (t, ms since the
// epoch), and at the end "RESULT <json>" with every step and what the page reported as wrong.
//
// Environment: TF_BROWSER ("chromium" or "firefox"), TF_STEPS (JSON list), TF_DIR (where
// screenshots go and go files are looked for), TF_FLAGS (JSON list of Chromium flags, optional),
// TF_PREFS (JSON object of Firefox preferences, optional), TF_SIZE ("1280x800"), TF_CHROMIUM / TF_FIREFOX (optional).
// Files the page saves go to "downloads" under TF_DIR.
//
// Steps: {"do": "open", "url"} | {"do": "join", "url", "name"} | {"do": "frames", "over",
// "timeout_ms"} | {"do": "audio", "over"} | {"do": "words", "text", "timeout_ms"} |
// {"do": "click", "selector" or "words"} | {"do": "click_picture", "at": [fx, fy], "button"} |
// {"do": "move_picture", "at"} | {"do": "wheel_picture", "at", "dy", "ctrl"} (Ctrl: Chromium) |
// {"do": "drag_picture", "from", "to", "steps"} | {"do": "until", "js", "timeout_ms"} |
// {"do": "touch_screen"} (Chromium) | {"do": "tap_picture", "at"} | {"do": "tap", "selector"} |
// {"do": "type", "text"} | {"do": "key_down", "key"} | {"do": "key_up", "key"} (one character) |
// {"do": "hide"} (another tab in front) | {"do": "show"} |
// {"do": "shot", "file"} | {"do": "stats"} | {"do": "place"} | {"do": "go", "file"} | {"do": "pause", "ms"} |
// {"do": "download", "timeout_ms"}
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { open_tab, until } from './browser_tab.mjs';
import {
  click, click_words, join_from_link, page_words, picture_place, picture_point, stats, until_first_picture, until_frames, until_words,
} from './viewer_user.mjs';

const steps = JSON.parse(process.env.TF_STEPS || '[]');
const dir = process.env.TF_DIR || '.';
const [width, height] = (process.env.TF_SIZE || '1280x800').split('x').map(Number);
let tab = null;

async function run(step) {
  const out = {};
  switch (step.do) {
    case 'open':
      await tab.navigate(step.url);
      break;
    case 'join':
      await join_from_link(tab, step.url, step.name);
      break;
    case 'frames': {
      out.stats = await until_frames(tab, step.over, step.timeout_ms ?? 90000);
      out.at = Date.now();
      out.ok = (out.stats?.frames_decoded ?? 0) > step.over;
      break;
    }
    case 'first_picture':
      out.at = await until_first_picture(tab, step.timeout_ms ?? 60000, step.every_ms ?? 5);
      out.ok = out.at > 0;
      break;
    case 'audio': {
      const end = Date.now() + (step.timeout_ms ?? 30000);
      do {
        out.stats = await stats(tab);
        if ((out.stats?.audio_frames ?? 0) > step.over) break;
        await sleep(100);
      } while (Date.now() < end);
      out.ok = (out.stats?.audio_frames ?? 0) > step.over;
      break;
    }
    case 'words':
      out.said_at = await until_words(tab, step.text, step.timeout_ms ?? 20000);
      out.ok = out.said_at > 0;
      break;
    case 'click':
      out.ok = step.words ? await click_words(tab, step.words, step.timeout_ms ?? 20000)
                          : await click(tab, step.selector, step.timeout_ms ?? 20000);
      break;
    case 'click_picture':
    case 'move_picture':
    case 'wheel_picture': {
      const at = await picture_point(tab, step.at[0], step.at[1]);
      out.point = at;
      if (!at) break;
      if (step.do === 'move_picture') await tab.move(...at);
      else if (step.do === 'wheel_picture') await tab.wheel(...at, step.dy ?? -100, step.ctrl === true);
      else await tab.press(...at, step.button ?? 'left');
      break;
    }
    case 'drag_picture': {
      // From one point of the picture to another in even steps.
      const count = step.steps ?? 20;
      const points = [];
      for (let i = 0; i <= count; ++i) {
        const f = i / count;
        const at = await picture_point(tab, step.from[0] + (step.to[0] - step.from[0]) * f,
                                       step.from[1] + (step.to[1] - step.from[1]) * f);
        if (!at) break;
        points.push(at);
      }
      out.ok = points.length === count + 1;
      if (out.ok) {
        await tab.drag(points);
        // The page points dragged along, and where the end's picture point is once the drag is
        // over: a picture that moved under the drag got its stroke elsewhere than asked.
        out.from_at = points[0];
        out.to_at = points[points.length - 1];
        out.to_at_after = await picture_point(tab, step.to[0], step.to[1]);
      }
      break;
    }
    case 'touch_screen':
      await tab.touch_screen();
      break;
    case 'tap_picture': {
      out.point = await picture_point(tab, step.at[0], step.at[1]);
      out.ok = !!out.point;
      if (out.point) await tab.tap(...out.point);
      break;
    }
    case 'tap': {
      const shown = `(() => { const e = document.querySelector(${JSON.stringify(step.selector)});
        if (!e) return ''; const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 ? JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]) : ''; })()`;
      const at = await until(tab, shown, step.timeout_ms ?? 20000);
      out.ok = !!at;
      if (at) await tab.tap(...JSON.parse(at));
      break;
    }
    case 'until':
      // What the page shows, as an expression of its document (a picture playing, say).
      out.ok = !!(await until(tab, step.js, step.timeout_ms ?? 20000));
      break;
    case 'type':
      await tab.type(step.text);
      break;
    case 'key_down':
      await tab.key_down(step.key);
      break;
    case 'key_up':
      await tab.key_up(step.key);
      break;
    case 'hide':
      await tab.hide();
      break;
    case 'show':
      await tab.show();
      break;
    case 'shot': {
      // Where the picture is, read just before and after the screenshot: it must not move.
      out.place = await picture_place(tab);
      const png = await tab.screenshot();
      out.t_shot = Date.now();
      out.after = await picture_place(tab);
      out.file = join(dir, step.file);
      writeFileSync(out.file, png);
      break;
    }
    case 'stats':
      out.stats = await stats(tab);
      break;
    case 'place':
      out.place = await picture_place(tab);
      out.viewport = JSON.parse(await tab.value('JSON.stringify([innerWidth, innerHeight])'));
      break;
    case 'go': {
      const file = join(dir, step.file);
      const end = Date.now() + (step.timeout_ms ?? 120000);
      while (!existsSync(file) && Date.now() < end) await sleep(25);
      out.ok = existsSync(file);
      break;
    }
    case 'pause':
      await sleep(step.ms);
      break;
    case 'download': {
      // Until the browser says it wrote a file the page saved, or gave it up.
      const end = Date.now() + (step.timeout_ms ?? 60000);
      const ended = () => tab.downloads().filter((d) => d.state !== 'inProgress');
      while (ended().length === 0 && Date.now() < end) await sleep(25);
      out.written_at = Date.now();
      out.downloads = tab.downloads();
      out.ok = ended().some((d) => d.state === 'completed');
      break;
    }
    default:
      throw new Error(`no step ${step.do}`);
  }
  out.words = (await page_words(tab)).slice(0, 600);
  out.t = Date.now();
  return out;
}

async function main() {
  const flags = JSON.parse(process.env.TF_FLAGS || '[]');
  const prefs = JSON.parse(process.env.TF_PREFS || '{}');
  tab = await open_tab(process.env.TF_BROWSER || 'chromium', { flags, prefs, size: [width, height],
                                                               downloads: join(dir, 'downloads') });
  const done = [];
  for (const [n, step] of steps.entries()) {
    const out = await run(step);
    done.push(out);
    console.log(`STEP ${n} ${JSON.stringify(out)}`);
  }
  console.log('RESULT ' + JSON.stringify({ steps: done, problems: tab.problems,
                                          ...(tab.downloads ? { downloads: tab.downloads() } : {}) }));
  return tab.finish(0);
}

main().catch(async (error) => {
  console.log('DRIVER_ERROR ' + (error.stack || error) + '\n' + (tab ? tab.errors() : ''));
  if (tab) {
    console.log('PROBLEMS ' + JSON.stringify(tab.problems));
    tab.finish(1);
  } else {
    process.exit(1);
  }
});
