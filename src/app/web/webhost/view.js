// The guest page (view.html): draws the guest session's screens, reports what the page
// displays, and refreshes the stats badge. Nothing here sets an inline style.

import { MAX_VIEWERS } from './encoding.js';
import { endedWords } from './cloud.js';
import { guestTitle } from './cloud.js';
import { GuestSession } from './guest.js';

export const VIEW_QUIET_MS = 300;
export const STATS_MS = 2000;
const SHARES = { screen: 'their screen', window: 'a window', tab: 'a browser tab' };
const DRAWINGS = {
  ended: 'stopped', left: 'stopped', kicked: 'refused', denied: 'refused', expired: 'refused', full: 'refused',
  forbidden: 'refused', sign_in: 'refused', rate_limited: 'refused',
};

const $ = (id) => document.getElementById(id);
const hostName = (room) => String(room?.host?.name ?? '').trim();

function theme() {
  const light = matchMedia('(prefers-color-scheme: light)');
  const apply = () => { document.documentElement.dataset.theme = light.matches ? 'light' : 'dark'; };
  apply();
  light.addEventListener('change', apply);
}

function setLabel(button, words) {
  button.querySelector('.btn__label').textContent = words;
}

// What the page displays: the screen in full screen, else the stage (else the window).
function currentView() {
  const stage = $('stage');
  const box = stage && !stage.closest('[hidden]') ? stage.getBoundingClientRect() : null;
  const full = Boolean(document.fullscreenElement);
  const width = full ? screen.width : box?.width || innerWidth;
  const height = full ? screen.height : box?.height || innerHeight;
  return { width: Math.round(width), height: Math.round(height), dpr: devicePixelRatio || 1, hidden: document.visibilityState === 'hidden' };
}

export function startGuestPage() {
  theme();
  let shownStream = null;
  let statsTimer = null;
  let quiet = null;
  const session = new GuestSession({ onChange: (s) => render(s) });
  const video = $('video');

  const report = () => session.setView(currentView());
  const reportSoon = () => {
    clearTimeout(quiet);
    quiet = setTimeout(report, VIEW_QUIET_MS);
  };

  async function refreshStats() {
    const stats = await session.stats();
    $('stats-badge').textContent = stats?.text ?? '';
  }

  function status(s, host) {
    if (!s.hostOnline) return `${host || 'The host'}'s connection dropped. Waiting…`;
    if (s.media === 'live') return '';
    return s.media === 'retrying' || s.media === 'failed' ? 'Reconnecting…' : 'Connecting…';
  }

  function render(s) {
    document.querySelectorAll('section[data-screen]').forEach((node) => { node.hidden = node.dataset.screen !== s.screen; });
    document.body.dataset.screen = s.screen;
    document.title = guestTitle(s.room, s.screen === 'session');
    const host = hostName(s.room);
    if (s.screen === 'name') {
      const max = s.room?.max_viewers ?? MAX_VIEWERS;
      $('name-lead').textContent = `${host || 'The host'} is sharing ${SHARES[s.room?.source] ?? SHARES.screen}. Up to ${max} people can watch.`;
      const field = $('guest-name');
      if (!field.dataset.filled) {
        field.value = s.prefill;
        field.dataset.filled = 'true';
        field.focus();
      }
      $('name-error').textContent = s.nameError ?? '';
      $('name-error').hidden = !s.nameError;
      field.setAttribute('aria-invalid', s.nameError ? 'true' : 'false');
    } else if (s.screen === 'waiting') {
      $('waiting-title').textContent = `Waiting for ${host || 'the host'} to let you in…`;
    } else if (s.screen === 'session') {
      $('host-badge').textContent = `${host || 'The host'} · Browser share`;
      setLabel($('saver'), 'Data saver');
      $('saver').setAttribute('aria-pressed', String(s.dataSaver));
      const words = status(s, host);
      $('media-status').textContent = words;
      $('media-status').hidden = !words;
      $('banner').hidden = s.hostOnline;
      $('banner').textContent = s.hostOnline ? '' : `${host || 'The host'}'s connection dropped. The picture resumes when they're back.`;
      $('live-note').textContent = s.media === 'live' ? `Watching ${host || 'the host'}` : '';
      if (s.stream !== shownStream) {
        shownStream = s.stream;
        video.srcObject = s.stream;
        if (s.stream) video.play().catch(() => {});
      }
      if (!statsTimer) {
        statsTimer = setInterval(refreshStats, STATS_MS);
        report();
      }
    }
    if (s.screen !== 'session') {
      clearInterval(statsTimer);
      statsTimer = null;
      if (shownStream) {
        shownStream = null;
        video.srcObject = null;
      }
      $('stats-badge').textContent = '';
    }
    if (s.screen === 'ended') {
      const words = endedWords(s.reason, host);
      $('ended-title').textContent = words.title;
      $('ended-line').textContent = words.line;
      const drawing = DRAWINGS[s.reason] ?? (['disconnected', 'connection_lost', 'link_expired', 'no_link', 'unsupported'].includes(s.reason) ? 'broken' : 'stopped');
      document.querySelectorAll('[data-drawing]').forEach((node) => { node.hidden = node.dataset.drawing !== drawing; });
      const action = $('ended-action');
      action.hidden = !words.action;
      setLabel(action, words.action ?? '');
    }
  }

  $('name-form').addEventListener('submit', (event) => {
    event.preventDefault();
    session.submitName($('guest-name').value);
  });
  $('cancel').addEventListener('click', () => session.leave());
  $('leave').addEventListener('click', () => session.leave());
  $('ended-action').addEventListener('click', () => {
    $('guest-name').dataset.filled = '';
    session.rejoin();
  });
  $('saver').addEventListener('click', () => session.setDataSaver(!session.dataSaver));
  $('fit').addEventListener('click', () => {
    const stage = $('stage');
    const fill = stage.dataset.fit === 'fit';
    stage.dataset.fit = fill ? 'fill' : 'fit';
    setLabel($('fit'), fill ? 'Fit' : 'Fill');
  });
  const sound = () => {
    const muted = video.muted || video.volume === 0;
    setLabel($('mute'), muted ? 'Unmute' : 'Mute');
    $('mute').setAttribute('aria-pressed', String(muted));
  };
  video.volume = 0.8;
  $('mute').addEventListener('click', () => {
    video.muted = !video.muted;
    if (!video.muted && video.volume === 0) {
      video.volume = 0.8;
      $('volume').value = '80';
    }
    sound();
  });
  $('volume').addEventListener('input', () => {
    const level = Number($('volume').value) / 100;
    video.volume = level;
    video.muted = level === 0;
    sound();
  });
  $('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else $('stage').requestFullscreen?.().catch(() => {});
  });
  addEventListener('resize', reportSoon);
  document.addEventListener('visibilitychange', report);
  document.addEventListener('fullscreenchange', report);
  session.view = currentView();
  render(session.snapshot());
  session.init();
  return session;
}

if (typeof document !== 'undefined' && document.getElementById('screen-landing')) startGuestPage();
