// The Settings tab: the section strip and the frame each pane is drawn in, and the theme. The
// panes and what they share live in modules below it (panes.js: the registry; reads.js: the
// engine reads, cached per key and dropped whenever the engine changes; pane-hold.js: a render
// never replaces a pane the person is typing, dragging or choosing in, it catches up on the
// next snapshot after; settings-rows.js: the rows, sheets and restart button every pane uses;
// one module a pane, the sharing gates and the Share sheet). This module keeps their names
// for the rest of the shell.

import { setUi, store, subscribe } from './store.js';
import { hostComputer, isWeb } from './state.js';
import { fill, h, settle } from './dom.js';
import { ENGINE_PANES, PANES, PANE_LABELS, paneBuilder } from './panes.js';
import { paneBusy, holdPanes } from './pane-hold.js';
import { settingsHooks, syncEngineLoads } from './reads.js';
import { engineCard, restartNotice } from './settings-rows.js';
import { offlineHostExtras } from './settings-host.js';
// Each pane's module registers its pane.
import './settings-advanced.js';
import './settings-network.js';
import './settings-client.js';
import './share-sheet.js';

// The engine reads and hooks live below the screens that share them; their names stay here too.
export {
  settingsHooks, loaded, invalidate, putRead, refreshRead, retryFailed, load, ensureLoad, loadConfig,
  loadShare, loadGuests, loadLink, loadInvites, loadClients, loadBudget, loadVdisplay, loadAudio, syncEngineLoads,
} from './reads.js';
export {
  PANES, PANE_LABELS, registerPane,
} from './panes.js';
export {
  CONFIG_WORDS, RESTART_CONFIRM_MS, copyButton, engineCard, errorRow, readProblem, restartButton, restartNotice,
  saveConfig, savePrefs, textSheet, unsupportedRow,
} from './settings-rows.js';
export {
  AUDIO_APP_NAMES, AUDIO_MODES, BROWSER_AUDIO_NAMES, appName, describeApps, describeAudio, describeMic,
  describeMicDevice, describeVirtualDisplay, exceptLabel, shareSoundHint, shortSound,
} from './sound-words.js';
export {
  EXE_PATTERN, GAMEPAD_TYPES, IDLE_KICK, MAX_NEVER_HEARD, PC_NAME_MAX, SCREEN_MODES, UPLOAD_LIMIT_MAX_MBPS,
  UPLOAD_LIMIT_START_MBPS, addNeverHeard, formatHoldMs, guestMaxText, heightText, holdBounds, holdError, holdStep,
  olderCaps, uploadLimitKbps,
} from './host-words.js';
export {
  offlineHostExtras, showNeverHeard,
} from './settings-host.js';
export {
  advancedExtras, portWords,
} from './settings-advanced.js';
export {
  GATE_FIXES, GATE_WORDS, answers, choicePayload, describeLink, describeShareState, displayName, effectiveGuestReach,
  friendInviteBlock, friendInviteBlockedReason, gateFix, gateLine, gateText, gateTone, gateWords, hostCopyLink,
  hostShareBlock, inviteCheck, invitesLoad, isProtectedWindowCaptureSupported, linkCheck, linkLine, policyGate,
  primaryDisplay, resetSharingForTests, runGateFix, sameChoice, shareGate, shareLinkBlockedReason, sharePolicy,
  sourceName, windowAppName, windowName, windowTitle,
} from './share-gates.js';
export {
  hostSourceLine, leftOutBrowsers, openSourcePicker, sharedNow, soundDetailsTip,
} from './share-sheet.js';
export {
  ENROLL_ERRORS, LINK_WORDS, PAIR_FULL, PERM, PERM_ROWS, REACH, VERDICT_WORDS, describePermissions, enrollError,
  openDeviceSheet, openPairSheet, pinDigits, stunLine, verdictWhy, verdictWords,
} from './settings-network.js';
export {
  CHOICES, pictureNames, playerLine,
} from './settings-client.js';

const $ = (id) => document.getElementById(id);
let shownPane = null;
let shownAccount = null;

function paneContent(pane, state, ui) {
  const title = h('h2', { class: 'pane__title', text: PANE_LABELS[pane] });
  const ready = state.engine.state === 'ready';
  const web = isWeb(state);
  if (ENGINE_PANES.has(pane) && !ready) {
    return [title,
      h('p', { class: 'pane__lead', text: web ? 'Needs Kestrove on one of your computers.' : 'Needs the Kestrove engine on this computer.' }),
      engineCard(state),
      pane === 'host' ? offlineHostExtras.map((extra) => extra(state, ui)) : null];
  }
  const managed = ENGINE_PANES.has(pane) && web
    ? h('p', { class: 'pane__lead', text: `Host settings of ${hostComputer(state)?.name || 'your computer'}, managed from this browser` })
    : null;
  const build = paneBuilder(pane);
  return [title, managed, ENGINE_PANES.has(pane) ? restartNotice(ui) : null, build ? build(state, ui) : null];
}

function renderSettings(state, ui) {
  const pane = PANES.includes(ui.settingsPane) ? ui.settingsPane : 'host';
  if (pane !== ui.settingsPane) ui.settingsPane = pane;
  const account = state.identity.id || '';
  const accountChanged = shownAccount !== null && account !== shownAccount;
  if ((pane !== 'client' && shownPane === 'client') || accountChanged) settingsHooks.clientHidden?.();
  if ((pane === 'account' || pane === 'access') && shownPane !== null && shownPane !== pane) settingsHooks.accountOpened?.();
  shownPane = pane;
  shownAccount = account;

  const nav = $('settings-nav');
  nav.dataset.pane = pane;
  for (const name of PANES) {
    const tab = $(`seg-${name}`);
    tab.setAttribute('aria-selected', String(name === pane));
    tab.tabIndex = name === pane ? 0 : -1;
    $(`pane-${name}`).hidden = name !== pane;
  }
  syncEngineLoads(state);
  settingsHooks.shareSync?.(state);
  if (ui.tab !== 'settings') return;
  const node = $(`pane-${pane}`);
  if (paneBusy(node) && !(pane === 'client' && accountChanged)) return;
  fill(node, paneContent(pane, state, ui));
  settle('account');
}

function wireStrip() {
  const nav = $('settings-nav');
  nav.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-pane]') : null;
    if (target && target !== nav && PANES.includes(target.dataset.pane)) setUi({ settingsPane: target.dataset.pane });
  });
  nav.addEventListener('keydown', (event) => {
    const at = PANES.indexOf(store.ui.settingsPane);
    const moves = {
      ArrowDown: (at + 1) % PANES.length,
      ArrowRight: (at + 1) % PANES.length,
      ArrowUp: (at - 1 + PANES.length) % PANES.length,
      ArrowLeft: (at - 1 + PANES.length) % PANES.length,
      Home: 0,
      End: PANES.length - 1,
    };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    const next = PANES[moves[event.key]];
    setUi({ settingsPane: next });
    $(`seg-${next}`).focus();
  });
}

export function initSettings() {
  wireStrip();
  holdPanes($('view-settings'));
  subscribe(renderSettings);
}

// ---------------------------------------------------------------- theme

let systemWatch = null;
let lastTheme = 'system';

function systemDark() {
  return !window.matchMedia || window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// `light`, `dark`, or `system` (the computer's own choice, followed when it changes).
export function applyTheme(theme) {
  lastTheme = theme === 'light' || theme === 'dark' ? theme : 'system';
  const shown = lastTheme === 'system' ? (systemDark() ? 'dark' : 'light') : lastTheme;
  const root = document.documentElement;
  if (root.dataset.theme !== shown) root.dataset.theme = shown;
  if (!systemWatch && window.matchMedia) {
    systemWatch = window.matchMedia('(prefers-color-scheme: dark)');
    systemWatch.addEventListener('change', () => applyTheme(lastTheme));
  }
}
