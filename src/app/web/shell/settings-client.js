// Settings → Client: how this computer plays. The viewer's own Stream quality for every
// computer without a choice of its own, the Player switches in the app, Warp, and full-screen
// joins. Everything here is a preference of this app (or browser), never the engine's.

import { render, store } from './store.js';
import { invoke } from './ipc.js';
import { isWeb } from './state.js';
import { button, errorText, h, toggle } from './dom.js';
import { group, segmented, settingRow } from './controls.js';
import { statsLine } from './computers.js';
import { settingsHooks } from './reads.js';
import { statsTarget } from './budget.js';
import { browserScreen, createQualityDraft, qualityReadout, qualityRows } from './quality.js';
import { registerPane } from './panes.js';
import { savePrefs } from './settings-rows.js';

// The editor's draft belongs to the pane: renders replace the rows, never the staged values.
const draft = createQualityDraft();

settingsHooks.clientHidden = () => {
  draft.bandwidthOpen = false;
};

export const CHOICES = [['auto', 'Auto'], ['kestrove', 'Kestrove'], ['classic', 'Classic']];

const NEW_PLAYER = 'Always the new player.';

// The Player row's line: what the choice means here, with the microphone caveat.
export function playerLine(player, players) {
  const choice = CHOICES.some(([value]) => value === player?.choice) ? player.choice : 'auto';
  const wantsMic = player?.mic === true;
  const kestroveMic = players?.kestrove_mic === true;
  const classicMic = players?.classic_mic === true;
  if (choice === 'kestrove') {
    if (!wantsMic || kestroveMic) return NEW_PLAYER;
    return classicMic ? `${NEW_PLAYER} It can’t send your microphone yet: Auto or Classic can.` : `${NEW_PLAYER} It can’t send your microphone yet.`;
  }
  if (choice === 'classic') return 'Always the classic player.';
  if (players?.plays === 'classic') return `Now: Classic · ${players.why || 'the new player didn’t work here'}`;
  if (players?.plays === 'kestrove') {
    return wantsMic && !kestroveMic && classicMic ? 'Kestrove · your computers use Classic for the mic' : 'Kestrove · Classic if it fails';
  }
  return 'Checking this computer…';
}

// Who keeps a picture of their own: a computer's name, or a link's host.
export function pictureNames(pictures, computers) {
  return Object.keys(pictures ?? {}).map((key) => {
    if (key.startsWith('link-')) return key.slice(5);
    return computers.find((computer) => computer.id === key)?.name || key;
  });
}

// One field of the Player preferences, saved with the rest unchanged.
function savePlayer(patch) {
  const state = store.state;
  return savePrefs(state, { player: { ...state.prefs.player, ...patch } });
}

function playerSwitch(key, title, on, { disabled, tip, glyph } = {}) {
  return settingRow({
    icon: glyph, title, id: `client-${key}`, attrs: tip ? { title: tip } : null,
    control: toggle(on, { labelledBy: `client-${key}-title`, disabled, onChange: (next) => savePlayer({ [key]: next }) }),
  });
}

function notice(state, web) {
  if (web) {
    const link = h('a', {
      class: 'btn btn--s', href: '/download', target: '_blank', rel: 'noopener noreferrer', dataset: { key: 'get-app' },
    }, h('span', { class: 'btn__label', text: 'Get the app' }));
    return group(null, [settingRow({
      icon: 'download', tone: 'accent', title: 'Get the app for the best performance', id: 'client-get-app',
      sub: 'The app adds Kestrove Player for direct streaming.', control: link,
    })]);
  }
  if (state.prefs.player_installed !== false) return null;
  return group(null, [settingRow({
    icon: 'warn', tone: 'warn', title: 'Kestrove Player isn’t installed', id: 'client-no-player',
    sub: 'Computers open in compatibility mode. Reinstall Kestrove to add the Player.',
  })]);
}

function picturesRow(state) {
  const names = pictureNames(state.prefs.player.pictures, state.computers);
  if (!names.length) return null;
  const reset = button('Use these', { size: 's', attrs: { title: 'Every computer plays with the choices above', dataset: { key: 'use-these' } } });
  reset.addEventListener('click', () => savePlayer({ pictures: {} }).catch(() => render()));
  return settingRow({
    icon: 'computers', id: 'client-pictures', control: reset,
    title: names.length === 1 ? `${names[0]} keeps its own` : `${names.length} computers keep their own`,
    sub: names.length === 1 ? 'Chosen while playing on it' : names.join(', '),
  });
}

// What plays right now: the Player's own picture, else the live stats of what plays.
function readout(state) {
  const connect = state.connect;
  if (!connect || connect.phase !== 'playing') return null;
  if (connect.mode === 'player') return qualityReadout(connect.picture, { id: 'client-now', where: connect.name || 'your computer' });
  if (!connect.stats) return null;
  const line = [statsLine(connect.stats), statsTarget(connect.stats)].filter(Boolean).join(' · ');
  return settingRow({ title: connect.name || 'Now', sub: line, id: 'client-now' });
}

function qualityGroup(state, web, canPlay) {
  const player = state.prefs.player;
  const rows = qualityRows({
    quality: player, options: web ? null : state.prefs.player_options, place: 'settings', draft, target: state.identity.id || '',
    view: player.view ?? 'auto', web, screen: web ? browserScreen() : state.prefs.player_options?.screen, disabled: !canPlay,
    // The strip shows a failure itself; no toast on top of it.
    onChange: async (whole) => {
      try {
        await invoke('prefs_set', { prefs: { ...store.state.prefs, player: { ...store.state.prefs.player, ...whole } } });
      } catch (error) {
        throw new Error(errorText(error));
      }
    },
  });
  const strip = rows.pop();
  return group('Stream quality', [...rows, web ? null : picturesRow(state), readout(state), strip]);
}

function warpRow(state) {
  return playerSwitch('warp', 'Warp · Experimental', state.prefs.player.warp === true, {
    glyph: 'warp', tip: 'Shifts the last frame with your mouse and stick so camera turns don’t wait for the network. The viewer’s Warp icon shows when it’s in use.',
  });
}

function choiceRow(state) {
  const players = state.prefs.players ?? {};
  if (!(players.kestrove && players.classic)) return null;
  const player = state.prefs.player;
  const current = CHOICES.some(([value]) => value === player.choice) ? player.choice : 'auto';
  return settingRow({
    icon: 'play', title: 'Player', id: 'client-choice', sub: playerLine(player, players),
    control: segmented(CHOICES, current, (choice) => savePlayer({ choice }).catch(() => render()),
      { labelledBy: 'client-choice-title', id: 'client-choice-control' }),
  });
}

function playerGroup(state, canPlay) {
  const player = state.prefs.player;
  const off = !canPlay;
  return group('Kestrove Player', [
    playerSwitch('enabled', 'Play with Kestrove Player', player.enabled !== false, {
      glyph: 'play', tip: 'Lowest latency', disabled: !state.prefs.player_installed,
    }),
    choiceRow(state),
    playerSwitch('fullscreen', 'Start in full screen', player.fullscreen !== false, { glyph: 'fullscreen', disabled: off }),
    playerSwitch('stats', 'Show stats overlay', player.stats === true, { glyph: 'stats', tip: 'Latency, frame rate and bitrate.', disabled: off }),
    playerSwitch('mic', 'Send my microphone to my computers', player.mic === true, { glyph: 'mic', tip: 'Your own PCs only, never friends’.', disabled: off }),
  ]);
}

function compatibilityGroup(state) {
  const fullscreen = settingRow({
    icon: 'fullscreen', title: 'Open connected computers full screen', id: 'client-fullscreen-join', attrs: { title: 'F11 toggles it' },
    control: toggle(state.prefs.fullscreen_join === true, {
      labelledBy: 'client-fullscreen-join-title', onChange: (next) => savePrefs(store.state, { fullscreen_join: next }),
    }),
  });
  return group('Compatibility window', [warpRow(state), fullscreen]);
}

function clientPane(state) {
  const web = isWeb(state);
  const canPlay = web || (state.prefs.player_installed === true && state.prefs.player.enabled !== false);
  return [
    notice(state, web),
    qualityGroup(state, web, canPlay),
    web ? group('Web viewer', [warpRow(state)]) : playerGroup(state, canPlay),
    web ? null : compatibilityGroup(state),
  ];
}

registerPane('client', clientPane);
