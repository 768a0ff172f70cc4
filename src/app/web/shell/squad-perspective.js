// A squad's perspective: one friend's computer shown in a cell of the Squad view, its frame
// with the host's guest page and the overlay that says what the frame waits for.

import { h, icon, button, errorText } from './dom.js';
import { perspectiveAddress } from './squad-model.js';

// A perspective's frame: the host's guest page for one friend's computer, loaded from its
// ticket on the cloud's origin only, sandboxed to scripts, view only. It keeps its place in
// the document for its whole session (moving a frame would restart its media), and it hears
// and answers only its own window.
export const VIEWER_TYPE = 'tallowfen-viewer';
export const STATES = new Set(['waiting', 'connecting', 'live', 'paused', 'not_sharing', 'full', 'declined', 'ended', 'error']);

function ownerName(computer) {
  return computer.owner?.name || computer.name || 'Your friend';
}

// The words over a perspective in a state: [glyph, strong line, small line] or null when live.
export function stateWords(p, nowMs = Date.now()) {
  const owner = ownerName(p.computer);
  switch (p.state) {
    case 'waiting': return ['waiting', `Waiting for ${owner}`, `Asked ${Math.max(0, Math.round((nowMs - p.since) / 1000))} s ago`];
    case 'connecting': return ['connect', 'Connecting…', null];
    case 'paused': return ['waiting', `${owner} paused`, 'Sharing is paused on their computer'];
    case 'not_sharing': return ['sharing', 'Not sharing', `${owner} is hosting but shares nothing`];
    case 'full': return ['warn', 'Full', `${owner}’s computer has no room for more viewers. Asking again…`];
    case 'ended': return ['offline', 'Ended', `${owner} stopped hosting`];
    case 'error': return ['error', p.error || 'Couldn’t open this perspective', null];
    default: return null;
  }
}

// One perspective: its cell with the frame and the overlay. `ctx`: { squad, cloud, invoke,
// onLoad(p), onRetry(p), onPick(p) }.
export function createPerspective(computer, ctx) {
  const p = {
    id: computer.id, computer, state: 'connecting', since: Date.now(), error: null, stats: null, report: null,
    frame: null, origin: null, plan: null, sound: null, delay: null, congestedAt: null, freezes: 0, retriedAt: 0,
    endedAt: null, attempt: 0,
  };
  const owner = ownerName(computer);
  p.overlay = h('div', { class: 'squad-cell__state', 'aria-live': 'polite' });
  p.faces = h('span', { class: 'squad-cell__faces' });
  p.behind = h('span', { class: 'squad-cell__behind', hidden: true });
  p.tag = h('button', { type: 'button', class: 'squad-cell__tag', text: owner, title: `${owner} · ${computer.name}`, on: { click: () => ctx.onPick(p) } });
  p.cell = h('div', { class: 'squad-cell', dataset: { computer: computer.id, state: p.state } }, p.overlay, h('div', { class: 'squad-cell__labels' }, p.tag, p.faces, p.behind));

  p.send = (message) => {
    const target = p.frame?.contentWindow;
    if (!target || !p.origin) return;
    // The frame is sandboxed to scripts, so its document's origin is opaque and no named
    // origin matches it: the message goes to this frame's own window and nowhere else.
    target.postMessage({ type: VIEWER_TYPE, ...message }, '*');
  };

  p.show = () => {
    p.cell.dataset.state = p.state;
    const words = stateWords(p);
    if (!words) {
      p.overlay.hidden = true;
      p.overlay.replaceChildren();
      return;
    }
    const [glyph, strong, small] = words;
    p.overlay.hidden = false;
    p.overlay.replaceChildren(...[icon(glyph, 'icon--l'), h('strong', { text: strong }), small ? h('span', { text: small }) : null,
      p.state === 'error' || p.state === 'full' ? button('Try again', { onClick: () => ctx.onRetry(p) }) : null].filter(Boolean));
  };

  p.open = async () => {
    const attempt = ++p.attempt;
    p.retriedAt = Date.now();
    Object.assign(p, { state: 'connecting', since: Date.now(), error: null });
    p.show();
    let address;
    try {
      const answer = await ctx.invoke('squad_call', { operation: 'ticket', id: computer.id, body: { squad: ctx.squad } });
      address = perspectiveAddress(answer, ctx.cloud);
    } catch (error) {
      if (attempt !== p.attempt) return;
      Object.assign(p, { state: 'error', error: errorText(error) || 'Couldn’t open this perspective' });
      p.show();
      return;
    }
    if (attempt !== p.attempt || p.gone) return;
    p.origin = new URL(address).origin;
    if (!p.frame) {
      p.frame = h('iframe', {
        class: 'squad-cell__frame', sandbox: 'allow-scripts', allow: 'autoplay', tabindex: '-1',
        title: `${owner}’s view`, referrerpolicy: 'no-referrer',
      });
      p.frame.addEventListener('load', () => {
        p.plan = null;
        p.sound = null;
        p.delay = null;
        ctx.onLoad(p);
      });
      p.cell.prepend(p.frame);
    }
    p.frame.src = address;
  };

  p.close = () => {
    p.gone = true;
    p.frame?.removeAttribute('src');
    p.cell.remove();
  };

  p.show();
  return p;
}
