// The stream quality editor: one block wherever a viewer chooses its picture (Settings →
// Client for every computer, the session card for the one playing). Every field stages in a
// draft owned by the mounting view, so snapshot re-renders replace the DOM but never the
// uncommitted values; one Apply hands the whole choice over. Nothing tunes itself: Bandwidth
// Auto is one fixed rate for the picture, from the engine's static band table.

import { button, errorText, h } from './dom.js';
import { disclosure, actionRow, select, settingRow, slider } from './controls.js';
import { GOALS, mbpsText, modeText, normalGoal } from './budget.js';
import { validRate } from '../quality-rate.js';

export const RESOLUTIONS = ['auto', '720', '1080', '1440', '2160', 'native'];
export const RATES = ['auto', '30', '60', '120', '144', 'native'];
const CODECS = ['auto', 'h264', 'hevc', 'av1'];
const COLOURS = ['auto', '420', '444'];
const HDR = ['auto', 'off'];
const VIEWS = ['auto', 'fit', 'fill'];

export const AUTO_INTERNET_MAX_KBPS = 20000;
export const BANDWIDTH_STOPS = [0,
  ...Array.from({ length: 20 }, (_, i) => (i + 1) * 1000),
  ...Array.from({ length: 26 }, (_, i) => 25000 + i * 5000)];

// The engine's band table: kbps for H.264 at 60 fps per 16:9 height.
const BANDS = [[360, 3000], [540, 6000], [720, 10000], [1080, 20000], [1440, 35000], [2160, 60000]];
const CODEC_FACTOR = { h264: 1, hevc: 0.7, av1: 0.6 };
const FPS_EXPONENT = 0.5849625007211562;
const BAD_RATE = 'Enter a whole number from 1 to 65534.';

const WORDS = {
  resolution: { auto: 'Auto', 720: '720p', 1080: '1080p', 1440: '1440p', 2160: '4K', native: 'Source' },
  rate: { auto: 'Auto', 30: '30', 60: '60', 120: '120', 144: '144', native: 'Source' },
  goal: { performance: 'Smooth', balanced: 'Balanced', quality: 'Sharp' },
  codec: { auto: 'Auto', h264: 'H.264', hevc: 'HEVC', av1: 'AV1' },
  colour: { auto: 'Auto', 420: '4:2:0', 444: '4:4:4' },
  hdr: { auto: 'Auto', off: 'Off' },
  view: { auto: 'Auto', fit: 'Fit', fill: 'Fill' },
};

const LINES = {
  goal: { performance: 'Auto favours the frame rate', balanced: 'Auto keeps both even', quality: 'Auto favours sharpness' },
  colour: { auto: 'The host and this screen decide', 420: 'The usual colour', 444: 'Full colour for text' },
  hdr: { auto: 'When all three can', off: 'Always SDR' },
  view: { auto: 'Fill on much wider screens', fit: 'Their whole screen', fill: 'Your whole screen, crops sides' },
};

export function qualityLabel(kind, value) {
  const words = WORDS[kind]?.[String(value)];
  if (words !== undefined) return words;
  if (kind === 'rate' && validRate(String(value))) return `${value} fps`;
  return String(value);
}

function oneOf(list, value) {
  const text = String(value ?? '');
  return list.includes(text) ? text : list[0];
}

// Any stored choice read as a valid one: unknown values become Auto.
export function normalQuality(stored) {
  const q = stored && typeof stored === 'object' ? stored : {};
  const kbps = q.bitrate_kbps;
  return {
    resolution: oneOf(RESOLUTIONS, q.resolution),
    rate: validRate(String(q.rate ?? '')) ? String(q.rate) : 'auto',
    goal: normalGoal(q.goal),
    bitrate_kbps: Number.isInteger(kbps) && kbps >= 500 && kbps <= 500000 ? kbps : 0,
    codec: oneOf(CODECS, q.codec),
    colour: oneOf(COLOURS, q.colour),
    hdr: oneOf(HDR, q.hdr),
  };
}

function bandTop(lines) {
  if (lines <= 360) return (3000 * lines * lines) / (360 * 360);
  if (lines >= 2160) return (60000 * lines * lines) / (2160 * 2160);
  for (let i = 1; i < BANDS.length; i += 1) {
    const [h1, k1] = BANDS[i];
    if (lines <= h1) {
      const [h0, k0] = BANDS[i - 1];
      return k0 + ((lines * lines - h0 * h0) / (h1 * h1 - h0 * h0)) * (k1 - k0);
    }
  }
  return 60000;
}

export function autoKbps({ height, fps, codec = 'h264', aspect = 0 } = {}) {
  let lines = Math.max(1, Number(height) || 0);
  if (aspect > 0) lines *= Math.sqrt(aspect / (16 / 9));
  const factor = CODEC_FACTOR[codec] ?? 1;
  const frames = Math.max(1, Math.round(Number(fps) || 0));
  return Math.round(bandTop(lines) * factor * (frames / 60) ** FPS_EXPONENT);
}

export function autoRate(picture, route) {
  const kbps = autoKbps(picture);
  if (route === 'internet' && kbps > AUTO_INTERNET_MAX_KBPS) return { kbps: AUTO_INTERNET_MAX_KBPS, capped: true };
  return { kbps, capped: false };
}

// The picture a choice streams, for Bandwidth Auto's number.
export function autoPicture(quality, options, screen = options?.screen) {
  const source = options?.source ?? {};
  const sourceHeight = Number(source.height) || 0;
  const sourceWidth = Number(source.width) || 0;
  const sourceFps = Number(source.fps) || 0;
  const screenHeight = Number(screen?.height) || 0;
  const screenWidth = Number(screen?.width) || 0;
  const refresh = Math.round(Number(screen?.refresh_hz) || 0);
  let height;
  let aspect = 0;
  if (quality.resolution === 'auto') {
    height = screenHeight || 1080;
    if (sourceHeight > 0) height = Math.min(height, sourceHeight);
    if (screenWidth > 0 && screenHeight > 0) aspect = screenWidth / screenHeight;
  } else if (quality.resolution === 'native') {
    height = sourceHeight || screenHeight || 1080;
    if (sourceWidth > 0 && sourceHeight > 0) aspect = sourceWidth / sourceHeight;
  } else {
    height = Number(quality.resolution);
  }
  let fps;
  if (quality.rate === 'auto') {
    fps = refresh || 60;
    if (sourceFps > 0) fps = Math.min(fps, sourceFps);
  } else if (quality.rate === 'native') {
    fps = sourceFps || refresh || 60;
  } else {
    fps = Number(quality.rate);
  }
  const codecs = options?.codecs;
  const codec = quality.codec !== 'auto' ? quality.codec
    : !Array.isArray(codecs) || codecs.length === 0 || codecs.includes('hevc') ? 'hevc' : 'h264';
  return { height, fps, codec, aspect };
}

export function browserScreen() {
  if (typeof window === 'undefined' || !window.screen) return null;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round((window.screen.width || 0) * ratio);
  const height = Math.round((window.screen.height || 0) * ratio);
  return width > 0 && height > 0 ? { width, height, refresh_hz: 0 } : null;
}

function oneDecimal(value) {
  const tenths = Math.round(value * 10);
  return tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1);
}

export function bandwidthText(kbps, auto) {
  if (Number(kbps) > 0) return `${oneDecimal(Number(kbps) / 1000)} Mbps`;
  if (auto && auto.kbps > 0) return `Auto · ${mbpsText(auto.kbps)}${auto.capped ? ' (internet)' : ''}`;
  return 'Auto';
}

export function autoLine(picture, route) {
  const internet = !route && autoKbps(picture) > AUTO_INTERNET_MAX_KBPS ? ' · 20 Mbps over the internet' : '';
  return `Auto is fixed for ${modeText(picture)} · ${qualityLabel('codec', picture.codec)}${internet}`;
}

export function advancedSummary(quality, view) {
  const parts = [
    quality.codec !== 'auto' ? qualityLabel('codec', quality.codec) : null,
    quality.colour !== 'auto' ? qualityLabel('colour', quality.colour) : null,
    quality.hdr === 'off' ? 'HDR off' : null,
    view && view !== 'auto' ? qualityLabel('view', view) : null,
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'Auto';
}

export function createQualityDraft() {
  const draft = {
    generation: 0, target: undefined, current: null, committed: null, pending: false, dirty: false, error: null,
    invalidRate: false, bandwidthOpen: false, custom: false, rawRate: '', refresh: null,
    reset() {
      Object.assign(draft, {
        generation: draft.generation + 1, target: undefined, current: null, committed: null, pending: false, dirty: false,
        error: null, invalidRate: false, bandwidthOpen: false, custom: false, rawRate: '', refresh: null,
      });
    },
  };
  return draft;
}

// What a side can do: the full list's values that the options name (Auto always), plus the
// current one when it is no longer offered.
function offered(full, list, current) {
  if (!Array.isArray(list) || list.length === 0) return [...full];
  const named = new Set(list.map(String));
  return full.filter((value) => value === 'auto' || named.has(value) || value === current);
}

const advancedOpen = { settings: false, card: false };

function takeSnapshot(draft, snapshot) {
  draft.current = { ...snapshot };
  draft.committed = { ...snapshot };
  draft.custom = !RATES.includes(snapshot.rate);
  draft.rawRate = draft.custom ? snapshot.rate : '';
  draft.invalidRate = false;
}

function isDirty(draft) {
  if (JSON.stringify(draft.current) !== JSON.stringify(draft.committed)) return true;
  return draft.custom && draft.rawRate !== draft.committed.rate;
}

const GLYPHS = { resolution: 'window', rate: 'timer', bandwidth: 'gauge', goal: 'balanced', codec: 'quality', colour: 'eye', hdr: 'quality', view: 'fit' };
const TITLES = { resolution: 'Resolution', rate: 'Frame rate', bandwidth: 'Bandwidth', goal: 'Priority', codec: 'Codec', colour: 'Colour', hdr: 'HDR', view: 'View' };

export function qualityRows({
  quality, options, onChange, place = 'settings', draft, target, view, web = false, screen, disabled = false, retryRequired = false,
} = {}) {
  const prefix = place === 'card' ? 'cq' : 'sq';
  const editsView = view !== undefined;
  const snapshot = normalQuality(quality);
  if (editsView) snapshot.view = web ? (view === 'fill' ? 'fill' : 'fit') : oneOf(VIEWS, view);
  if (draft.current === null || draft.target !== target) {
    draft.reset();
    draft.target = target;
    takeSnapshot(draft, snapshot);
  } else if (!draft.dirty && !draft.pending) {
    takeSnapshot(draft, snapshot);
  }
  const opts = options ?? {};
  const source = opts.source ?? {};
  const controls = [];
  const row = (kind, control, extra = {}) => {
    const node = settingRow({
      icon: place === 'settings' ? GLYPHS[kind] : null, tileSize: 's', title: TITLES[kind], id: `${prefix}-${kind}`, control, ...extra,
    });
    return node;
  };
  const labelled = (kind) => `${prefix}-${kind}-title`;

  // Every change goes through here: ignored while an Apply is pending.
  const change = (patch) => {
    if (draft.pending) return;
    Object.assign(draft.current, patch);
    draft.dirty = isDirty(draft);
    sync();
  };

  const sourceSizeTip = Number(source.width) > 0 && Number(source.height) > 0 ? `Source · ${source.width}×${source.height}`
    : Number(source.height) > 0 ? `Source · ${source.height}p` : 'Source · the host’s own screen size';
  const sourceRateTip = Number(source.fps) > 0 ? `Source · ${source.fps} Hz` : 'Source · the host’s own refresh rate';

  const resolutions = offered(RESOLUTIONS, opts.resolutions, draft.current.resolution);
  const resolutionMenu = select(resolutions.map((value) => ({
    value, label: qualityLabel('resolution', value), sub: value === 'native' ? sourceSizeTip : null,
  })), draft.current.resolution, (value) => change({ resolution: value }), { labelledBy: labelled('resolution'), id: `${prefix}-resolution-menu` });
  controls.push(resolutionMenu);

  const presetRates = offered(RATES, opts.rates, RATES.includes(draft.current.rate) ? draft.current.rate : 'auto');
  const rateMenu = select([
    ...presetRates.map((value) => ({ value, label: qualityLabel('rate', value), sub: value === 'native' ? sourceRateTip : null })),
    { value: 'custom', label: 'Custom…' },
  ], draft.custom ? 'custom' : draft.current.rate, (value) => {
    if (draft.pending) return;
    if (value === 'custom') {
      draft.custom = true;
      if (validRate(draft.rawRate) && draft.rawRate !== 'auto' && draft.rawRate !== 'native') change({ rate: draft.rawRate });
      else {
        draft.dirty = isDirty(draft);
        sync();
      }
      customInput.focus();
      return;
    }
    draft.custom = false;
    draft.invalidRate = false;
    change({ rate: value });
  }, { labelledBy: labelled('rate'), id: `${prefix}-rate-menu` });
  controls.push(rateMenu);
  const customInput = h('input', {
    class: 'field quality__fps', id: `${prefix}-fps`, type: 'text', inputmode: 'numeric', maxlength: '5', placeholder: 'FPS',
    'aria-label': 'Custom FPS', value: draft.rawRate, autocomplete: 'off',
  });
  const customError = h('p', { class: 'field-error', id: `${prefix}-fps-error`, role: 'alert' });
  customInput.addEventListener('input', () => {
    if (draft.pending) return;
    draft.rawRate = customInput.value.trim();
    draft.invalidRate = false;
    if (validRate(draft.rawRate) && /^\d+$/.test(draft.rawRate)) change({ rate: draft.rawRate });
    else {
      draft.dirty = isDirty(draft);
      sync();
    }
  });
  controls.push(customInput);
  const customField = h('span', { class: 'fps-field' }, customInput, h('span', { class: 'fps-field__unit', text: 'fps' }));

  const bandwidthButton = button('', { kind: 'quiet', size: 's', id: `${prefix}-bandwidth-button`, attrs: { 'aria-expanded': 'false' } });
  bandwidthButton.addEventListener('click', () => {
    draft.bandwidthOpen = !draft.bandwidthOpen;
    sync();
  });
  controls.push(bandwidthButton);
  const autoNow = () => autoRate(autoPicture(draft.current, opts, screen ?? opts.screen), opts.route);
  const bandwidthSlider = slider({
    stops: BANDWIDTH_STOPS, value: draft.current.bitrate_kbps, format: (kbps) => bandwidthText(kbps, autoNow()),
    labelledBy: labelled('bandwidth'), id: `${prefix}-bandwidth-slider`, onChange: (kbps) => change({ bitrate_kbps: kbps }),
  });
  controls.push(bandwidthSlider.input);
  const bandwidthPanel = h('div', { class: 'row row--block quality__slider', id: `${prefix}-bandwidth-panel` }, bandwidthSlider);

  const goalMenu = select(GOALS.map((value) => ({ value, label: qualityLabel('goal', value), sub: LINES.goal[value] })),
    draft.current.goal, (value) => change({ goal: value }), { labelledBy: labelled('goal'), id: `${prefix}-goal-menu` });
  controls.push(goalMenu);

  const advancedRows = [];
  const menuRow = (kind, list, lines) => {
    const menu = select(list.map((value) => ({ value, label: qualityLabel(kind, value), sub: lines?.[value] ?? null })),
      draft.current[kind], (value) => change({ [kind]: value }), { labelledBy: labelled(kind), id: `${prefix}-${kind}-menu` });
    controls.push(menu);
    advancedRows.push(row(kind, menu));
    return menu;
  };
  const codecs = offered(CODECS, opts.codecs, draft.current.codec);
  const colours = offered(COLOURS, opts.colours, draft.current.colour);
  const hdrs = offered(HDR, Array.isArray(opts.hdr) ? opts.hdr : null, draft.current.hdr);
  const menus = {};
  if (codecs.length > 1) menus.codec = menuRow('codec', codecs);
  if (!web && colours.length > 1) menus.colour = menuRow('colour', colours, LINES.colour);
  if (!web && hdrs.length > 1) menus.hdr = menuRow('hdr', hdrs, LINES.hdr);
  if (editsView) menus.view = menuRow('view', web ? ['fit', 'fill'] : VIEWS, LINES.view);
  const advancedValue = h('span', { class: 'quality__summary' });
  const advanced = advancedRows.length ? disclosure({
    row: actionRow({ icon: place === 'settings' ? 'sliders' : null, title: 'Advanced', value: advancedValue, chevron: 'down', id: `${prefix}-advanced` }),
    panel: h('div', { class: 'quality__advanced' }, advancedRows),
    open: advancedOpen[place],
    onToggle: (open) => { advancedOpen[place] = open; },
  }) : null;

  const status = h('p', { class: 'quality__status', id: `${prefix}-status` });
  const cancel = button('Cancel', { kind: 'quiet', size: 's', id: `${prefix}-cancel` });
  const apply = button('Apply', { kind: 'primary', size: 's', id: `${prefix}-apply` });
  const strip = h('div', { class: 'row quality__actions', id: `${prefix}-actions` }, status, cancel, apply);

  cancel.addEventListener('click', () => {
    if (draft.pending || !draft.dirty) return;
    takeSnapshot(draft, draft.committed);
    draft.dirty = false;
    draft.error = null;
    customInput.value = draft.rawRate;
    resolutionMenu.setValue(draft.current.resolution);
    goalMenu.setValue(draft.current.goal);
    for (const [kind, menu] of Object.entries(menus)) menu.setValue(draft.current[kind]);
    bandwidthSlider.setValue(draft.current.bitrate_kbps);
    sync();
  });

  apply.addEventListener('click', async () => {
    if (draft.pending || disabled || !(draft.dirty || retryRequired)) return;
    if (draft.custom && !(validRate(draft.rawRate) && /^\d+$/.test(draft.rawRate))) {
      draft.invalidRate = true;
      sync();
      customInput.focus();
      return;
    }
    const generation = draft.generation;
    const whole = { ...draft.current };
    draft.pending = true;
    draft.error = null;
    sync();
    try {
      await onChange(whole);
      if (draft.generation !== generation) return;
      draft.committed = { ...whole };
      draft.pending = false;
      draft.dirty = isDirty(draft);
    } catch (error) {
      if (draft.generation !== generation) return;
      draft.pending = false;
      draft.error = errorText(error);
    }
    draft.refresh?.();
  });

  // Brings every control in line with the draft.
  function sync() {
    const { current } = draft;
    const off = disabled || draft.pending;
    for (const control of controls) control.disabled = off;
    rateMenu.setValue(draft.custom ? 'custom' : current.rate);
    if (draft.custom) {
      rateMenu.querySelector('.select__value').textContent = validRate(draft.rawRate) && /^\d+$/.test(draft.rawRate) ? `${draft.rawRate} fps` : 'Custom';
    }
    customField.hidden = !draft.custom;
    customInput.setAttribute('aria-invalid', draft.invalidRate ? 'true' : 'false');
    customError.textContent = draft.invalidRate ? BAD_RATE : '';
    customError.hidden = !draft.invalidRate;
    const auto = autoNow();
    const picture = autoPicture(current, opts, screen ?? opts.screen);
    bandwidthButton.querySelector('.btn__label').textContent = bandwidthText(current.bitrate_kbps, auto);
    bandwidthButton.title = autoLine(picture, opts.route);
    bandwidthButton.setAttribute('aria-expanded', String(draft.bandwidthOpen));
    bandwidthPanel.hidden = !draft.bandwidthOpen;
    bandwidthSlider.refresh();
    goalRow.hidden = !(current.resolution === 'auto' || (current.rate === 'auto' && !draft.custom));
    advancedValue.textContent = advancedSummary(current, editsView ? current.view : undefined);
    const failed = Boolean(draft.error);
    strip.hidden = !(draft.dirty || draft.pending || failed || retryRequired);
    status.replaceChildren();
    if (draft.pending) status.append(h('span', {}, 'Applying changes…'));
    else if (failed) status.append(h('span', { role: 'alert', class: 'quality__error', text: draft.error }));
    else if (draft.dirty) status.append('Unsaved changes');
    cancel.disabled = !draft.dirty || draft.pending;
    apply.querySelector('.btn__label').textContent = failed || retryRequired ? 'Retry' : 'Apply';
    apply.disabled = disabled || draft.pending || !(draft.dirty || retryRequired);
  }

  const goalRow = row('goal', goalMenu);
  const rows = [
    row('resolution', resolutionMenu),
    row('rate', h('span', { class: 'quality__rate' }, customField, rateMenu), { extra: customError }),
    row('bandwidth', bandwidthButton),
    bandwidthPanel,
    goalRow,
    advanced,
    strip,
  ].filter(Boolean);
  draft.refresh = sync;
  sync();
  return rows;
}

// "Now" and what the stream is, then why it is held back; nothing when neither is known.
export function qualityReadout(picture, { id, where } = {}) {
  const now = picture?.now;
  const limited = picture?.limited;
  if (!now && !limited) return null;
  return [
    now ? settingRow({ title: where ? `Now on ${where}` : 'Now', sub: now, id }) : null,
    limited ? h('p', { class: 'row row--block quality__limited', text: limited }) : null,
  ].filter(Boolean);
}
