// The People & permissions panel's Rewind section: what Rewind keeps right now, Clear and
// Settings, and the clip requests waiting. It reads the engine once a second while the panel is
// open and redraws only when the answer changed and no button of it is busy.

import * as engine from './engine.js';
import { button, errorText, fill, h } from './dom.js';
import { group, settingRow } from './controls.js';
import { panelHooks } from './people.js';
import { pendingOf, rewindSupported } from './rewind.js';
import { requestRows } from './rewind-requests.js';
import { openRewindSettings, noticeLine, unavailableRow } from './rewind-settings.js';
import { liveLine, windowTitle } from './rewind-words.js';

const POLL_MS = 1000;

export function rewindLive(opener) {
  const section = { answer: null, unsupported: false, error: null, status: '', danger: false, key: null, timer: 0, disposed: false };
  const node = h('div', { id: 'live-rewind' });

  const busyNow = () => Boolean(node.querySelector('[aria-busy="true"]'));
  const say = (text, danger = true) => {
    Object.assign(section, { status: text, danger });
    draw(true);
  };

  function rows() {
    if (section.unsupported) return [unavailableRow('live-rewind-unavailable')];
    if (section.error || !section.answer) return [];
    const a = section.answer;
    const on = Boolean(a.enabled);
    const line = liveLine(a);
    const controls = [];
    if (on) {
      const clear = button('Clear', { kind: 'quiet', size: 's', id: 'live-rewind-clear', onClick: async (e) => {
        const b = e.currentTarget;
        b.setAttribute('aria-busy', 'true');
        b.disabled = true;
        try {
          await engine.post('/api/tallowfen/rewind/clear', {});
          say('Rewind cleared · everyone back to live', false);
        } catch (error) {
          say(errorText(error));
        } finally {
          b.removeAttribute('aria-busy');
          b.disabled = !a.oldest_ms;
        }
      } });
      clear.disabled = !a.oldest_ms;
      controls.push(clear);
    }
    controls.push(button('Settings', { kind: 'quiet', size: 's', id: 'live-rewind-settings', onClick: () => openRewindSettings(opener) }));
    const list = [settingRow({ icon: 'rewind', title: on ? windowTitle(a.seconds) : 'Off', sub: noticeLine(line.text, line.warning), id: 'live-rewind-row', control: controls })];
    for (const request of pendingOf(a)) list.push(...requestRows(request, { prefix: 'live-clip', fail: (message) => say(message), onDone: () => draw(true) }));
    return list;
  }

  function draw(force = false) {
    if (section.disposed) return;
    const key = JSON.stringify([section.answer, pendingOf(section.answer).map((r) => r.id), section.unsupported, section.error, section.status, section.danger]);
    if (!force && (key === section.key || busyNow())) return;
    section.key = key;
    const status = section.error || section.status;
    fill(node, group('Rewind', rows(), { id: 'live-rewind-group' }),
      status ? h('p', { class: 'group__hint', id: 'live-rewind-status', role: 'status', dataset: { tone: section.error || section.danger ? 'danger' : 'ok' }, text: status }) : null);
  }

  async function read() {
    if (section.disposed) return;
    try {
      const answer = await engine.get('/api/tallowfen/rewind');
      if (section.disposed) return;
      rewindSupported(answer);
      Object.assign(section, { answer: answer?.supported === false ? null : answer, unsupported: answer?.supported === false, error: null });
    } catch (error) {
      if (section.disposed) return;
      rewindSupported(null, error);
      if (error?.status === 404) Object.assign(section, { unsupported: true, error: null, answer: null });
      else Object.assign(section, { unsupported: false, answer: null, error: errorText(error) });
    }
    draw();
  }

  read();
  section.timer = setInterval(read, POLL_MS);
  return {
    node,
    dispose: () => {
      section.disposed = true;
      clearInterval(section.timer);
    },
  };
}

panelHooks.rewindLive = (opener) => rewindLive(opener);
