// What people hear, in words: the sound choices, friendly program names, the status-line and
// sheet wordings of the engine's audio answer, the owner's microphone and the virtual screen.
// Shared by the Host pane and the Share sheet.


export const AUDIO_MODES = [
  ['auto', 'Automatic', 'A shared window’s app; a screen’s sound'],
  ['system', 'Everything', 'All sound, voice chat included'],
  ['app', 'One app', 'Only the app you pick'],
];

// Our own programs get the product's name; others their file name, first letter upper-cased.
export const AUDIO_APP_NAMES = { 'tallowfen-app': 'Kestrove', tallowfen: 'Kestrove' };
// Browsers whose sound a shared tab plays through (none are named in this build).
export const BROWSER_AUDIO_NAMES = new Set();

const EXE_WORD = /([^\s,]+)\.exe\b/gi;

export function appName(exe) {
  const base = String(exe ?? '').replace(/\.exe$/i, '');
  const known = AUDIO_APP_NAMES[base.toLowerCase()];
  if (known) return known;
  return base ? base[0].toUpperCase() + base.slice(1) : base;
}

export function describeApps(list, max = 2) {
  const names = [];
  for (const exe of list ?? []) {
    const name = appName(exe);
    if (name && !names.includes(name)) names.push(name);
  }
  if (!names.length) return 'None';
  if (names.length <= max) return names.join(', ');
  return `${names.slice(0, max).join(', ')} +${names.length - max}`;
}

export function exceptLabel(audio) {
  return audio?.exclude?.length ? `Everything except ${describeApps(audio.exclude)}` : 'Everything';
}

function nowWords(now) {
  let text = String(now).replace(EXE_WORD, (word) => appName(word));
  if (/^All audio except /.test(text)) text = `all but ${text.slice('All audio except '.length)}`;
  else if (/^All audio/.test(text)) text = 'all';
  else if (/^Only /.test(text)) text = text.slice('Only '.length);
  else if (/^Silence/.test(text)) text = 'none';
  return text;
}

export function shortSound(audio) {
  if (audio?.now) return `Sound: ${nowWords(audio.now)}`;
  switch (audio?.source) {
    case 'auto': return 'Sound: automatic';
    case 'system': return 'Sound: all';
    case 'exclude': return audio.exclude?.length ? `Sound: all but ${describeApps(audio.exclude)}` : 'Sound: all';
    default: return audio?.app ? `Sound: ${appName(audio.app)}` : 'Sound: none';
  }
}

export function shareSoundHint(audio) {
  if (audio?.now) {
    const words = nowWords(audio.now);
    return words ? words[0].toUpperCase() + words.slice(1) : words;
  }
  switch (audio?.source) {
    case 'auto': return 'Window → its app · Screen → system sound';
    case 'system': return 'Everything · voice chat too';
    case 'exclude': return exceptLabel(audio);
    default: return audio?.app ? `Only ${appName(audio.app)}` : 'No app picked';
  }
}

export function describeAudio(audio) {
  if (!audio) return '';
  if (audio.supported === false) return 'This PC can only send all of its sound. Single apps need Windows 11.';
  if (audio.source === 'app' && !audio.app) return 'Pick the app friends should hear.';
  if (audio.now) return shortSound(audio);
  return '';
}

export function describeMic(mic) {
  if (!mic?.enabled) return 'Off';
  if (mic.problem) return `Not heard · ${mic.problem}`;
  if (mic.speaking?.length) return `${mic.speaking.join(', ')} talking`;
  return 'Ready · waiting for your voice';
}

export function describeMicDevice(mic) {
  return mic?.record_device || 'Finds Kestrove’s own virtual cable or another one';
}

function hz(rate) {
  return String(Number(Number(rate).toFixed(2)));
}

export function describeVirtualDisplay(status) {
  if (!status) return 'Reading…';
  const active = status.active;
  if (active) {
    let text = `On now: ${active.width}×${active.height} · ${hz(active.refresh_hz)} Hz${active.hdr ? ' · HDR' : ''}`;
    if (active.for_owner && active.client_name) text += ` for ${active.client_name}`;
    else if (!active.for_owner) text += ' (no screen was on)';
    return text;
  }
  if (status.last_error) return `Couldn’t add a screen: ${status.last_error}`;
  if (!status.drivers?.length) return 'Needs a virtual display driver: Kestrove’s own, or another virtual display driver installed on this PC.';
  return `Ready · ${status.drivers[0].label}`;
}
