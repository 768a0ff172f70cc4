// Settings → Account: the name edited in place, the Kestrove ID with its copy button, and this
// app's own preferences (the account's device, recovery and data groups join it later).

import { notify, render } from './store.js';
import { invoke, isWindows } from './ipc.js';
import { errorText, h, icon, toggle } from './dom.js';
import { group, segmented, settingRow } from './controls.js';
import { isWeb } from './state.js';
import { applyTheme, registerPane, savePrefs } from './settings.js';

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
  if (isWeb(state)) return group('This browser', [appearance]);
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

function accountPane(state) {
  const help = isWeb(state) ? 'This browser keeps your key; there’s no password. Sign out on shared computers.' : undefined;
  return [group('Identity', [nameField(state), idRow(state)], { help }), appGroup(state)];
}

registerPane('account', accountPane);
