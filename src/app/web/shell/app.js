// The app shell: rail tabs, the identity chip, first run, Help, theme, window chrome and the
// hooks through which the host pushes. Every view renders from the store only.

import { store, subscribe, update, render, setUi, notify } from './store.js';
import { invoke, onUpdate, isUnknownCommand, TOOLS_KEYS } from './ipc.js';
import { signedOutNotice, cloudHas, cleanId, requestCount } from './state.js';
import { busy, announce, errorText, h, setText } from './dom.js';
import { tile, whenSheetClosed } from './controls.js';
import { closeDialog, roll } from './motion.js';
import { applyTheme, initSettings } from './settings.js';
import './account.js';
import { initChrome, applyWindowState, syncChrome } from './chrome.js';
// Render order is import order: Computers, web notifications, the live strip, then the toasts.
import './computers.js';
import './squad.js';
import './webnotify.js';
import './status-strip.js';
import './toasts.js';
import { initJoin, takeLink, focusJoin, isDeviceLink } from './dialogs.js';
import { openLive } from './people.js';
import { openLatestClip } from './recording.js';
import './invite.js';
import './access.js';
import './trusted.js';
import { receiveDeviceLink, confirmDeviceLink } from './device-link.js';
import './friends.js';
import './viewer.js';
import './clips.js';
import { openClipEditor } from './clip-editor.js';
import { startRewindHost } from './rewind.js';
import './live.js';
import './indicator-settings.js';
import { showRecoveryCodes, showRecoveryReview } from './account-devices.js';

export const TABS = ['computers', 'friends', 'settings', 'help'];
const TITLES = { computers: 'Computers', friends: 'Friends', settings: 'Settings', help: 'Help' };
const SAFETY_MS = 10000;
const COPIED_MS = 2000;

// Modules of later features register here: the join field takes pasted and deep links, the
// device-link receiver its own links, the account module its sheets.
export const handlers = {
  takeLink: null,
  deviceLink: null,
  openDeviceLinkConfirm: null,
  showRecoveryCodes: null,
  showRecoveryReview: null,
  focusJoin: null,
  openLive: null,
  openLatestClip: null,
  openPlayerClip: null,
};

let legacy = false;
let copyTimer = null;
let shownTab = null;
let welcomeShown = null;
let noticeKey = null;

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- tabs

export function selectTab(tab, focus = false) {
  if (!TABS.includes(tab)) return;
  setUi({ tab });
  if (focus) $(`tab-${tab}`)?.focus();
}

function renderTabs(state, ui) {
  const rail = document.querySelector('.rail');
  rail.dataset.tab = ui.tab;
  setText($('view-title'), TITLES[ui.tab] || '');
  for (const tab of TABS) {
    const selected = tab === ui.tab;
    const button = $(`tab-${tab}`);
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
    const view = $(`view-${tab}`);
    const wasHidden = view.hidden;
    view.hidden = !selected;
    if (selected && wasHidden && shownTab !== null) view.scrollTop = 0;
  }
  if (shownTab !== ui.tab) $('views').scrollTop = 0;
  shownTab = ui.tab;
  const count = requestCount(state);
  const badge = $('friends-badge');
  badge.hidden = count === 0;
  if (count > 0) roll(badge, count > 9 ? '9+' : String(count));
  $('tab-friends').setAttribute('aria-label',
    count === 0 ? 'Friends' : `Friends, ${count} ${count === 1 ? 'request' : 'requests'}`);
}

function wireRail() {
  const rail = document.querySelector('.rail');
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-tab]') : null;
    if (target && rail.contains(target) && TABS.includes(target.dataset.tab)) selectTab(target.dataset.tab);
  });
  rail.addEventListener('keydown', (event) => {
    const at = TABS.indexOf(store.ui.tab);
    const moves = {
      ArrowDown: at + 1, ArrowRight: at + 1, ArrowUp: at - 1, ArrowLeft: at - 1, Home: 0, End: TABS.length - 1,
    };
    if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const next = TABS[(moves[event.key] + TABS.length) % TABS.length];
    selectTab(next, true);
  });
}

// ---------------------------------------------------------------- identity chip

function renderIdentity(state) {
  const { identity, engine, client } = state;
  setText($('identity-name'), identity.name || 'Not signed in');
  setText($('identity-id-text'), identity.id ? `#${identity.id}` : '#——');
  $('identity-id').disabled = !identity.id;
  const cloud = $('cloud');
  cloud.dataset.cloud = identity.cloud;
  cloud.hidden = identity.cloud === 'online';
  setText(cloud, identity.cloud === 'connecting' ? 'Connecting' : 'Offline');
  cloud.title = identity.cloud === 'offline'
    ? (identity.cloud_reason || 'Kestrove Cloud is unreachable. Friends and invites wait until it’s back.') : '';
  const meta = [];
  if (client.kind === 'web') meta.push('Web app');
  else if (identity.version) meta.push(`App ${identity.version}`);
  if (engine.version) meta.push(`Engine ${engine.version}`);
  if (identity.id) meta.push(`ID #${identity.id}`);
  setText($('help-meta'), meta.join(' · '));
}

function copyLabel(button, words) {
  button.setAttribute('aria-label', words);
}

function wireCopy() {
  const button = $('identity-id');
  const error = h('p', { class: 'field-error identity__error', id: 'identity-copy-error', hidden: true });
  button.after(error);
  button.addEventListener('click', () => {
    error.hidden = true;
    button.removeAttribute('aria-describedby');
    busy(button, async () => {
      await invoke('identity_copy_id');
      clearTimeout(copyTimer);
      button.dataset.copied = 'true';
      copyLabel(button, 'Copied your Kestrove ID');
      announce('Kestrove ID copied');
      copyTimer = setTimeout(() => {
        delete button.dataset.copied;
        copyLabel(button, 'Copy your Kestrove ID');
      }, COPIED_MS);
    }, (message) => {
      clearTimeout(copyTimer);
      delete button.dataset.copied;
      setText(error, `${message} · Retry copy`);
      error.hidden = false;
      copyLabel(button, 'Retry copying your Kestrove ID');
      button.setAttribute('aria-describedby', 'identity-copy-error');
    });
  });
}

// ---------------------------------------------------------------- first run

function showError(node, text) {
  setText(node, text || '');
  node.hidden = !text;
}

function invalid(field, errorNode, text) {
  field.setAttribute('aria-invalid', 'true');
  showError(errorNode, text);
  field.focus();
}

function renderWelcome(state) {
  const { identity } = state;
  const notice = signedOutNotice(identity.signed_out);
  const box = $('welcome-notice');
  const key = notice ? `${identity.signed_out.reason}:${identity.signed_out.account ?? ''}` : null;
  if (key !== noticeKey) {
    noticeKey = key;
    box.replaceChildren();
    if (notice) {
      box.append(tile(notice.icon, 'warn'),
        h('span', { class: 'welcome__notice-words' }, h('strong', { text: notice.title }), h('span', { text: notice.text })));
    }
  }
  box.hidden = !notice;
  const linkable = cloudHas(identity, 'link_by_id');
  const recoverable = cloudHas(identity, 'recovery_codes');
  $('welcome-link-toggle').hidden = !linkable;
  if (!linkable) closeDisclosure('link');
  $('welcome-recover-toggle').hidden = !recoverable;
  if (!recoverable) closeDisclosure('recover');

  const show = identity.setup_done === false;
  const welcome = $('welcome');
  welcome.hidden = !show;
  // The rail and the main column leave the focus order first, so focus can move after.
  const blocked = show || !$('viewer').hidden;
  document.querySelector('.rail').inert = blocked;
  document.querySelector('.main').inert = blocked;
  if (show === welcomeShown) return;
  if (show) {
    // What the account had open (its codes, a question) would stand over the first screen,
    // which a device that just left its account needs in front.
    for (const dialog of document.querySelectorAll('dialog[open]')) {
      if (dialog.id !== 'sheet') closeDialog(dialog);
    }
    const field = $('welcome-name');
    field.value = identity.name || identity.suggested_name || '';
    // Once a sheet that was open has closed, and handed the focus back to its opener.
    whenSheetClosed(() => {
      if ($('welcome').hidden) return;
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    });
  } else if (welcomeShown !== null) {
    $('tab-computers').focus();
  }
  welcomeShown = show;
}

const DISCLOSURES = { link: ['welcome-link-toggle', 'welcome-link'], recover: ['welcome-recover-toggle', 'welcome-recover'] };

function closeDisclosure(name) {
  const [toggle, panel] = DISCLOSURES[name].map($);
  toggle.setAttribute('aria-expanded', 'false');
  panel.hidden = true;
}

function toggleDisclosure(name) {
  const [toggle, panel] = DISCLOSURES[name].map($);
  const open = panel.hidden;
  for (const other of Object.keys(DISCLOSURES)) closeDisclosure(other);
  if (!open) return;
  toggle.setAttribute('aria-expanded', 'true');
  panel.hidden = false;
  panel.querySelector('input')?.focus();
}

function wireWelcome() {
  const name = $('welcome-name');
  const nameError = $('welcome-error');
  $('welcome-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const chosen = name.value.trim();
    name.removeAttribute('aria-invalid');
    showError(nameError, '');
    if (!chosen) {
      invalid(name, nameError, 'Friends need something to call you.');
      return;
    }
    busy($('welcome-go'), async () => {
      const answer = await invoke('identity_set_name', { name: chosen });
      const codes = answer && Array.isArray(answer.recovery_codes) ? answer.recovery_codes : [];
      if (codes.length && handlers.showRecoveryCodes) handlers.showRecoveryCodes(codes, $('tab-computers'));
    }, (message) => showError(nameError, message));
  });
  $('welcome-link-toggle').addEventListener('click', () => toggleDisclosure('link'));
  $('welcome-recover-toggle').addEventListener('click', () => toggleDisclosure('recover'));

  $('welcome-link').addEventListener('submit', (event) => {
    event.preventDefault();
    const idField = $('welcome-link-id');
    const codeField = $('welcome-link-code');
    const error = $('welcome-link-error');
    for (const field of [idField, codeField]) field.removeAttribute('aria-invalid');
    showError(error, '');
    const account = cleanId(idField.value);
    if (!account) {
      invalid(idField, error, 'Your Kestrove ID has 6 digits, like #482193. Your other device shows it with the code.');
      return;
    }
    const code = codeField.value.replace(/\s/g, '');
    if (!/^\d{6}$/.test(code)) {
      invalid(codeField, error, 'The code has 6 digits. Get one on your other device: Computers → Play from another device.');
      return;
    }
    codeField.value = '';
    if (handlers.openDeviceLinkConfirm) handlers.openDeviceLinkConfirm({ account, code });
  });

  $('welcome-recover').addEventListener('submit', (event) => {
    event.preventDefault();
    const idField = $('welcome-recover-id');
    const codeField = $('welcome-recover-code');
    const error = $('welcome-recover-error');
    for (const field of [idField, codeField]) field.removeAttribute('aria-invalid');
    showError(error, '');
    const account = cleanId(idField.value);
    if (!account) {
      invalid(idField, error, 'Your Kestrove ID has 6 digits, like #482193.');
      return;
    }
    if (codeField.value.replace(/[\s-]/g, '').toUpperCase().length !== 12) {
      invalid(codeField, error, 'Recovery codes look like 3PVC-N6LA-8WEY.');
      return;
    }
    busy($('welcome-recover-go'), async () => {
      const answer = await invoke('recovery_sign_in', { account, code: codeField.value.trim() });
      codeField.value = '';
      setUi({ tab: 'settings', settingsPane: 'account' });
      if (handlers.showRecoveryReview) handlers.showRecoveryReview(answer || {}, $('tab-settings'));
    }, (message) => showError(error, message));
  });
}

// ---------------------------------------------------------------- help and theme

function wireHelp() {
  const keys = $('help-tools-keys');
  const parts = [];
  TOOLS_KEYS.forEach((key, i) => {
    if (i) parts.push(' ');
    parts.push(h('kbd', { text: key }));
  });
  keys.replaceChildren(...parts);
  $('view-help').addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-url]') : null;
    if (!target) return;
    invoke('open_url', { url: target.dataset.url }).catch((error) => notify(errorText(error), 'danger'));
  });
}

function renderTheme(state) {
  applyTheme(state.prefs.theme);
  document.documentElement.dataset.client = state.client.kind;
  syncChrome();
}

// ---------------------------------------------------------------- refresh

export async function refresh() {
  if (!legacy) {
    try {
      update(await invoke('shell_state'));
    } catch (error) {
      if (isUnknownCommand(error)) legacy = true;
      else notify(String(errorText(error)), 'danger');
    }
  }
  if (legacy) {
    let engine;
    try {
      engine = await invoke('host_status');
    } catch (error) {
      engine = { state: 'error', detail: errorText(error) };
    }
    update({ ...store.state, engine });
  }
  let link = null;
  try {
    link = await invoke('take_pending_link');
  } catch {
    link = null;
  }
  if (link) routeLink(link);
}

const waitingLinks = [];

function routeLink(link) {
  const handler = isDeviceLink(link) ? handlers.deviceLink : handlers.takeLink;
  if (handler) handler(link);
  else waitingLinks.push(link);
}

// A module that takes links calls this once it is ready; links that came before it are handed over.
export function linksReady() {
  const links = waitingLinks.splice(0);
  for (const link of links) routeLink(link);
}

// ---------------------------------------------------------------- start

function installHooks() {
  window.shell = { update };
  window.tallowfen = {
    refresh,
    focusJoin: () => {
      selectTab('computers');
      handlers.focusJoin?.();
    },
    selectTab: (tab) => selectTab(tab),
    showAccount: () => setUi({ tab: 'settings', settingsPane: 'account' }),
    openLive: () => {
      selectTab('computers');
      handlers.openLive?.();
    },
    openLatestClip: async () => {
      selectTab('computers');
      try {
        await handlers.openLatestClip?.();
      } catch (error) {
        notify(`Clip unavailable · ${errorText(error)}`, 'danger');
      }
    },
    openPlayerClip: (clip) => {
      if (!clip || !clip.id) return;
      selectTab('computers');
      handlers.openPlayerClip?.(clip);
    },
    onWindowState: (state) => applyWindowState(state),
  };
  onUpdate(update);
}

function safetyNet() {
  setInterval(() => {
    if (document.visibilityState === 'visible' && !document.querySelector('dialog[open]')) refresh();
  }, SAFETY_MS);
}

function start() {
  initJoin();
  handlers.takeLink = takeLink;
  handlers.focusJoin = focusJoin;
  handlers.deviceLink = receiveDeviceLink;
  handlers.openDeviceLinkConfirm = ({ account, code }) => confirmDeviceLink({ account, code, expires: null });
  handlers.openLive = openLive;
  handlers.openLatestClip = openLatestClip;
  handlers.openPlayerClip = (clip) => openClipEditor({ mode: 'player', player: clip });
  handlers.showRecoveryCodes = (codes, opener) => showRecoveryCodes(codes, { opener, created: true });
  handlers.showRecoveryReview = (answer, opener) => showRecoveryReview(answer, { opener });
  wireRail();
  wireCopy();
  wireWelcome();
  wireHelp();
  subscribe(renderTheme);
  subscribe(renderTabs);
  subscribe(renderIdentity);
  subscribe(renderWelcome);
  initSettings();
  installHooks();
  initChrome();
  render();
  refresh();
  safetyNet();
  startRewindHost();
}

start();
