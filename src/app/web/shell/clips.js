// The Clips sheet: the account's shared clips, clips the managed host holds in memory, saved
// clips, cloud parts being pulled from memory and Clip last 30 s. Fixed to the engine target it opened on; nothing here
// ever acts on another host.

import { store, notify, dismissLocal, render } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget, isWeb } from './state.js';
import { busy, button, errorText, fill, h, toggle } from './dom.js';
import { closeSheet, group, openSheet, settingRow } from './controls.js';
import { openOwnClip } from './recording.js';
import { copyLink, sharedClips, shareLastSeconds } from './cloud-clips.js';
import { clipRowLine, clipRowTitle, fileManager, memoryText, uploadWords } from './rewind-words.js';

const CHANGED = 'The managed computer changed. Close Clips and open it again.';
const NOT_DELETED = 'The managed computer changed. The clip was not deleted.';
export const UNDO_MS = 5000;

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
    if (!answer) return [shared.node, h('p', { class: 'group__hint', text: 'Loading clips' }), statusLine()];
    const web = isWeb(store.state);
    const clips = Array.isArray(answer.clips) ? answer.clips : [];
    const here = [];
    if (answer.cloud_available) {
      here.push(settingRow({
        title: 'Clip last 30 s', sub: 'A link anyone can open · 30 days', id: 'clips-last',
        control: button('Share link', { kind: 'primary', size: 's', id: 'clips-share-last', onClick: (e) => act(e.currentTarget, async () => {
          await shareLastSeconds((path, body) => engine.post(path, body), 30);
          Object.assign(sheet, { status: 'Link copied · the clip uploads from memory', danger: false });
          await Promise.all([shared.reload(), reload()]);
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
    return [shared.node, here.length ? group('This computer', here) : null, memoryGroup, group('Clips', rows, { id: 'clips-list' }), statusLine()];
  }

  function statusLine() {
    return h('p', { class: 'group__hint', id: 'clips-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status });
  }

  const shared = sharedClips({ opener });
  let parts = null;
  function draw() {
    if (sheet.closed || !parts) return;
    fill(parts.body, content());
  }

  parts = openSheet({
    title: 'Clips', body: content(), opener, size: 'm',
    foot: [button('Done', { kind: 'primary', onClick: () => closeSheet() })],
    // Discards still waiting go ahead: the person asked for them and had the Undo.
    onClose: () => {
      sheet.closed = true;
      shared.dispose();
    },
  });
  reload();
  return parts;
}
