// The Rewind settings sheet and the Host pane's Rewind group: the Rewind and Clips rows and the
// clip requests, answered in place (their toasts stay away while the pane is on screen).

import { store, notify } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { isWeb } from './state.js';
import { button, errorText, fill, h, icon, toggle } from './dom.js';
import { actionRow, group, openSheet, closeSheet, segmented, select, settingRow } from './controls.js';
import { settingsHooks } from './settings.js';
import { openClips } from './clips.js';
import { hostRewind, rewindHooks, rewindSupported } from './rewind.js';
import { requestRows } from './rewind-requests.js';
import { folderPath, liveLine, memoryText, qualityOptions, unavailableText, windowTitle } from './rewind-words.js';

const WINDOWS = [[0, 'Off'], [30, '30 seconds'], [60, '1 minute'], [120, '2 minutes']];
const DEFAULT_FOLDER_WORDS = 'Kestrove, in the videos folder';

export function unavailableRow(id = 'rewind-unavailable') {
  return settingRow({ icon: 'rewind', title: 'Rewind', sub: unavailableText(store.state.engine?.platform), id });
}

// A quality notice or hint with its warning glyph.
export function noticeLine(text, warning) {
  return warning ? h('span', { class: 'notice-line' }, icon('warn', 'icon--s'), ` ${text}`) : text;
}

export function openRewindSettings(opener) {
  const sheet = { settings: null, unsupported: false, defaultDir: null, status: '', danger: false, closed: false };
  const desktop = !isWeb(store.state);
  const say = (text, danger = false) => {
    Object.assign(sheet, { status: text, danger });
    draw();
  };

  async function change(key, value) {
    try {
      const answer = await engine.post('/api/tallowfen/rewind', { [key]: value });
      if (answer && typeof answer === 'object' && 'supported' in answer) sheet.settings = answer;
      else sheet.settings = await engine.get('/api/tallowfen/rewind');
      say('Saved');
    } catch (error) {
      say(errorText(error), true);
      throw error;
    }
  }

  function memoryGroup(s) {
    const windowPick = select(WINDOWS.map(([value, label]) => ({ value, label })), Number(s.seconds) || 0,
      (value) => change('seconds', Number(value)).catch(() => {}), { label: 'Window', id: 'rewind-window' });
    const qualities = qualityOptions(s).map((q) => ({ value: q.value, label: q.label, sub: q.line }));
    const qualityPick = select(qualities, s.quality, (value) => change('quality', value).catch(() => {}), { label: 'Quality', id: 'rewind-quality' });
    const hint = s.quality_notice ? noticeLine(s.quality_notice, true) : `About ${memoryText(s.estimate_mb)} of memory`;
    return group('Memory', [settingRow({ title: 'Window', control: windowPick }), settingRow({ title: 'Quality', control: qualityPick })], { hint, id: 'rewind-memory' });
  }

  function accessGroup(s) {
    const before = segmented([['none', 'Nobody'], ['friends', 'Friends'], ['everyone', 'Everyone']], s.before_join,
      (value) => change('before_join', value).catch(() => draw()), { label: 'Before they joined', id: 'rewind-before' });
    const clips = segmented([['ask', 'Ask me'], ['friends', 'Friends'], ['off', 'Off']], s.clips,
      (value) => change('clips', value).catch(() => draw()), { label: 'Clips', id: 'rewind-clips' });
    return group('Access', [settingRow({ title: 'Before they joined', control: before }), settingRow({ title: 'Clips', control: clips })]);
  }

  function savingGroup(s) {
    const rows = [settingRow({
      title: 'Save to this computer', sub: s.save_local ? 'Save clips as MP4, as recorded' : 'Off · clips stay in memory only',
      control: toggle(Boolean(s.save_local), { label: 'Save to this computer', id: 'rewind-save-local', onChange: (on) => change('save_local', on) }),
    })];
    if (s.save_local) {
      const folder = s.clip_dir || (desktop ? sheet.defaultDir : null);
      const choose = desktop ? button('Choose…', { size: 's', id: 'rewind-folder-choose', onClick: async (e) => {
        const node = e.currentTarget;
        node.disabled = true;
        try {
          const chosen = await invoke('clip_folder_choose', { current: s.clip_dir || sheet.defaultDir || '' });
          if (typeof chosen === 'string' && chosen) await change('clip_dir', chosen);
        } catch (error) {
          say(errorText(error), true);
        } finally {
          node.disabled = false;
        }
      } }) : null;
      rows.push(settingRow({ title: 'Folder', sub: folder ? folderPath(folder) : DEFAULT_FOLDER_WORDS, id: 'rewind-folder', control: choose }));
    }
    return group('Saving clips', rows);
  }

  function privacyGroup(s) {
    const apps = Array.isArray(s.private_apps) && s.private_apps.length ? s.private_apps.join(', ') : 'Kestrove';
    const clear = button('Clear', { size: 's', id: 'rewind-clear', onClick: async (e) => {
      const node = e.currentTarget;
      node.disabled = true;
      try {
        await engine.post('/api/tallowfen/rewind/clear', {});
        say('Rewind cleared · everyone back to live');
      } catch (error) {
        say(errorText(error), true);
      } finally {
        node.disabled = false;
      }
    } });
    return group('Privacy', [
      settingRow({ title: 'Never in rewind', sub: apps, id: 'rewind-private', attrs: { title: 'Kestrove is always private' } }),
      settingRow({ title: 'Everyone back to live', control: clear }),
    ]);
  }

  function content() {
    const status = h('p', { class: 'group__hint', id: 'rewind-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status });
    if (sheet.unsupported) return [group(null, [unavailableRow('rewind-sheet-unavailable')]), status];
    const s = sheet.settings;
    if (!s) return [h('p', { class: 'group__hint', text: sheet.danger ? '' : 'Loading Rewind' }), status];
    return [memoryGroup(s), accessGroup(s), savingGroup(s), privacyGroup(s), status];
  }

  let view = null;
  function draw() {
    if (sheet.closed || !view) return;
    fill(view.body, content());
  }

  async function read() {
    const folder = desktop ? invoke('clip_folder_default').catch(() => null) : Promise.resolve(null);
    try {
      const [answer, dir] = await Promise.all([engine.get('/api/tallowfen/rewind'), folder]);
      rewindSupported(answer);
      sheet.defaultDir = typeof dir === 'string' && dir ? dir : null;
      if (answer?.supported === false) sheet.unsupported = true;
      else sheet.settings = answer;
    } catch (error) {
      rewindSupported(null, error);
      if (error?.status === 404) sheet.unsupported = true;
      else Object.assign(sheet, { status: errorText(error), danger: true });
    }
    draw();
  }

  view = openSheet({
    title: 'Rewind', body: content(), opener, size: 'm',
    foot: [button('Done', { kind: 'primary', id: 'rewind-done', onClick: () => closeSheet() })],
    onClose: () => { sheet.closed = true; },
  });
  read();
  return view;
}

// ---------------------------------------------------------------- the Host pane's rows

export function rewindSettingsRow() {
  const answer = hostRewind().answer;
  const sub = answer ? (answer.enabled ? `${windowTitle(answer.seconds)} · ${liveLine(answer).text}` : 'Off') : null;
  return actionRow({ icon: 'rewind', title: 'Rewind', sub, id: 'rewind-settings-row', onClick: (e) => openRewindSettings(e.currentTarget) });
}

export function clipsSettingsRow() {
  return actionRow({
    icon: 'clip', title: 'Clips', sub: 'In memory until you save or delete them', id: 'clips-settings-row',
    onClick: (e) => openClips(e.currentTarget),
  });
}

// In settings a failed answer is a toast.
export function clipRequestRows() {
  return hostRewind().pending.flatMap((request) => requestRows(request, { prefix: 'settings-clip', fail: (message) => notify(message, 'danger') }));
}

settingsHooks.rewindGroup = () => {
  const { supported } = hostRewind();
  if (supported === null) return null;
  if (!supported) return group('Rewind', [unavailableRow()]);
  return group('Rewind', [rewindSettingsRow(), clipsSettingsRow(), ...clipRequestRows()], { id: 'rewind-group' });
};

rewindHooks.openSettings = (opener) => openRewindSettings(opener);
