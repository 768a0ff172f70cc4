// The web app's in-page viewer: while the snapshot's connect.viewer is set, a host's guest page
// plays in a frame over the shell with a bar to go back, go full screen or disconnect. It
// answers the clip requests the page in the frame sends up, and reads messages only from the
// frame it shows.

import { store, subscribe, notify } from './store.js';
import { invoke } from './ipc.js';
import { errorText } from './dom.js';
import { sessionHooks } from './computers.js';
import { copyLink } from './clips.js';

export const VIEWER_TYPE = 'tallowfen-viewer';
const CLIP_URL = /^\/c\/[a-z2-7]{12}$/;
const AUDIENCES = new Set(['link', 'friends', 'private']);
const FRAME_ALLOW = 'fullscreen *; gamepad *; autoplay *; clipboard-write *; local-network *';

export function isClipUrl(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === 'https:' && CLIP_URL.test(url.pathname);
  } catch {
    return false;
  }
}

// Answers one message from the frame; true when it was one of its own.
export function answerViewerFrame(data, reply, computerId) {
  if (!data || typeof data !== 'object' || data.type !== VIEWER_TYPE) return false;
  if (data.action === 'clip-copy') {
    // The guest page posts it from within the person's press in the frame; the write begins
    // here, as the message is handled, with nothing awaited first, so that press counts for
    // it: WebKit hands the press's gesture to the messages posted while it is handled, and
    // the other browsers give a frame's activation to the pages above it.
    if (isClipUrl(data.url)) copyLink(data.url);
    return true;
  }
  if (data.action !== 'clip-create') return false;
  const request = data.request;
  const failed = (message) => reply({ type: VIEWER_TYPE, action: 'clip-create-failed', request, message });
  if (!computerId) {
    failed('Which computer?');
    return true;
  }
  const start = data.startUs;
  const end = data.endUs;
  if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) {
    failed('That range can’t be clipped');
    return true;
  }
  const audience = AUDIENCES.has(data.audience) ? data.audience : 'link';
  invoke('clips_call', {
    operation: 'create',
    body: { kind: 'single', audience, parts: [{ computer: computerId, start_us: start, end_us: end }] },
  }).then((answer) => {
    const clip = answer?.clip ?? answer ?? {};
    reply({ type: VIEWER_TYPE, action: 'clip-created', request, id: clip.id, url: answer?.url ?? clip.url });
  }, (error) => failed(errorText(error)));
  return true;
}

// ---------------------------------------------------------------- the overlay

const shown = { url: null, frame: null, origin: null, hidden: false };
const $ = (id) => document.getElementById(id);

function setShellInert(inert) {
  for (const node of document.querySelectorAll('.rail, .main')) node.inert = inert;
}

function showOverlay() {
  $('viewer').hidden = false;
  setShellInert(true);
}

function hideOverlay() {
  $('viewer').hidden = true;
  setShellInert(false);
}

export function showViewer() {
  if (!shown.frame) return;
  shown.hidden = false;
  showOverlay();
  $('viewer-hide')?.focus();
}

function renderViewer(state) {
  const overlay = $('viewer');
  if (!overlay) return;
  const viewer = state.connect?.viewer;
  if (!viewer?.url) {
    if (shown.frame) {
      shown.frame.remove();
      Object.assign(shown, { url: null, frame: null, origin: null, hidden: false });
      hideOverlay();
    }
    return;
  }
  if (viewer.url !== shown.url) {
    const title = viewer.title || 'Their computer';
    $('viewer-title').textContent = title;
    const frame = document.createElement('iframe');
    frame.className = 'viewer__frame';
    frame.title = `${title}, web viewer`;
    frame.setAttribute('allow', FRAME_ALLOW);
    frame.allowFullscreen = true;
    frame.referrerPolicy = 'no-referrer';
    frame.src = viewer.url;
    let origin = null;
    try {
      origin = new URL(viewer.url, location.href).origin;
    } catch {
      origin = null;
    }
    $('viewer-stage').replaceChildren(frame);
    Object.assign(shown, { url: viewer.url, frame, origin, hidden: false });
    showOverlay();
    $('viewer-hide').focus();
    return;
  }
  if (!shown.hidden && $('viewer').hidden) showOverlay();
}

function wire() {
  $('viewer-hide')?.addEventListener('click', () => {
    shown.hidden = true;
    hideOverlay();
  });
  $('viewer-full')?.addEventListener('click', async () => {
    const target = shown.frame || $('viewer-stage');
    try {
      await target.requestFullscreen();
    } catch {
      notify('Full screen isn’t available here.', 'danger');
    }
  });
  $('viewer-close')?.addEventListener('click', () => {
    invoke('connect_cancel').catch((error) => notify(errorText(error), 'danger'));
  });
  window.addEventListener('message', (event) => {
    if (!shown.frame || event.source !== shown.frame.contentWindow) return;
    const target = shown.frame.contentWindow;
    const origin = shown.origin;
    answerViewerFrame(event.data, (message) => target.postMessage(message, origin), store.state.connect?.computer_id ?? null);
  });
}

if (typeof document !== 'undefined') {
  wire();
  subscribe(renderViewer);
  sessionHooks.showViewer = showViewer;
}
