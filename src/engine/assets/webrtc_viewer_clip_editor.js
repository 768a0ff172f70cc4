// The owner's trim of a delivered clip before it is saved: the range and title asked on the
// page go to the host's clip routes through the owner routes ("_owner/api/", where the owner's
// ticket comes with the request), and the cut, a clip of its own on the host, comes back as its
// own file to save. The host snaps the range to the clip's key frames and judges it; the page
// shows the host's refusal as it comes.
import { whole_mp4 } from './webrtc_viewer_clips.js';

const clip_id_shape = /^[0-9a-f]{32}$/;
const title_max = 100;

// A time in seconds as the page's field holds it ("2", "2.5"), in milliseconds; null for
// anything else. An empty field is `empty_ms`.
export function field_ms(text, empty_ms) {
  const t = String(text ?? '').trim();
  if (t === '') return empty_ms;
  if (!/^[0-9]+(\.[0-9]+)?$/.test(t)) return null;
  return Math.round(Number(t) * 1000);
}

// The trim of clip `id` from `start` to `end` (the fields' texts, seconds; empty: the clip's
// start and end), with a title when one is given: { request } for the route, or { error }.
export function trim_request(id, start, end, title, duration_ms) {
  if (typeof id !== 'string' || !clip_id_shape.test(id)) return { error: 'This clip cannot be trimmed.' };
  const start_ms = field_ms(start, 0);
  const end_ms = field_ms(end, duration_ms);
  if (start_ms === null || end_ms === null) return { error: 'Give the start and the end in seconds.' };
  const body = { start_ms, end_ms };
  const named = String(title ?? '').trim();
  if (named) body.title = named.slice(0, title_max);
  return { request: { method: 'POST', path: `_owner/api/tallowfen/clips/${id}/trim`, body } };
}

// Where the owner routes give a clip's file. The cut goes to the owner's browser as the clip it
// was cut from came on the rewind's channel, whether or not the host keeps clips on its own
// disk ("Save to this computer"), so it is asked for as the host's editors ask for playback.
export const clip_file_path = (id) => `_owner/api/tallowfen/clips/${id}/mp4?preview=1`;

const no_owner_text = 'Open this page from Kestrove to trim clips here.';
const host_text = (status, data, message) =>
  (data && typeof data.error === 'string' && data.error) || message || `The host answered ${status}.`;

// The trim route's answer: { id, duration_ms, start_ms, end_ms } of the cut (where it lies in
// the clip, null when the host did not say), or { error } with the host's words.
export function trim_answer(status, data, message = '') {
  if (status === 200 && data && typeof data === 'object') {
    const id = typeof data.id === 'string' ? data.id : data.clip?.id;
    const duration_ms = Number(data.duration_ms ?? data.clip?.duration_ms);
    const at = (v) => (Number.isFinite(v) && v >= 0 ? v : null);
    if (typeof id === 'string' && clip_id_shape.test(id) && duration_ms > 0) {
      return { id, duration_ms, start_ms: at(data.start_ms), end_ms: at(data.end_ms) };
    }
    return { error: 'The host sent no trimmed clip.' };
  }
  if (status === 401) return { error: no_owner_text };
  return { error: host_text(status, data, message) };
}

// The host cuts at the clip's key frames, so the cut may start earlier and end later than asked.
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
export function trimmed_words({ duration_ms, start_ms = null, end_ms = null }) {
  const where = start_ms !== null && end_ms !== null
    ? ` (${seconds(start_ms)} to ${seconds(end_ms)} of the clip, cut at its key frames)` : '';
  return `Trimmed to ${seconds(duration_ms)}${where}.`;
}

// A clip's file through the owner routes: { bytes } once it came whole, else { error }. It goes
// with the cookies of the page's own origin, as the owner's other calls do: by them the cloud's
// owner path knows the owner.
async function fetch_clip(path) {
  let response;
  try {
    response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
  } catch {
    return { error: 'The host cannot be reached.' };
  }
  if (response.status !== 200) {
    const type = response.headers.get('Content-Type') || '';
    const data = type.startsWith('application/json') ? await response.json().catch(() => null) : null;
    const text = data ? '' : await response.text().catch(() => '');
    return { error: response.status === 401 ? no_owner_text : host_text(response.status, data, text) };
  }
  const bytes = new Uint8Array(await response.arrayBuffer().catch(() => new ArrayBuffer(0)));
  const expected = Number(response.headers.get('Content-Length') || bytes.length);
  return whole_mp4(bytes, expected) ? { bytes } : { error: 'The trimmed clip arrived incomplete; trim again.' };
}

const element = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

const field = (label, className, placeholder) => {
  const box = element('label', className);
  const input = element('input');
  input.type = 'text';
  input.inputMode = 'decimal';
  input.placeholder = placeholder;
  box.append(document.createTextNode(`${label} `), input);
  return { box, input };
};

// The editor in `box` for the owner's delivered clip: call(method, path, options) is the page's
// route call, save(bytes, name) the page's save of a file ('' once the browser took it, else
// why not), and name the trimmed file's name. show(clip) opens it for a clip { id, duration_ms }.
export function start_clip_editor(box, { call, save, name }) {
  const form = element('form', 'clip-editor');
  form.hidden = true;
  const from = field('From', 'clip-trim-start', '0');
  from.input.id = 'clip-trim-start';
  const to = field('to', 'clip-trim-end', '');
  to.input.id = 'clip-trim-end';
  const title = field('Title', 'clip-trim-title', 'optional');
  title.input.id = 'clip-trim-title';
  title.input.inputMode = 'text';
  title.input.maxLength = title_max;
  const trim = element('button', 'clip-trim', 'Trim');
  trim.type = 'submit';
  const keep = element('button', 'clip-trim-save', 'Save the trimmed clip');
  keep.type = 'button';
  keep.hidden = true;
  const note = element('span', 'note clip-trim-state');
  note.setAttribute('role', 'status');
  form.append(from.box, to.box, title.box, trim, keep, note);
  box.append(form);
  let clip = null;
  let cut = null; // { bytes } of the trimmed file waiting for its save
  let busy = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!clip || busy) return;
    const asked = trim_request(clip.id, from.input.value, to.input.value, title.input.value, clip.duration_ms);
    cut = null;
    keep.hidden = true;
    if (asked.error) {
      note.textContent = asked.error;
      return;
    }
    busy = true;
    trim.disabled = true;
    note.textContent = 'Trimming…';
    try {
      const { method, path, body } = asked.request;
      const answer = await call(method, path, { body, same_origin: true });
      const made = trim_answer(answer.status, answer.data, answer.message);
      if (made.error) {
        note.textContent = made.error;
        return;
      }
      const file = await fetch_clip(clip_file_path(made.id));
      if (file.error) {
        note.textContent = file.error;
        return;
      }
      cut = file;
      keep.hidden = false;
      note.textContent = trimmed_words(made);
    } finally {
      busy = false;
      trim.disabled = false;
    }
  });
  // Saved on the owner's own click, so the browser takes it as the user's download.
  keep.addEventListener('click', () => {
    if (!cut) return;
    const error = save(cut.bytes, name());
    note.textContent = error ? `The trimmed clip couldn't be saved (${error}).` : 'Trimmed clip saved.';
    if (!error) {
      cut = null;
      keep.hidden = true;
    }
  });
  return {
    show(next) {
      clip = next;
      cut = null;
      keep.hidden = true;
      note.textContent = '';
      from.input.value = '';
      to.input.value = '';
      to.input.placeholder = (next.duration_ms / 1000).toFixed(1);
      title.input.value = '';
      form.hidden = false;
    },
    hide() {
      clip = null;
      cut = null;
      form.hidden = true;
    },
    stop() {
      form.remove();
    },
  };
}
