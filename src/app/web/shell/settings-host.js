// Settings → Host: Hosting and the PC name, the sound shared and never heard, the microphone,
// the screen and audio device, the guests' quality and hold time, the allowed apps, the key
// map editor, controllers, input and new guests.

import { notify, render, setUi, store } from './store.js';
import { invoke, isWindows } from './ipc.js';
import * as engine from './engine.js';
import { appBlock } from './state.js';
import { busy, button, errorText, fill, h, toggle } from './dom.js';
import {
  actionRow, closeSheet, group, openSheet, segmented, select, settingRow, skeletonRow, stepper,
} from './controls.js';
import {
  PAD_GROUPS, TARGET_LABELS, bindKey, keyLabel, keyName, keysOf, parseMap, serializeMap, targetName, unbindKey,
} from './keymap.js';
import { hostHooks, hostingSwitch } from './computers.js';
import { allowPrompt, macHostGroup, permissionsAdvanced } from './machost.js';
import { oneController, setOneController } from './rights.js';
import {
  invalidate, loadAudio, loadBudget, loadConfig, loadGuests, loadVdisplay, loaded, putRead, settingsHooks,
} from './reads.js';
import {
  EXE_PATTERN, GAMEPAD_TYPES, IDLE_KICK, PC_NAME_MAX, SCREEN_MODES, UPLOAD_LIMIT_MAX_MBPS, UPLOAD_LIMIT_START_MBPS,
  addNeverHeard, formatHoldMs, holdBounds, holdError, holdStep, olderCaps, uploadLimitKbps,
} from './host-words.js';
import { registerPane } from './panes.js';
import { errorRow, saveConfig, sheetSave, textSheet, unsupportedRow } from './settings-rows.js';
import {
  AUDIO_MODES, appName, describeApps, describeAudio, describeMic, describeMicDevice, describeVirtualDisplay,
  exceptLabel,
} from './sound-words.js';

const $ = (id) => document.getElementById(id);

// Groups the Host pane shows while the engine is not ready.
export const offlineHostExtras = [macHostGroup];

hostHooks.allowPrompt = allowPrompt;

function hostingGroup(state, config) {
  const ready = state.engine.state === 'ready';
  const block = appBlock(state);
  const on = Boolean(state.hosting.enabled) && !block;
  const line = !ready ? 'Engine offline' : block ? `Paused · ${block.reason}` : on ? null : 'Hidden from friends';
  const control = hostingSwitch(toggle(on, {
    labelledBy: 'host-hosting-title',
    disabled: !ready || Boolean(state.hosting.busy) || Boolean(block),
    onChange: async (enabled) => {
      try {
        await invoke('hosting_set', { enabled });
      } catch (error) {
        notify(errorText(error), 'danger');
        throw error;
      }
    },
  }), state.hosting);
  const hosting = settingRow({
    icon: 'hosting', tone: on ? 'accent' : null, title: 'Hosting', sub: line, id: 'host-hosting', control,
    attrs: on ? { title: 'Turning it off drops everyone' } : null,
  });
  const name = config.status === 'ready' || config.data
    ? actionRow({
      icon: 'desktop', title: 'PC name', id: 'host-pc-name',
      value: config.data?.config?.brindlow_name || state.hosting.computer_name || '…',
      onClick: (event) => textSheet({
        title: 'PC name', label: 'Name', hint: 'Friends & Farrowick see it', maxlength: PC_NAME_MAX, opener: event.currentTarget,
        value: config.data?.config?.brindlow_name || state.hosting.computer_name || '',
        validate: (value) => (value ? null : 'Name needed'),
        onSave: (value) => saveConfig({ brindlow_name: value }),
      }),
    })
    : skeletonRow();
  return group('Hosting', [hosting, name]);
}

// ---------------------------------------------------------------- live reads of the Host pane

const PER_APP_NEWER = 'Per-app audio selection needs a newer Kestrove engine on this computer.';

// The rows a live read shows in place of its own: unsupported, error with Try again, skeleton;
// null once there is an answer.
function liveProblem(entry, key, { title, sub, error }) {
  if (entry?.status === 'unsupported') return [unsupportedRow(title, sub)];
  if (entry?.data) return null;
  if (entry?.status === 'error') {
    return [errorRow(entry.error, () => {
      invalidate(key);
      render();
    }, error)];
  }
  return [skeletonRow()];
}

async function saveAudio(change) {
  try {
    putRead('audio', await engine.post('/api/tallowfen/audio', change));
  } catch (error) {
    notify(`Couldn’t save: ${errorText(error)}`, 'danger');
    throw error;
  } finally {
    render();
  }
}

export function showNeverHeard() {
  setUi({ tab: 'settings', settingsPane: 'host', hostAdvanced: true });
  requestAnimationFrame(() => $('host-never-heard')?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
}

function fieldWithAdd(id, placeholder, onAdd) {
  const input = h('input', { class: 'field', type: 'text', id, placeholder, autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Program file name' });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: true });
  const add = button('Add', { size: 's', attrs: { dataset: { key: `${id}-add` } } });
  const run = () => {
    const problem = onAdd(input.value);
    error.textContent = problem || '';
    error.hidden = !problem;
    if (!problem) input.value = '';
  };
  add.addEventListener('click', run);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    run();
  });
  return h('div', { class: 'row row--block' }, h('span', { class: 'row__control' }, input, add), error);
}

function chips(names, onAdd) {
  if (!names.length) return null;
  return h('div', { class: 'row row--block chips' }, names.map(([exe, title]) => h('button', {
    type: 'button', class: 'chip', title, dataset: { key: `chip:${exe}` }, text: exe, on: { click: () => onAdd(exe) },
  })));
}

// The running programs, those playing sound first, each once in lower case.
function runningApps(audio) {
  const seen = new Map();
  for (const app of [...(audio.apps ?? [])].sort((a, b) => Number(Boolean(b.playing)) - Number(Boolean(a.playing)))) {
    const exe = String(app.exe ?? '').toLowerCase();
    if (exe && !seen.has(exe)) seen.set(exe, Boolean(app.playing));
  }
  return seen;
}

function appSheet(audio, opener) {
  const apps = runningApps(audio);
  const chosen = String(audio.app ?? '').toLowerCase();
  if (chosen && !apps.has(chosen)) apps.set(chosen, false);
  const radios = [...apps].map(([exe, playing]) => h('label', { class: 'row row--radio' },
    h('input', { type: 'radio', name: 'audio-app', value: exe, checked: exe === chosen }),
    h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: exe }),
      playing ? h('span', { class: 'row__sub', text: 'Playing sound now' }) : null)));
  const list = radios.length ? radios : [settingRow({ title: 'Nothing playing sound', sub: 'Type its file name below' })];
  const input = h('input', { class: 'field field--l', type: 'text', placeholder: 'game.exe', 'aria-label': 'Program file name', autocomplete: 'off', spellcheck: 'false' });
  const { error, save } = sheetSave(input, async () => {
    const typed = input.value.trim().toLowerCase();
    if (typed && !EXE_PATTERN.test(typed)) throw new Error('Just the file name, like game.exe.');
    const app = typed || document.querySelector('input[name="audio-app"]:checked')?.value;
    if (!app) throw new Error('Pick an app or type its file name.');
    putRead('audio', await engine.post('/api/tallowfen/audio', { source: 'app', app }));
    closeSheet();
  });
  openSheet({
    title: 'App friends hear', opener,
    onClose: () => setTimeout(render, 0),
    body: [
      group('Apps playing sound', list, { help: 'Friends hear this program and the programs it starts. Nothing else on this PC.' }),
      group('Or type it', [h('div', { class: 'row row--block' }, input, error)]),
    ],
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), save],
  });
}

function soundChoiceRows(audioEntry) {
  if (audioEntry?.status === 'unsupported') return [unsupportedRow('What friends hear', PER_APP_NEWER)];
  if (audioEntry?.status === 'error' && !audioEntry.data) {
    return [errorRow(audioEntry.error, () => {
      invalidate('audio');
      render();
    }, 'Couldn’t read the audio settings')];
  }
  const audio = audioEntry?.data ?? null;
  const supported = audio?.supported !== false;
  const modes = supported ? AUDIO_MODES.map(([value, label, sub]) => ({ value, label, sub })) : [{ value: 'system', label: 'Everything', sub: AUDIO_MODES[1][2] }];
  if (supported && audio?.source === 'exclude') modes.push({ value: 'exclude', label: exceptLabel(audio), sub: 'Set in Advanced' });
  const current = supported ? audio?.source : 'system';
  const pick = select(modes, current ?? null, (value, event) => {
    if (value === 'app' && !audio.app) {
      appSheet(audio, $('host-sound-choice-menu'));
      return;
    }
    saveAudio({ source: value }).catch(() => {});
  }, { labelledBy: 'host-sound-choice-title', id: 'host-sound-choice-menu', disabled: !audio });
  const rows = [settingRow({ icon: 'speaker', title: 'What friends hear', sub: describeAudio(audio) || null, id: 'host-sound-choice', control: pick })];
  if (audio && supported && audio.source === 'app') {
    rows.push(actionRow({
      title: 'App', sub: 'Friends hear this program and what it starts.', value: audio.app || 'Choose…', id: 'host-sound-app',
      onClick: (event) => appSheet(audio, event.currentTarget),
    }));
  }
  if (audio && supported && audio.source === 'exclude') {
    rows.push(actionRow({ title: 'Never heard', sub: 'Change in Advanced', value: describeApps(audio.exclude), id: 'host-sound-never', onClick: showNeverHeard }));
  }
  return rows;
}

function sharingGroup(config) {
  if (!(config.status === 'ready' || config.data)) return group('Sharing', [skeletonRow()]);
  const on = engine.asBool(config.data.config.stream_audio, true);
  const sound = settingRow({
    icon: 'speaker', title: 'Sound', sub: on ? 'This PC’s sound' : 'Off', id: 'host-sound',
    control: toggle(on, { labelledBy: 'host-sound-title', onChange: (next) => saveConfig({ stream_audio: next ? null : 'disabled' }) }),
  });
  return group('Sharing', [sound, on ? soundChoiceRows(loadAudio()) : null]);
}

// ---------------------------------------------------------------- Advanced: sound and screen

function neverHeardGroup() {
  const help = 'Like voice chat. Kestrove itself is never heard.';
  const entry = loadAudio();
  const problem = liveProblem(entry, 'audio', {
    title: 'Apps friends never hear', sub: 'Per-app sound needs a newer Kestrove engine on this computer.', error: 'Couldn’t read the audio settings',
  });
  if (problem) return group('Never heard', problem, { help, id: 'host-never-heard' });
  const audio = entry.data;
  if (audio.supported === false) {
    return group('Never heard', [settingRow({ title: 'Not on this computer', sub: describeAudio(audio) })], { help, id: 'host-never-heard' });
  }
  const list = (audio.exclude ?? []).map((exe) => String(exe).toLowerCase());
  const on = audio.source === 'exclude';
  const rows = [settingRow({
    title: 'Everything except these', id: 'host-except',
    attrs: { title: on ? 'On: whatever you share, friends hear all but these' : 'Off: Automatic leaves these out on screens' },
    control: toggle(on, { labelledBy: 'host-except-title', onChange: (next) => saveAudio({ source: next ? 'exclude' : 'auto' }) }),
  })];
  const names = list.map(appName);
  for (const [index, exe] of list.entries()) {
    const shared = names.filter((name) => name === names[index]).length > 1;
    const remove = button(`Let friends hear ${exe} again`, {
      kind: 'icon quiet', iconName: 'x', size: 's', attrs: { title: 'Hear it again', dataset: { key: `never-remove:${exe}` } },
    });
    remove.addEventListener('click', () => busy(remove, () => saveAudio({ exclude: list.filter((e) => e !== exe) })));
    rows.push(settingRow({ title: shared ? exe.replace(/\.exe$/i, '') : names[index], sub: exe, control: remove, attrs: { dataset: { key: `never:${exe}` } } }));
  }
  if (!list.length) rows.push(settingRow({ title: 'None', sub: 'Friends hear every app' }));
  const add = (typed) => {
    const next = addNeverHeard(list, typed);
    if (next.error) return next.error;
    if (next.list.length !== list.length) saveAudio({ exclude: next.list }).catch(() => {});
    return null;
  };
  rows.push(fieldWithAdd('never-heard-field', 'game.exe', add));
  const running = [...runningApps(audio)].filter(([exe]) => !list.includes(exe)).map(([exe, playing]) => [exe, playing ? 'Playing sound now' : 'Running']);
  rows.push(chips(running, add));
  return group('Never heard', rows, { help, id: 'host-never-heard' });
}

function micGroup() {
  const help = 'Your devices only';
  const entry = loadAudio();
  const mic = entry?.data?.mic;
  if (entry?.status === 'unsupported' || (entry?.data && !mic)) {
    return group('Your microphone', [unsupportedRow('Talk through this PC', 'Owner microphone forwarding needs a newer Kestrove engine on this computer.')], { help });
  }
  if (!mic) {
    return group('Your microphone', liveProblem(entry, 'audio', { title: 'Talk through this PC', error: 'Couldn’t read the microphone status' }), { help });
  }
  const rows = [settingRow({
    icon: 'mic', tone: mic.enabled ? 'accent' : null, title: 'Talk through this PC', sub: describeMic(mic), id: 'host-mic',
    control: toggle(Boolean(mic.enabled), { labelledBy: 'host-mic-title', disabled: mic.supported === false, onChange: (next) => saveAudio({ owner_mic: next }) }),
  })];
  if (mic.enabled) {
    rows.push(actionRow({
      title: 'Virtual mic', sub: describeMicDevice(mic), value: mic.mic_device || 'Automatic', id: 'host-mic-device',
      attrs: mic.record_device ? { title: `Pick “${mic.record_device}” in your voice chat or a game` } : null,
      onClick: (event) => textSheet({
        title: 'Virtual microphone', label: 'Part of the playback device name (empty = automatic)', placeholder: 'Virtual cable input',
        maxlength: 128, hint: 'Your voice is played into this device; apps record from its microphone side.', opener: event.currentTarget,
        value: mic.mic_device || '', onSave: (value) => saveAudio({ mic_device: value }),
      }),
    }));
  }
  return group('Your microphone', rows, { help });
}

function screenGroup(config) {
  const help = 'Your devices only';
  if (!(config.status === 'ready' || config.data)) return group('Your screen', [skeletonRow()], { help });
  const entry = loadVdisplay();
  const failed = entry?.status === 'error' && !entry.data;
  const mode = config.data.config.virtual_display || 'headless';
  const control = segmented(SCREEN_MODES.map(([value, label, title]) => [value, label, { title }]), mode, (value) => {
    saveConfig({ virtual_display: value === 'headless' ? null : value }).then(() => invalidate('vdisplay'), () => render());
  }, { label: 'Virtual screen mode', id: 'host-screen-mode', disabled: failed });
  const rows = [h('div', { class: 'row row--block' }, control)];
  if (entry?.status === 'unsupported') rows.push(settingRow({ title: 'Virtual screen', sub: 'Engine update needed', id: 'host-vdisplay' }));
  else if (failed) {
    rows.push(errorRow(entry.error, () => {
      invalidate('vdisplay');
      render();
    }, 'Couldn’t read the screen status'));
  } else rows.push(settingRow({ icon: 'desktop', title: 'Virtual screen', sub: describeVirtualDisplay(entry?.data ?? null), id: 'host-vdisplay' }));
  return group('Your screen', rows, { help });
}

function audioDeviceGroup(config) {
  if (!(config.status === 'ready' || config.data)) return group('Audio', [skeletonRow()]);
  const sink = config.data.config.audio_sink || '';
  return group('Audio', [actionRow({
    icon: 'speaker', title: 'Audio device', value: sink || 'System default', id: 'host-audio-device',
    onClick: (event) => textSheet({
      title: 'Audio device', label: 'Device', placeholder: 'System default', hint: 'Empty = system default', value: sink, opener: event.currentTarget,
      onSave: (value) => saveConfig({ audio_sink: value || null }),
    }),
  })]);
}

// ---------------------------------------------------------------- Advanced: guests and input

const HEIGHT_CEILINGS = [[0, 'No limit'], [720, '720p'], [1080, '1080p'], [1440, '1440p'], [2160, '4K']];
const RATE_CEILINGS = [[0, 'No limit'], [30, '30 fps'], [60, '60 fps'], [120, '120 fps'], [144, '144 fps']];

function guestQualityGroup() {
  const help = 'Guests only · your devices aren’t limited';
  const entry = loadBudget();
  const unsupported = [unsupportedRow('Max quality for guests')];
  if (entry?.data && !entry.data.guest_max) return group('Guest quality', unsupported, { help });
  const problem = liveProblem(entry, 'budget', { title: 'Max quality for guests', sub: undefined, error: 'Couldn’t read the limits' });
  if (problem) return group('Guest quality', problem, { help });
  const max = entry.data.guest_max;
  const row = (field, title, list) => {
    const current = list.some(([value]) => value === Number(max[field])) ? Number(max[field]) : 0;
    const label = list.find(([value]) => value === current)[1];
    const menu = select(list.map(([value, text]) => ({ value: String(value), label: text })), String(current), async (value) => {
      const change = { [field]: Number(value) };
      try {
        const answer = await engine.post('/api/tallowfen/stream-budget', { guest_max: change });
        putRead('budget', { ...entry.data, ...answer, guest_max: answer?.guest_max ?? { ...max, ...change } }, { at: 0 });
      } catch (error) {
        notify(`Couldn’t save: ${errorText(error)}`, 'danger');
      }
      render();
    }, { labelledBy: `host-guest-${field}-title`, id: `host-guest-${field}-menu` });
    return settingRow({
      title, id: `host-guest-${field}`, control: menu,
      attrs: { title: current ? `Guests get at most ${label}` : 'Guests choose up to what this PC sends' },
    });
  };
  return group('Guest quality', [row('height', 'Resolution', HEIGHT_CEILINGS), row('fps', 'Frame rate', RATE_CEILINGS)], { help });
}

async function savePriority(change) {
  const entry = loaded('guests');
  try {
    const answer = await engine.post('/api/tallowfen/host-priority', change);
    const priority = answer?.host_priority ?? { ...entry?.data?.host_priority, ...change };
    if (entry?.data) putRead('guests', { ...entry.data, host_priority: priority }, { at: entry.at });
  } catch (error) {
    notify(`Couldn’t change exclusive input: ${errorText(error)}`, 'danger');
    throw error;
  } finally {
    render();
  }
}

// The hold control's typed text, its error and a failed save survive renders while the
// bounds and the saved value stay the same.
const holdDraft = { key: null, text: null, error: null, saveError: null };
let holdTimer = 0;

function holdControl(priority) {
  const bounds = holdBounds(priority);
  const saved = Math.round(Number(priority.hold_ms) || bounds.min);
  const key = `${bounds.min}/${bounds.max}/${saved}`;
  if (holdDraft.key !== key) Object.assign(holdDraft, { key, text: null, error: null, saveError: null });
  const off = !priority.enabled;
  const input = h('input', {
    class: 'field field--num', type: 'text', inputmode: 'numeric', id: 'host-hold-field', 'aria-labelledby': 'host-hold-title',
    value: holdDraft.text ?? String(saved), disabled: off, 'aria-invalid': holdDraft.error ? 'true' : null,
  });
  const error = h('p', { class: 'field-error', role: 'alert', hidden: !(holdDraft.error || holdDraft.saveError), text: holdDraft.error || holdDraft.saveError || '' });
  const shown = () => (holdError(input.value, { min: 0, max: Number.MAX_SAFE_INTEGER }) ? saved : Number(input.value.trim()));
  const commit = async (value) => {
    clearTimeout(holdTimer);
    try {
      await savePriority({ enabled: priority.enabled ?? true, hold_ms: value });
    } catch (failure) {
      holdDraft.saveError = errorText(failure);
      render();
    }
  };
  const step = (how) => {
    const next = holdStep(shown(), how, bounds);
    input.value = String(next);
    holdDraft.text = input.value;
    holdDraft.error = null;
    error.hidden = true;
    clearTimeout(holdTimer);
    holdTimer = setTimeout(() => commit(next), 450);
  };
  const validate = () => {
    if (input.value.trim() === String(saved) && !holdDraft.text) return;
    const problem = holdError(input.value, bounds);
    holdDraft.text = input.value;
    holdDraft.error = problem;
    error.textContent = problem || '';
    error.hidden = !problem;
    input.setAttribute('aria-invalid', String(Boolean(problem)));
    if (!problem && Number(input.value.trim()) !== saved) commit(Number(input.value.trim()));
  };
  input.addEventListener('keydown', (event) => {
    if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(event.key)) {
      event.preventDefault();
      step(event.key);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      validate();
    }
  });
  input.addEventListener('change', validate);
  const less = button('Less', { size: 's', attrs: { dataset: { key: 'hold-less' }, disabled: off } });
  const more = button('More', { size: 's', attrs: { dataset: { key: 'hold-more' }, disabled: off } });
  less.addEventListener('click', () => step('less'));
  more.addEventListener('click', () => step('more'));
  const unit = h('span', { class: 'field__unit', title: `${Number((saved / 1000).toFixed(3))} s`, text: 'ms' });
  const note = saved > bounds.max
    ? `Saved ${saved} ms · kept until edited`
    : !bounds.reported ? `${bounds.min}–${bounds.max} ms · engine update for less` : null;
  return [h('span', { class: 'hold' }, less, input, unit, more), note ? h('p', { class: 'row__note', text: note }) : null, error];
}

function allowedAppsSheet(config, opener) {
  let list = String(config.approved_apps ?? '').split(',').map((e) => e.trim().toLowerCase()).filter(Boolean);
  const body = h('div');
  const running = () => {
    const windows = loaded('share')?.data?.sources?.windows ?? [];
    return [...new Set(windows.map((w) => String(w.exe ?? '').toLowerCase()).filter(Boolean))].filter((exe) => !list.includes(exe));
  };
  const add = (typed) => {
    const name = String(typed ?? '').trim().toLowerCase();
    if (!name) return null;
    if (!/^[^\\/:*?"<>|,]+$/.test(name)) return 'Just the file name, like game.exe.';
    if (!list.includes(name)) list = [...list, name];
    draw();
    return null;
  };
  const draw = () => {
    const rows = list.length ? list.map((exe) => settingRow({
      title: exe, attrs: { dataset: { key: `allowed:${exe}` } },
      control: button(`Remove ${exe}`, { kind: 'icon quiet', iconName: 'x', size: 's', onClick: () => { list = list.filter((e) => e !== exe); draw(); } }),
    })) : [settingRow({ title: 'Any app', sub: 'No foreground app restriction' })];
    fill(body, group('Allowed apps', [rows, fieldWithAdd('allowed-field', 'game.exe', add), chips(running().map((exe) => [exe, 'Running']), add)], {
      help: 'While a program outside this list is the active foreground window on Windows, browser guests’ picture, sound and input pause (and Kestrove Player guest input pauses) until an allowed program is back in front. Background or side-by-side windows on a shared screen are not hidden, and paired Farrowick devices are not affected.',
    }));
  };
  draw();
  const save = button('Save', { kind: 'primary' });
  save.addEventListener('click', () => busy(save, async () => {
    await saveConfig({ approved_apps: list.length ? list.join(',') : null });
    closeSheet();
  }));
  openSheet({
    title: 'Allowed apps', opener, body, onClose: () => setTimeout(render, 0),
    foot: [button('Cancel', { kind: 'quiet', onClick: () => closeSheet() }), save],
  });
}

function exclusiveRows() {
  const entry = loadGuests();
  const priority = entry?.data?.host_priority;
  if (entry?.status === 'unsupported' || (entry?.data && !priority)) {
    return [unsupportedRow('Exclusive input', 'Engine update needed')];
  }
  if (!priority) return liveProblem(entry, 'guests', { title: 'Exclusive input', error: 'Couldn’t read exclusive input' });
  const bounds = holdBounds(priority);
  return [
    settingRow({
      icon: 'gamepad', tone: priority.active ? 'warn' : null, title: 'Exclusive input', id: 'host-exclusive',
      sub: priority.active ? 'Active · guests paused' : null, attrs: { title: 'When you move, guests pause' },
      control: toggle(Boolean(priority.enabled), { labelledBy: 'host-exclusive-title', onChange: (enabled) => savePriority({ enabled }) }),
    }),
    settingRow({
      icon: 'timer', title: 'Hold time', id: 'host-hold', extra: null,
      attrs: { title: `How long guests stay paused after you stop · ${formatHoldMs(bounds.min)}–${formatHoldMs(bounds.max)}` },
      control: holdControl(priority),
    }),
  ];
}

function allowedAppsRow(state, config) {
  const list = String(config.approved_apps ?? '').split(',').map((e) => e.trim()).filter(Boolean);
  const platform = config.platform || state.engine.platform;
  const windows = platform ? platform === 'windows' : isWindows;
  return actionRow({
    icon: 'window', title: 'Allowed apps', id: 'host-allowed-apps', sub: windows ? null : 'Windows only',
    value: list.length ? `${list.length} ${list.length === 1 ? 'program' : 'programs'}` : 'Every app',
    attrs: { title: 'Guests pause when another app is in front', disabled: !windows },
    onClick: (event) => allowedAppsSheet(config, event.currentTarget),
  });
}

// ---------------------------------------------------------------- key map editor

// The editor's state outlives renders; a new engine starts it over.
const keymap = { bindings: null, savedValue: null, capturing: null, open: false };

function resetKeymap() {
  Object.assign(keymap, { bindings: null, savedValue: null, capturing: null, open: false });
}

settingsHooks.engineChanged.push(resetKeymap);

function keymapDirty() {
  return keymap.bindings !== null && serializeMap(keymap.bindings) !== keymap.savedValue;
}

function capture(event) {
  if (!keymap.capturing) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.repeat) return;
  if (event.key === 'Escape' || event.code === 'Escape') {
    keymap.capturing = null;
    render();
    return;
  }
  const key = keyName(event);
  if (!key) return;
  keymap.bindings = bindKey(keymap.bindings, key, keymap.capturing);
  keymap.capturing = null;
  render();
}

if (typeof window !== 'undefined') window.addEventListener('keydown', capture, true);

function keycaps(keys) {
  return keys.length ? keys.map((key) => h('kbd', { class: 'keycap', text: keyLabel(key) })) : h('span', { class: 'keymap__none', text: 'Not set' });
}

function keymapEditor() {
  const capturing = keymap.capturing;
  const banner = capturing
    ? h('p', { class: 'keymap__banner', role: 'status', text: `Press a key for ${targetName(capturing)} · Esc cancels` })
    : null;
  const groups = PAD_GROUPS.map((padGroup) => h('div', { class: 'keymap__group' },
    h('h4', { class: 'keymap__title', text: padGroup.label }),
    h('div', { class: 'keymap__targets' }, padGroup.targets.map((target) => {
      const keys = keysOf(keymap.bindings, target);
      const pick = h('button', {
        type: 'button', class: 'keymap__target', dataset: { key: `keymap:${target}` },
        'aria-pressed': String(capturing === target),
        'aria-label': `${targetName(target)}: ${keys.length ? keys.map(keyLabel).join(', ') : 'no key'}`,
        on: { click: () => { keymap.capturing = keymap.capturing === target ? null : target; render(); } },
      }, h('span', { class: 'keymap__label', text: TARGET_LABELS[target] }), keycaps(keys));
      const removes = capturing === target ? keys.map((key) => button(`Remove ${key} from ${targetName(target)}`, {
        kind: 'icon quiet', iconName: 'x', size: 's', attrs: { dataset: { key: `keymap-remove:${key}` } },
        onClick: () => { keymap.bindings = unbindKey(keymap.bindings, key, target); render(); },
      })) : [];
      return h('span', { class: 'keymap__slot' }, pick, removes);
    }))));
  const defaults = button('Use the default keys', { kind: 'quiet', size: 's', attrs: { dataset: { key: 'keymap-defaults' } } });
  defaults.addEventListener('click', () => {
    keymap.bindings = parseMap('');
    render();
  });
  const save = button('Save map', { kind: 'primary', size: 's', attrs: { dataset: { key: 'keymap-save' } } });
  save.disabled = !keymapDirty();
  save.addEventListener('click', () => busy(save, async () => {
    const value = serializeMap(keymap.bindings);
    await saveConfig({ kbm_gamepad_map: value });
    keymap.savedValue = value;
    notify('Key map saved', 'ok');
  }));
  return h('div', { class: 'row row--block keymap', id: 'keymap-editor' }, banner, groups, h('div', { class: 'keymap__actions' }, defaults, save));
}

function controllersGroup(config) {
  const read = config.status === 'ready' || Boolean(config.data);
  if (read && keymap.bindings === null) {
    keymap.bindings = parseMap(config.data?.config?.kbm_gamepad_map ?? '');
    keymap.savedValue = serializeMap(keymap.bindings);
  }
  const value = !read ? '…' : keymapDirty() ? 'Unsaved changes' : keymap.savedValue === '' ? 'Default keys' : 'Custom';
  const row = actionRow({
    icon: 'keyboard', title: 'Keys → gamepad', sub: 'Guest keyboard map', value, chevron: 'down', id: 'host-keymap',
    attrs: { 'aria-expanded': String(keymap.open), disabled: !read },
    onClick: () => {
      keymap.open = !keymap.open;
      if (!keymap.open) keymap.capturing = null;
      render();
    },
  });
  const pad = read ? config.data.config.gamepad || 'auto' : null;
  const padMenu = select(GAMEPAD_TYPES.map(([value, label, sub]) => ({ value, label, sub })), pad,
    (value) => saveConfig({ gamepad: value === 'auto' ? null : value }).catch(() => render()),
    { labelledBy: 'host-gamepad-title', id: 'host-gamepad-menu', disabled: !read });
  const type = settingRow({ icon: 'gamepad', title: 'Virtual gamepad type', id: 'host-gamepad', control: padMenu, attrs: { title: 'The controller games see' } });
  return group('Controllers', [type, row, read && keymap.open ? keymapEditor() : null]);
}

function inputGroup(state, config) {
  if (!(config.status === 'ready' || config.data)) return group('Input', [exclusiveRows(), skeletonRow()]);
  const minutes = String(engine.asNumber(config.data.config.idle_kick_minutes, 0));
  const current = IDLE_KICK.some(([value]) => value === minutes) ? minutes : '0';
  const menu = select(IDLE_KICK.map(([value, label]) => ({ value, label })), current,
    (value) => saveConfig({ idle_kick_minutes: value === '0' ? null : value }).catch(() => render()),
    { labelledBy: 'host-idle-kick-title', id: 'host-idle-kick-menu' });
  return group('Input', [exclusiveRows(), settingRow({
    icon: 'timer', title: 'Idle kick', id: 'host-idle-kick', control: menu,
    attrs: { title: 'Removes guests whose controllers go silent; watchers stay' },
  }), allowedAppsRow(state, config.data.config)]);
}

function bitrateGroup(config) {
  const help = 'Every stream from this PC · fixed, never measured';
  if (!(config.status === 'ready' || config.data)) return group('Bitrate limit', [skeletonRow()], { help });
  const file = config.data.config;
  const saved = uploadLimitKbps(file);
  const start = saved ? Math.min(UPLOAD_LIMIT_MAX_MBPS, Math.round(saved / 1000)) : UPLOAD_LIMIT_START_MBPS;
  const amount = stepper({
    value: start, min: 1, max: UPLOAD_LIMIT_MAX_MBPS, step: 1, format: (mbps) => `${mbps} Mbps`, labelledBy: 'host-upload-limit-title',
    onChange: (mbps) => saveConfig({ webrtc_bitrate_kbps: String(mbps * 1000) }).catch(() => render()),
  });
  amount.hidden = !saved;
  const shownMbps = () => Number(amount.querySelector('.stepper__value').getAttribute('aria-valuenow')) || start;
  const limit = toggle(Boolean(saved), {
    label: 'Upload limit per viewer',
    onChange: async (on) => {
      await saveConfig({ webrtc_bitrate_kbps: on ? String(shownMbps() * 1000) : null });
    },
  });
  const rows = [settingRow({
    icon: 'gauge', title: 'Limit per viewer', id: 'host-upload-limit', control: [amount, limit],
    attrs: { title: saved ? 'No stream goes above it' : 'Off: each viewer’s own Bandwidth' },
  })];
  const caps = olderCaps(file);
  if (caps) {
    const reset = button('Reset', { kind: 'quiet', size: 's', attrs: { title: 'Back to the engine’s own ceilings', dataset: { key: 'caps-reset' } } });
    reset.addEventListener('click', () => busy(reset, () => saveConfig({
      webrtc_max_width: null, webrtc_max_height: null, webrtc_fps: null, webrtc_bitrate_min_kbps: null,
    })));
    rows.push(settingRow({ title: 'Also capped', sub: caps, id: 'host-older-caps', control: reset }));
  }
  return group('Bitrate limit', rows, { help });
}

// How new guests start; the one switch here moves input from whoever holds it when given.
function newGuestsGroup(state) {
  const control = toggle(oneController(state), {
    labelledBy: 'host-one-controller-title',
    onChange: async (on) => {
      try {
        await setOneController(on);
      } catch (error) {
        notify(errorText(error), 'danger');
        throw error;
      }
    },
  });
  return group('New guests', [settingRow({
    icon: 'gamepad', title: 'One in control', id: 'host-one-controller', control,
    attrs: { title: 'Giving someone input moves it from whoever has it' },
  })], { help: 'Links start view only and ask you first · invited friends don’t ask · your devices get full control' });
}

// The Host pane: the configuration's error row, Mac hosting, Hosting, Sharing's sound, and
// behind the Advanced row the rarely changed rest.
function hostPane(state, ui) {
  const config = loadConfig() ?? { status: 'loading', data: null };
  const configError = config.status === 'error'
    ? errorRow(config.error, () => {
      invalidate('config');
      render();
    })
    : null;
  const advanced = actionRow({
    icon: 'sliders', title: 'Advanced', chevron: 'down', id: 'host-advanced',
    attrs: { title: 'Virtual screen, audio device, microphone, limits, input', 'aria-expanded': String(Boolean(ui.hostAdvanced)) },
    onClick: () => setUi({ hostAdvanced: !store.ui.hostAdvanced }),
  });
  const advancedGroups = ui.hostAdvanced
    ? [screenGroup(config), audioDeviceGroup(config), neverHeardGroup(), settingsHooks.marksGroup?.(state, ui) ?? null, micGroup(), bitrateGroup(config), guestQualityGroup(),
      inputGroup(state, config), controllersGroup(config), permissionsAdvanced(state)]
    : [];
  return [configError, macHostGroup(state), hostingGroup(state, config), settingsHooks.liveStatusGroup?.(state) ?? null,
    settingsHooks.rewindGroup?.(state, ui) ?? null, sharingGroup(config), newGuestsGroup(state),
    group(null, [advanced]), advancedGroups];
}

registerPane('host', hostPane);
