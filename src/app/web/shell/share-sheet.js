// The Share sheet: what people see (a whole screen or one app's window, with large previews)
// and hear (the sound choice), and the one button that starts sharing or switches what is
// shared. The draft follows the live source until the person picks, and the sheet closes when
// the engine target changes under it.

import { notify, render, store, subscribe } from './store.js';
import { invoke } from './ipc.js';
import * as engine from './engine.js';
import { appBlock, engineTarget, isWeb } from './state.js';
import { busy, button, errorText, fill, h, icon, toggle, working } from './dom.js';
import {
  actionRow, closeSheet, disclosure, group, openSheet, select, settingRow, tabs, whenSheetClosed,
} from './controls.js';
import { hostHooks } from './computers.js';
import { panelHooks } from './panel-hooks.js';
import { loadAudio, loadShare, putRead, refreshRead, retryFailed, settingsHooks, syncEngineLoads } from './reads.js';
import { showNeverHeard } from './settings-host.js';
import {
  choicePayload, describeShareState, isProtectedWindowCaptureSupported, sameChoice, sourceName, windowAppName,
  windowName,
} from './share-gates.js';
import { BROWSER_AUDIO_NAMES, appName, describeApps, exceptLabel, shareSoundHint, shortSound } from './sound-words.js';

const THUMB_W = 640;

const sheet = { open: false, parts: null, target: null, draft: null, picked: false, tab: null, tabPicked: false, sound: null, soundPicked: false, error: null, then: null };

function shareData() {
  const entry = loadShare();
  return { entry, share: entry?.data?.share ?? null, sources: entry?.data?.sources ?? { displays: [], windows: [] } };
}

function liveSource(share) {
  const source = share?.source;
  return source ? { type: source.type, id: source.id } : null;
}

function isLiveNow(state) {
  return state.hosting.enabled && state.engine.state === 'ready' && !appBlock(state);
}

// What is shared now for the Live panel, or null until the share read answers.
export function sharedNow() {
  const { entry, share, sources } = shareData();
  if (!entry?.data) return null;
  const audio = loadAudio()?.data;
  const source = liveSource(share);
  return {
    type: source?.type === 'window' ? 'window' : 'display',
    name: sourceName(source, sources, share),
    sound: audio ? shortSound(audio) : 'Reading sound…',
    state: describeShareState(share, sources),
  };
}

// The host card's source line: what is shared and its sound once read; a failed read waits for
// the Share sheet, which reads it again.
export function hostSourceLine(state) {
  syncEngineLoads(state);
  const entry = loadShare();
  if (entry?.status === 'error') return { text: 'Source unavailable · open Share to retry', tone: 'warn' };
  if (entry?.status === 'unsupported') return { text: 'Source unavailable', tone: 'warn' };
  const now = sharedNow();
  if (!now) return { text: 'Reading source…', tone: null };
  return { text: `${now.name} · ${now.sound}`, tone: null };
}

hostHooks.source = hostSourceLine;

function canPickApps(state, audio) {
  return state.engine.platform !== 'macos' && audio?.supported !== false;
}

// ---------------------------------------------------------------- parts

function privacyLine(tab, share, sources) {
  const isolated = isProtectedWindowCaptureSupported(sources);
  const lines = [];
  if (tab === 'screens') lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'warn' } }, icon('computers', 'icon--s'), h('span', { text: 'Whole screen' }), h('span', { class: 'row__sub', text: 'Pop-ups too' })));
  else if (isolated) lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'ok' }, title: 'Sharing pauses if the app closes.' }, icon('shield', 'icon--s'), h('span', { text: 'Only this app' })));
  else lines.push(h('p', { class: 'share__privacy', dataset: { tone: 'danger' } }, icon('warn', 'icon--s'), h('span', { text: 'App sharing unavailable' })));
  if (share?.source?.type === 'window' && (share.state ?? 'active') !== 'active') {
    const words = describeShareState(share, sources);
    lines.push(h('p', { class: 'share__privacy', dataset: { tone: words.tone }, title: words.reason || null, text: words.text }));
  }
  if (sources.displays_selectable === false) lines.push(h('p', { class: 'row__sub', text: 'Farrowick live · its screen shows' }));
  return lines;
}

function thumbnail(type, id) {
  const origin = store.state.engine.api_origin;
  const fallback = () => h('span', { class: 'share__thumb share__thumb--glyph', 'aria-hidden': 'true' }, icon(type === 'window' ? 'window' : 'computers', 'icon--l'));
  if (!origin) return fallback();
  const img = h('img', { class: 'share__thumb', alt: '', src: `${origin}/_app/thumbnail?type=${type}&id=${encodeURIComponent(id)}&w=${THUMB_W}` });
  img.addEventListener('error', () => img.replaceWith(fallback()), { once: true });
  return img;
}

function card({ type, id, name, line, tip }, share, state) {
  const choice = { type, id };
  const live = isLiveNow(state) && sameChoice(choice, liveSource(share), shareData().sources);
  const picked = sameChoice(choice, sheet.draft, shareData().sources);
  const liveState = share?.state && share.state !== 'active' ? share.state : null;
  const said = [name, line, live ? (liveState ? `live, ${liveState}` : 'live now') : null].filter(Boolean).join(', ');
  const node = h('button', {
    type: 'button', class: 'share__card', role: 'radio', 'aria-checked': String(picked), 'aria-label': said, title: tip || null,
    dataset: { type, id: String(id), key: `source:${type}:${id}` },
  }, thumbnail(type, id),
  live ? h('span', { class: 'share__live', text: liveState ? `Live · ${liveState}` : 'Live' }) : null,
  picked ? h('span', { class: 'share__check', 'aria-hidden': 'true' }, icon('check', 'icon--s')) : null,
  h('span', { class: 'share__name', text: name }), line ? h('span', { class: 'row__sub', text: line }) : null);
  node.addEventListener('click', () => {
    sheet.draft = choice;
    sheet.picked = true;
    drawSheet(true);
    document.querySelector(`#share-grid [data-key="source:${type}:${id}"]`)?.focus();
  });
  return node;
}

function grid(state, entry, share, sources) {
  const root = h('div', { class: 'share__grid', id: 'share-grid', role: 'radiogroup', 'aria-label': 'What people see' });
  if (!entry?.data) {
    root.append(h('div', { class: 'share__card share__card--wait' }, working('Finding apps and screens…')), h('div', { class: 'share__card share__card--wait' }));
    return root;
  }
  if (sheet.tab === 'screens') {
    const displays = sources.displays ?? [];
    if (!displays.length) root.append(h('p', { class: 'row__sub', text: 'No screens found.' }));
    for (const d of displays) {
      root.append(card({ type: 'display', id: d.id, name: sourceName({ type: 'display', id: d.id }, sources), line: `${d.width}×${d.height}${d.primary ? ' · Main' : ''}` }, share, state));
    }
    return root;
  }
  if (!isProtectedWindowCaptureSupported(sources)) {
    const words = sources.windows_supported ? 'Engine update needed' : state.engine.platform === 'macos' ? 'Screens only on Mac' : 'Needs Windows & a supported GPU';
    root.append(h('p', { class: 'share__notice', title: sources.windows_unavailable_reason || null, text: words }));
    return root;
  }
  const windows = sources.windows ?? [];
  if (!windows.length) root.append(h('p', { class: 'row__sub', text: 'No app windows open.' }));
  for (const w of windows) {
    const app = windowAppName(w);
    root.append(card({ type: 'window', id: w.id, name: windowName(w, windows), tip: w.title && w.title !== app ? `${w.title} · ${app}` : app }, share, state));
  }
  return root;
}

function soundRow(state) {
  const entry = loadAudio();
  const audio = entry?.data ?? null;
  if (!audio) {
    if (entry?.status === 'error') {
      const retry = button('Try again', { size: 's', id: 'share-sound-retry', onClick: () => { retryFailed('audio'); loadAudio(); render(); } });
      return settingRow({ icon: 'speaker', title: 'Sound', sub: 'Couldn’t read sound', danger: true, control: retry, id: 'share-sound' });
    }
    return settingRow({ icon: 'speaker', title: 'Sound', sub: entry?.status === 'unsupported' ? 'Engine update needed' : 'Checking…', id: 'share-sound' });
  }
  if (!canPickApps(state, audio)) {
    const words = state.engine.platform === 'macos' ? 'All of this Mac’s sound' : 'Single apps need Windows 11';
    return settingRow({ icon: 'speaker', title: 'Sound', sub: words, id: 'share-sound', control: select([{ value: 'system', label: 'Everything' }], 'system', () => {}, { disabled: true, label: 'Sound' }) });
  }
  const saved = audio.source;
  const current = sheet.soundPicked ? sheet.sound : saved;
  const options = [{ value: 'auto', label: 'Automatic' }, { value: 'system', label: 'Everything' }];
  if (saved === 'app' || current === 'app') options.push({ value: 'app', label: audio.app ? `Only ${describeApps([audio.app])}` : 'One app' });
  if (saved === 'exclude' || current === 'exclude') options.push({ value: 'exclude', label: exceptLabel(audio) });
  const unapplied = current !== saved || (sheet.picked && !sameChoice(sheet.draft, liveSource(shareData().share), shareData().sources));
  const hint = unapplied ? shareSoundHint({ ...audio, source: current, now: null }) : shareSoundHint(audio);
  const pick = select(options, current, (value) => {
    sheet.sound = value;
    sheet.soundPicked = true;
    drawSheet(true);
  }, { label: 'Sound', id: 'share-sound-choice' });
  const rows = [settingRow({ icon: 'speaker', title: 'Sound', sub: hint, id: 'share-sound', control: pick })];
  const screensOnly = current === 'auto' ? ' on screens' : '';
  if (current === 'auto' || current === 'exclude') {
    const browsers = leftOutBrowsers(audio);
    if (browsers.length) rows.push(h('p', { class: 'row row--block row__sub', id: 'share-left-out', text: `Left out${screensOnly}: ${describeApps(browsers)}` }));
  }
  const details = [];
  if (current === 'auto' || current === 'exclude') {
    details.push(settingRow({
      title: 'Never heard', sub: describeApps(audio.exclude), id: 'share-never-heard',
      attrs: { title: `Never heard: ${(audio.exclude ?? []).map(appName).join(', ') || 'None'}${screensOnly}` },
      control: button('Change', { size: 's', id: 'share-never-change', attrs: { title: 'Settings → Host → Advanced' }, onClick: () => { closeSheet(); showNeverHeard(); } }),
    }));
  }
  const summary = actionRow({ title: 'Sound details', chevron: 'down', id: 'share-sound-details', attrs: { title: soundDetailsTip(current, audio) } });
  rows.push(disclosure({
    row: summary, panel: h('div', { class: 'share__details' }, details.length ? details : h('p', { class: 'row row--block row__sub', text: soundDetailsTip(current, audio) })),
    open: sheet.detailsOpen, onToggle: (open) => { sheet.detailsOpen = open; },
  }));
  return rows;
}

// Browsers play a shared tab's sound: they are left out of "everything" on their own line.
export function leftOutBrowsers(audio) {
  return (audio?.exclude ?? []).filter((exe) => BROWSER_AUDIO_NAMES.has(String(exe).replace(/\.exe$/i, '').toLowerCase()));
}

export function soundDetailsTip(source, audio) {
  switch (source) {
    case 'auto': return 'App sound for windows, all sound for screens';
    case 'system': return 'Everything, including voice chat.';
    case 'exclude': return 'Everything except the apps below, whatever you share.';
    default: return audio?.app ? `Only ${appName(audio.app)}.` : 'No app picked.';
  }
}

function activityRow(state) {
  if (isWeb(state)) return null;
  const title = state.hosting.now_playing?.title;
  return settingRow({
    title: 'Show game activity', sub: title ? `Game name for friends · ${title}` : 'Game name for friends', id: 'share-activity',
    attrs: { title: 'Changes activity only, not shared picture or sound' },
    control: toggle(state.hosting.show_playing !== false, {
      label: 'Show game activity',
      onChange: (on) => invoke('share_show_playing', { enabled: on }).catch((error) => {
        sheet.error = errorText(error);
        drawSheet(true);
        throw error;
      }),
    }),
  });
}

function footModel(state) {
  const { share, sources } = shareData();
  const live = isLiveNow(state) && state.hosting.enabled;
  const audio = loadAudio()?.data;
  const sourceChanged = !sameChoice(sheet.draft, liveSource(share), sources);
  const soundChanged = sheet.soundPicked && audio && canPickApps(state, audio) && sheet.sound !== audio.source;
  const name = sourceName(sheet.draft, sources, share);
  const windowWithout = sheet.draft?.type === 'window' && !isProtectedWindowCaptureSupported(sources);
  const cannot = state.engine.state !== 'ready' || Boolean(appBlock(state)) || state.hosting.busy;
  if (live && !sourceChanged && !soundChanged) return { status: `Sharing ${name}`, name };
  const label = !live ? 'Start sharing' : sourceChanged ? `Switch to ${name}` : 'Change sound';
  return { label, glyph: !live ? 'share' : sourceChanged ? null : 'reload', disabled: windowWithout || cannot, name, sourceChanged, soundChanged, live, windowWithout };
}

async function apply(model) {
  const { sources } = shareData();
  if (model.windowWithout) throw new Error('App sharing unavailable');
  const target = engineTarget(store.state);
  if (!store.state.hosting.enabled) await invoke('hosting_set', { enabled: true });
  if (model.sourceChanged) putRead('share', { sources, share: await engine.post('/api/tallowfen/share', { source: choicePayload(sheet.draft, sources) }) });
  if (model.soundChanged) putRead('audio', await engine.post('/api/tallowfen/audio', { source: sheet.sound }));
  if (engineTarget(store.state) !== target) return;
  notify(model.live ? `Now sharing ${model.name}` : `Sharing ${model.name}`, model.live ? 'info' : 'ok');
  closeSheet();
}

function foot(state) {
  const model = footModel(state);
  if (model.status) {
    return [h('p', { class: 'share__status', id: 'share-status' }, h('span', { class: 'status-dot', 'aria-hidden': 'true' }), h('span', { text: model.status }))];
  }
  const go = button(model.label, { kind: 'primary', iconName: model.glyph, id: 'share-go' });
  go.disabled = model.disabled;
  go.addEventListener('click', () => busy(go, () => apply(model), (message) => {
    sheet.error = message;
    drawSheet(true);
  }));
  return [go];
}

// ---------------------------------------------------------------- the sheet

function drawSheet(force = false) {
  if (!sheet.open || !sheet.parts) return;
  const state = store.state;
  if (engineTarget(state) !== sheet.target) {
    closeSheet();
    return;
  }
  syncEngineLoads(state);
  const { entry, share, sources } = shareData();
  if (!sheet.picked) sheet.draft = liveSource(share);
  if (!sheet.tabPicked && !sheet.tabFromCaller) sheet.tab = sheet.draft?.type === 'window' ? 'windows' : 'screens';
  const { body } = sheet.parts;
  const active = document.activeElement;
  const inGrid = body.querySelector('#share-grid')?.contains(active);
  const inSound = body.querySelector('#share-audio')?.contains(active) || document.querySelector('.select__list:not([hidden])');
  if (!force && (inGrid || inSound) && body.childElementCount) {
    fill(sheet.parts.foot, foot(state));
    return;
  }
  const strip = tabs([['windows', 'Apps', { icon: 'window' }], ['screens', 'Screens', { icon: 'computers' }]], sheet.tab, (value) => {
    sheet.tab = value;
    sheet.tabPicked = true;
    drawSheet(true);
    document.querySelector(`#share-tabs [data-value="${value}"]`)?.focus();
  }, { label: 'What people see', id: 'share-tabs' });
  const focusKey = active && body.contains(active) ? (active.id || active.dataset.key) : null;
  fill(body,
    group('Picture', [h('div', { class: 'row row--block share__picture' }, strip, privacyLine(sheet.tab, share, sources), grid(state, entry, share, sources))]),
    group('Audio', [soundRow(state)].flat(), { id: 'share-audio' }),
    activityRow(state) ? group(null, [activityRow(state)]) : null,
    sheet.error ? h('p', { class: 'field-error', id: 'share-error', role: 'alert', text: sheet.error }) : null);
  fill(sheet.parts.foot, foot(state));
  sheet.parts.foot.hidden = false;
  if (focusKey) (body.querySelector(`#${CSS.escape(focusKey)}`) || body.querySelector(`[data-key="${CSS.escape(focusKey)}"]`))?.focus({ preventScroll: true });
}

export function openSourcePicker(state, opener, { tab, then } = {}) {
  whenSheetClosed(() => {
    syncEngineLoads(store.state);
    // A window opened since the last read is offered at once.
    refreshRead('share');
    retryFailed('audio');
    loadShare();
    loadAudio();
    Object.assign(sheet, {
      open: true, target: engineTarget(store.state), picked: false, tabPicked: false, soundPicked: false, error: null,
      tab: tab ?? null, tabFromCaller: Boolean(tab), detailsOpen: false, draft: null, sound: null, then: then ?? null,
    });
    sheet.parts = openSheet({
      title: 'Share', size: 'xl', opener, body: [], foot: [],
      onClose: () => {
        const after = sheet.then;
        Object.assign(sheet, { open: false, parts: null, then: null });
        render();
        if (after) setTimeout(after, 0);
      },
    });
    drawSheet(true);
  });
}

// The Live panel's Sharing row.
function sharingRow() {
  const now = sharedNow();
  const change = button('Change', { size: 's', id: 'live-share-change', attrs: { title: 'What people see & hear' } });
  change.addEventListener('click', () => {
    const back = document.getElementById('people-button');
    closeSheet();
    openSourcePicker(store.state, back, { then: () => panelHooks.reopen?.() });
  });
  const sub = now ? `${now.state.text} · ${now.sound}` : '';
  return settingRow({ icon: now?.type === 'window' ? 'window' : 'computers', title: now?.name ?? 'Reading…', sub: sub || null, control: change, id: 'live-sharing', attrs: { title: now?.state.reason || null } });
}

if (typeof document !== 'undefined') {
  subscribe(() => drawSheet(false));
  settingsHooks.shareLoaded = () => drawSheet(false);
  panelHooks.sharing = () => sharingRow();
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('#share-button') : null;
    if (target && !target.disabled) openSourcePicker(store.state, target);
  });
}
