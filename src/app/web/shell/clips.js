// The Clips sheet: clips the managed host holds in memory, saved clips, cloud parts being
// pulled from memory and Clip last 30 s. Fixed to the engine target it opened on; nothing here
// ever acts on another host.

import { store, notify, dismissLocal, render } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget, isWeb, thisComputer } from './state.js';
import { busy, button, errorText, fill, h, toggle } from './dom.js';
import { actionRow, closeSheet, group, openSheet, settingRow } from './controls.js';
import { settingsHooks } from './settings.js';
import { openOwnClip } from './recording.js';
import { clipRowLine, clipRowTitle, clipUrl, fileManager, memoryText, unavailableText, uploadWords } from './rewind-words.js';

const CHANGED = 'The managed computer changed. Close Clips and open it again.';
const NOT_DELETED = 'The managed computer changed. The clip was not deleted.';
export const UNDO_MS = 5000;

export async function copyLink(url) {
  try {
    await navigator.clipboard.writeText(url);
    notify('Link copied', 'ok');
  } catch {
    notify(`Copy this link: ${url}`, 'info');
  }
}

export async function clipsCall(operation, args = {}) {
  return invoke('clips_call', { operation, ...args });
}

// Clip last <seconds> s · Share link: a cloud clip of this computer's memory, copied as a link.
export async function shareLastSeconds(post, seconds) {
  const me = thisComputer(store.state);
  if (!me) throw new Error('This computer isn’t in your account yet.');
  const made = await clipsCall('create', {
    body: { kind: 'single', audience: 'link', parts: [{ computer: me.id, start_us: 0, end_us: seconds * 1000000 }] },
  });
  const clip = made?.clip ?? made;
  await post('/api/tallowfen/clips', { seconds, cloud_clip: clip.id, part_index: 0, account: store.state.identity?.id || '' });
  const url = made?.url || clipUrl(clip, store.state.identity);
  await copyLink(url);
  return url;
}

// Shares a clip held in memory (the editor's Share link): an empty cloud clip first, then the
// engine uploads into it; a cloud clip the engine refused is removed again.
export async function shareHeldClip(post, held, { title, target } = {}) {
  const me = thisComputer(store.state);
  if (!me) throw new Error('This computer isn’t in your account yet.');
  const body = { kind: 'single', audience: 'link', parts: [{ computer: me.id, start_us: 0, end_us: (Number(held.duration_ms) || 0) * 1000 }] };
  if (title) body.title = String(title).slice(0, 80);
  const made = await clipsCall('create', { body });
  const clip = made?.clip ?? made;
  try {
    if (target !== undefined && engineTarget(store.state) !== target) throw new Error('The managed computer changed. Open Clips on the original computer.');
    await post(`/api/tallowfen/clips/${encodeURIComponent(held.id)}/share`, { cloud_clip: clip.id, part_index: 0, account: store.state.identity?.id || '' });
  } catch (error) {
    try {
      await clipsCall('delete', { id: clip.id });
    } catch (cleanup) {
      throw new Error(`${errorText(error)} The empty cloud clip could not be removed: ${errorText(cleanup)}`);
    }
    throw error;
  }
  const url = made?.url || clipUrl(clip, store.state.identity);
  await copyLink(url);
  return url;
}

function baseName(path) {
  return String(path ?? '').split(/[/\\]/).pop();
}

export function openClips(opener) {
  const sheet = {
    target: engineTarget(store.state), answer: null, status: '', danger: false, pending: new Map(), closed: false,
  };
  const say = (text, danger = false) => {
    Object.assign(sheet, { status: text, danger });
    draw();
  };
  const checked = () => {
    if (engineTarget(store.state) !== sheet.target) throw new Error(CHANGED);
  };
  const act = (node, run) => busy(node, async () => {
    checked();
    await run();
  }, (message) => say(message, true));

  async function reload() {
    try {
      const answer = await engine.get('/api/tallowfen/clips');
      if (engineTarget(store.state) !== sheet.target) return;
      sheet.answer = answer;
      if (answer?.last_error) Object.assign(sheet, { status: answer.last_error, danger: true });
    } catch (error) {
      Object.assign(sheet, { status: errorText(error), danger: true });
    }
    draw();
  }

  function discard(clip) {
    const undo = () => {
      const entry = sheet.pending.get(clip.id);
      if (!entry) return;
      clearTimeout(entry.timer);
      dismissLocal(entry.toast);
      sheet.pending.delete(clip.id);
      draw();
    };
    const toast = notify('Clip will be deleted', 'info', { label: 'Undo', run: async () => undo() });
    const timer = setTimeout(async () => {
      const entry = sheet.pending.get(clip.id);
      if (!entry) return;
      sheet.pending.delete(clip.id);
      dismissLocal(toast);
      if (engineTarget(store.state) !== sheet.target) {
        say(NOT_DELETED, true);
        return;
      }
      try {
        await engine.del(`/api/tallowfen/clips/${encodeURIComponent(clip.id)}`);
        sheet.status = 'Clip deleted';
        sheet.danger = false;
      } catch (error) {
        Object.assign(sheet, { status: errorText(error), danger: true });
      }
      await reload();
    }, UNDO_MS);
    sheet.pending.set(clip.id, { timer, toast, undo });
    draw();
  }

  function clipRow(clip) {
    const web = isWeb(store.state);
    const id = `clip-${clip.id}`;
    const pending = sheet.pending.get(clip.id);
    if (pending) {
      return settingRow({ title: 'Clip will be deleted', id, control: button('Undo', { kind: 'quiet', size: 's', onClick: () => pending.undo() }) });
    }
    const controls = [];
    if (clip.in_memory) {
      controls.push(button('Edit', { kind: 'quiet', size: 's', onClick: () => {
        const target = sheet.target;
        closeSheet();
        openOwnClip(clip, target, opener);
      } }));
      if (!web && sheet.answer?.save_local) {
        controls.push(button('Save', { size: 's', onClick: (e) => act(e.currentTarget, async () => {
          const saved = await invoke('clip_save', { id: clip.id });
          sheet.status = saved?.file ? `Saved · ${baseName(saved.file)}` : 'Saved';
          sheet.danger = false;
          await reload();
        }) }));
      }
      controls.push(button('Discard', { kind: 'quiet danger', size: 's', attrs: { title: 'Gone from memory · not saved' }, onClick: () => discard(clip) }));
    } else {
      if (!web) {
        controls.push(button(`Show in ${fileManager(store.state.engine?.platform)}`, { kind: 'quiet', size: 's', onClick: (e) => act(e.currentTarget, () => invoke('clip_reveal', { id: clip.id })) }));
      }
      controls.push(button('Remove', { kind: 'quiet', size: 's', attrs: { title: 'Off this list · the file stays' }, onClick: (e) => act(e.currentTarget, async () => {
        await engine.del(`/api/tallowfen/clips/${encodeURIComponent(clip.id)}`);
        Object.assign(sheet, { status: 'Removed from the list · the file stays', danger: false });
        await reload();
      }) }));
    }
    const size = clip.in_memory ? `${memoryText((Number(clip.bytes) || 0) / (1024 * 1024))} in memory` : 'Saved';
    return settingRow({ title: clipRowTitle(clip), sub: clipRowLine(clip), id, control: controls, attrs: { title: `${clip.name} · ${size}` } });
  }

  function content() {
    const answer = sheet.answer;
    if (!answer) return [h('p', { class: 'group__hint', text: 'Loading clips' }), statusLine()];
    const web = isWeb(store.state);
    const clips = Array.isArray(answer.clips) ? answer.clips : [];
    const here = [];
    if (answer.cloud_available) {
      here.push(settingRow({
        title: 'Clip last 30 s', sub: 'A link anyone can open · 30 days', id: 'clips-last',
        control: button('Share link', { kind: 'primary', size: 's', id: 'clips-share-last', onClick: (e) => act(e.currentTarget, async () => {
          await shareLastSeconds((path, body) => engine.post(path, body), 30);
          Object.assign(sheet, { status: 'Link copied · the clip uploads from memory', danger: false });
          await reload();
        }) }),
      }));
    }
    for (const part of Array.isArray(answer.cloud) ? answer.cloud : []) {
      const words = uploadWords(part);
      here.push(settingRow({
        title: words.title, sub: words.line, attrs: { dataset: { key: `upload-${part.clip}-${part.part}` } },
        control: part.url ? button('Copy link', { kind: 'quiet', size: 's', onClick: () => copyLink(part.url) }) : null,
      }));
    }
    const held = clips.filter((c) => c.in_memory);
    const memory = held.length ? `${held.length} in memory · ${memoryText(answer.memory_mb)}` : null;
    const saving = toggle(Boolean(answer.save_local), {
      label: 'Save to this computer', id: 'clips-save-local',
      onChange: async (on) => {
        try {
          checked();
          await engine.post('/api/tallowfen/rewind', { save_local: on });
        } catch (error) {
          say(errorText(error), true);
          throw error;
        }
        await reload();
      },
    });
    const memoryGroup = group('In memory', [settingRow({
      title: 'Save to this computer', sub: answer.save_local ? answer.dir || 'Your clips folder' : 'Off · clips stay in memory only', control: saving,
    })], { hint: memory, help: web && answer.save_local && held.length ? 'Save them in Kestrove on that computer' : null });
    const rows = clips.length ? clips.map(clipRow) : [settingRow({ title: 'No clips yet' })];
    return [here.length ? group('This computer', here) : null, memoryGroup, group('Clips', rows, { id: 'clips-list' }), statusLine()];
  }

  function statusLine() {
    return h('p', { class: 'group__hint', id: 'clips-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status });
  }

  let parts = null;
  function draw() {
    if (sheet.closed || !parts) return;
    fill(parts.body, content());
  }

  parts = openSheet({
    title: 'Clips', body: content(), opener, size: 'm',
    foot: [button('Done', { kind: 'primary', onClick: () => closeSheet() })],
    // Discards still waiting go ahead: the person asked for them and had the Undo.
    onClose: () => { sheet.closed = true; },
  });
  reload();
  return parts;
}

// Whether the managed host has Rewind, per engine target: a 404 or `supported` false is no;
// any other failure leaves it unknown.
const support = { target: null, value: null, reading: false };

export function rewindSupported() {
  const target = engineTarget(store.state);
  if (support.target !== target) Object.assign(support, { target, value: null });
  if (support.value === null && !support.reading && store.state.engine?.state === 'ready') {
    support.reading = true;
    engine.get('/api/tallowfen/rewind')
      .then((answer) => answer?.supported !== false, (error) => (error?.status === 404 ? false : null))
      .then((value) => {
        support.reading = false;
        if (support.target === target && value !== null) {
          support.value = value;
          render();
        }
      });
  }
  return support.value;
}

// The host pane's Rewind group: the Clips entry, or the one unavailable row.
settingsHooks.rewindGroup = () => {
  const supported = rewindSupported();
  if (supported === null) return null;
  if (!supported) return group('Rewind', [settingRow({ title: 'Rewind', sub: unavailableText(store.state.engine?.platform), id: 'rewind-unavailable' })]);
  return group('Rewind', [actionRow({
    icon: 'clip', title: 'Clips', sub: 'In memory until you save or delete them', id: 'clips-settings-row',
    onClick: (e) => openClips(e.currentTarget),
  })]);
};
