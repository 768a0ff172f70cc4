// Settings → Account: the name edited in place, the Kestrove ID with its copy button, the
// device-link receiver's row, this app's (or browser's) own preferences and, in a browser,
// notifications and signing out. The account's device, recovery and data groups join it later.

import { notify, render } from './store.js';
import { invoke, isWindows } from './ipc.js';
import { button, errorText, h, icon, toggle } from './dom.js';
import { actionRow, group, segmented, settingRow } from './controls.js';
import { isWeb } from './state.js';
import { decide } from './dialogs.js';
import { applyTheme, registerPane, savePrefs, settingsHooks } from './settings.js';

const NAME_MAX = 32;
const COPIED_MS = 2000;
const copy = { until: 0, error: null };
const naming = { saving: null, error: null };

function nameField(state) {
  const saved = state.identity.name || '';
  const input = h('input', {
    class: 'field field--inline', type: 'text', id: 'account-name-field', value: saved, maxlength: NAME_MAX,
    'aria-labelledby': 'account-name-title', autocomplete: 'off', spellcheck: 'false',
  });
  const commit = async () => {
    const name = input.value.trim();
    if (name === saved || name === naming.saving) return;
    if (!name) {
      naming.error = 'Friends need something to call you.';
      input.value = saved;
      render();
      return;
    }
    naming.saving = name;
    try {
      await invoke('identity_set_name', { name });
      naming.error = null;
      notify(`Friends now see you as ${name}`, 'ok');
    } catch (error) {
      naming.error = errorText(error);
      input.value = saved;
    } finally {
      naming.saving = null;
      render();
    }
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    } else if (event.key === 'Escape') {
      input.value = saved;
      input.blur();
    }
  });
  input.addEventListener('blur', commit);
  return settingRow({ icon: 'user', title: 'Name', sub: naming.error, id: 'account-name', control: input });
}

function idRow(state) {
  const copied = Date.now() < copy.until;
  const label = copy.error ? 'Retry copying your Kestrove ID' : 'Copy your Kestrove ID';
  const go = h('button', {
    type: 'button', class: 'btn btn--icon btn--quiet btn--s', 'aria-label': label, title: label, dataset: { key: 'copy-id' },
    on: {
      click: async () => {
        try {
          await invoke('identity_copy_id');
          Object.assign(copy, { until: Date.now() + COPIED_MS, error: null });
          notify('Kestrove ID copied', 'ok');
          setTimeout(render, COPIED_MS + 20);
        } catch (error) {
          Object.assign(copy, { until: 0, error: errorText(error) });
          notify(copy.error, 'danger');
        }
        render();
      },
    },
  }, icon(copied ? 'check' : 'copy', 'icon--s'));
  return settingRow({
    icon: 'shield', title: 'Kestrove ID', id: 'account-id', value: state.identity.id || '—',
    sub: copy.error ? `${copy.error} · Retry copy` : null, control: go,
  });
}

// The browser's own notification permission, as the web transport reports it.
export function notificationWords(permission) {
  switch (permission) {
    case 'granted': return { sub: 'On: requests and invites show up while this tab is in the background.', value: 'On' };
    case 'denied': return { sub: 'Blocked in this browser. Allow notifications for this site in the browser’s settings.' };
    case 'unsupported': return { sub: 'This browser can’t show notifications.' };
    default: return { sub: 'See requests and invites while this tab is in the background.', ask: true };
  }
}

function notificationsRow(state) {
  const words = notificationWords(state.client.notifications);
  const ask = words.ask ? button('Turn on', { size: 's', attrs: { dataset: { key: 'notifications-on' } } }) : null;
  ask?.addEventListener('click', async () => {
    try {
      await invoke('web_notifications');
    } catch (error) {
      notify(errorText(error), 'danger');
    }
  });
  return settingRow({ icon: 'bell', title: 'Notifications', id: 'account-notifications', sub: words.sub, value: words.value, control: ask });
}

// The receiver of device links lives with device linking; without it there is no row.
function linkDeviceGroup(opener = settingsHooks.openDeviceLinkReceiver) {
  if (!opener) return null;
  return group('Link device', [actionRow({
    icon: 'link', title: 'Use a device link', id: 'account-link-device', attrs: { title: 'You review the account before linking' },
    onClick: (event) => opener(event.currentTarget),
  })]);
}

function signOutGroup() {
  return group(null, [actionRow({
    icon: 'signout', title: 'Sign out of this browser', id: 'account-sign-out', danger: true, chevron: null,
    onClick: () => decide({
      title: 'Sign out of this browser?',
      text: 'This browser forgets its Kestrove key. To come back, link it with a code from another device.',
      action: 'Sign out',
      run: async () => {
        try {
          await invoke('web_sign_out');
        } catch (error) {
          notify(errorText(error), 'danger');
        }
      },
    }),
  })]);
}

const THEMES = [['system', 'System'], ['dark', 'Dark'], ['light', 'Light']];

function appGroup(state) {
  const prefs = state.prefs ?? {};
  const theme = THEMES.some(([value]) => value === prefs.theme) ? prefs.theme : 'system';
  const appearance = settingRow({
    icon: 'eye', title: 'Appearance', id: 'account-theme',
    control: segmented(THEMES, theme, (value) => {
      applyTheme(value);
      savePrefs(state, { theme: value }).catch(() => render());
    }, { labelledBy: 'account-theme-title', id: 'account-theme-control' }),
  });
  if (isWeb(state)) return group('This browser', [appearance, notificationsRow(state)]);
  const pref = (key, on, title, sub, glyph, tip) => settingRow({
    icon: glyph, title, sub, id: `account-${key}`, attrs: tip ? { title: tip } : null,
    control: toggle(on, { labelledBy: `account-${key}-title`, onChange: (next) => savePrefs(state, { [key]: next }) }),
  });
  return group('This app', [
    pref('show_playing', prefs.show_playing !== false, 'Show what I’m playing', null, 'play', 'Store games and launched games only'),
    appearance,
    pref('sounds', Boolean(prefs.sounds), 'Sounds', 'Join requests and invites', 'bell'),
    pref('autostart', Boolean(prefs.autostart), isWindows ? 'Start with Windows' : 'Open at login', 'In the tray', 'desktop'),
  ]);
}

// The account's own groups (devices, recovery, data) come from their module.
export const accountExtras = [];

function accountPane(state) {
  const help = isWeb(state) ? 'This browser keeps your key; there’s no password. Sign out on shared computers.' : undefined;
  const web = isWeb(state);
  return [
    group('Identity', [nameField(state), idRow(state)], { help }), ...accountExtras.map((extra) => extra(state)), linkDeviceGroup(),
    appGroup(state), web ? signOutGroup() : null,
  ];
}

registerPane('account', accountPane);
