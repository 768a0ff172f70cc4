// Browser notifications for the web app's requests while its tab is in the background. The
// desktop app raises native ones itself. What was already waiting when the page opened is
// never announced: the first signed-in snapshot only primes the seen set.

import { subscribe, setUi } from './store.js';
import { isWeb } from './state.js';

function nameOf(n) {
  return n.name || n.from?.name || 'Someone';
}

// The title and body of one notification, or null for kinds that never notify.
export function notificationText(n) {
  const name = nameOf(n);
  switch (n.kind) {
    case 'clip_request':
      return { title: `${name} wants a clip`, body: 'Open Kestrove to preview, allow or deny.' };
    case 'connection_request':
      return { title: `${name} wants to join${n.computer_name ? ` ${n.computer_name}` : ''}`, body: 'Open Kestrove to accept or reject.' };
    case 'control_request':
      return { title: `${name} asks for control`, body: 'Open Kestrove to answer.' };
    case 'invite':
      if (n.room) return { title: `${name} invited you to watch ${n.room.name || n.room}`, body: 'Open Kestrove to join.' };
      return { title: `${name} invites you to play`, body: `On ${n.computer?.name || (typeof n.computer === 'string' && n.computer) || 'their computer'}. Open Kestrove to join.` };
    case 'friend_request':
      return { title: `${name} wants to be your friend`, body: n.from?.id ? `#${n.from.id}` : '' };
    case 'device_linked':
      return { title: 'New device on your account', body: `${n.device?.name || 'A device'} was just linked. Not you? Remove it in Settings → Account.` };
    default:
      return null;
  }
}

// The seen set and its priming; `env` says what the browser allows right now and shows one.
export function createWebNotifier(env) {
  const seen = new Set();
  let primed = false;
  return {
    // Takes a snapshot's notifications (the page's own clip requests added); answers what it showed.
    take(state, notifications) {
      if (!state.identity.id || !state.identity.setup_done) return [];
      const fresh = notifications.filter((n) => n && n.kind !== 'info' && !seen.has(n.id));
      for (const n of fresh) seen.add(n.id);
      if (!primed) {
        primed = true;
        return [];
      }
      if (!isWeb(state) || !env.allowed() || !env.background()) return [];
      const shown = [];
      for (const n of fresh) {
        const text = notificationText(n);
        if (!text) continue;
        env.show(n, text);
        shown.push(n.id);
      }
      return shown;
    },
  };
}

function browserEnv() {
  return {
    allowed: () => typeof Notification !== 'undefined' && Notification.permission === 'granted',
    background: () => document.hidden || !document.hasFocus(),
    show(n, { title, body }) {
      let note;
      try {
        note = new Notification(title, { body, tag: n.id, requireInteraction: n.kind === 'connection_request' });
      } catch {
        // Some browsers allow notifications only from a service worker; the toast still shows.
        return;
      }
      note.addEventListener('click', () => {
        window.focus();
        note.close();
        if (n.kind === 'device_linked') setUi({ tab: 'settings', settingsPane: 'account' });
      });
    },
  };
}

// Other modules (clip requests) add the page's own requests here.
export const pageRequests = { list: () => [] };

if (typeof document !== 'undefined') {
  const notifier = createWebNotifier(browserEnv());
  subscribe((state) => {
    notifier.take(state, [...state.notifications, ...pageRequests.list()]);
  });
}
