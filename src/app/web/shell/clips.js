// The Clips sheet: the account's shared clips, clips the managed host holds in memory, saved
// clips, cloud parts being pulled from memory and Clip last 30 s. Fixed to the engine target it opened on; nothing here
// ever acts on another host.

import { store, notify, dismissLocal, render } from './store.js';
import * as engine from './engine.js';
import { invoke } from './ipc.js';
import { engineTarget, isWeb, myComputers, thisComputer } from './state.js';
import { busy, button, errorText, fill, h, toggle, withClipboard } from './dom.js';
import { closeSheet, group, openSheet, settingRow, segmented, whenSheetClosed } from './controls.js';
import { openOwnClip } from './recording.js';
import {
  clipRowLine, clipRowTitle, fileManager, memoryText, uploadWords, AUDIENCES, EXPIRE_DAYS, clipUrl,
  duration, expiryText,
} from './rewind.js';

// The account's cloud clips: copying their links, making one from this computer's memory, the
// list of clips I made and clips with my view, and a clip's share sheet.
export const DELETE_MS = 5000;
const CLOUD_TARGET_CHANGED = 'The managed computer changed. Open Clips on the original computer.';
const AUDIENCE_LINES = { link: 'Anyone with the link · unlisted', friends: 'Your friends who are signed in', private: 'Only you' };

// Copies `url`, else shows it to be copied by hand; whether it was copied. `clipboard`: a
// write the press began, for a link made after it (WebKit lets a page write only while the
// press is handled).
export async function copyLink(url, clipboard = null) {
  try {
    if (clipboard) await clipboard.fill(url);
    else await navigator.clipboard.writeText(url);
    notify('Link copied', 'ok');
    return true;
  } catch {
    notify(`Copy this link: ${url}`, 'info');
    return false;
  }
}

// A shared clip's status: what a made link's copy did, then `after`.
export function sharedWords(copied, after) {
  return { status: `${copied ? 'Link copied' : 'Link made · not copied'} · ${after}`, danger: !copied };
}

export async function clipsCall(operation, args = {}) {
  return invoke('clips_call', { operation, ...args });
}

export async function clipAlways(friendId, on) {
  return invoke('clip_always', { friendId, on: Boolean(on) });
}

// Clip last <seconds> s · Share link: a cloud clip of this computer's memory, copied as a link;
// its link and whether it was copied. Called by the press itself, which begins the clipboard
// write.
export function shareLastSeconds(post, seconds) {
  return withClipboard(async (clipboard) => {
    const me = thisComputer(store.state);
    if (!me) throw new Error('This computer isn’t in your account yet.');
    const made = await clipsCall('create', {
      body: { kind: 'single', audience: 'link', parts: [{ computer: me.id, start_us: 0, end_us: seconds * 1000000 }] },
    });
    const clip = made?.clip ?? made;
    await post('/api/tallowfen/clips', { seconds, cloud_clip: clip.id, part_index: 0, account: store.state.identity?.id || '' });
    const url = made?.url || clipUrl(clip, store.state.identity);
    return { url, copied: await copyLink(url, clipboard) };
  });
}

// Shares a clip held in memory (the editor's Share link): an empty cloud clip first, then the
// engine uploads into it; a cloud clip the engine refused is removed again. Its link and
// whether it was copied; `clipboard`: the write the press began.
export async function shareHeldClip(post, held, { title, target, clipboard = null } = {}) {
  const me = thisComputer(store.state);
  if (!me) throw new Error('This computer isn’t in your account yet.');
  const body = { kind: 'single', audience: 'link', parts: [{ computer: me.id, start_us: 0, end_us: (Number(held.duration_ms) || 0) * 1000 }] };
  if (title) body.title = String(title).slice(0, 80);
  const made = await clipsCall('create', { body });
  const clip = made?.clip ?? made;
  try {
    if (target !== undefined && engineTarget(store.state) !== target) throw new Error(CLOUD_TARGET_CHANGED);
    await post(`/api/tallowfen/clips/${encodeURIComponent(held.id)}/share`, { cloud_clip: clip.id, part_index: 0, account: store.state.identity?.id || '' });
  } catch (error) {
    try {
      await clipsCall('delete', { id: clip.id });
    } catch (cleanup) {
      throw new Error(`${errorText(error)} The empty cloud clip could not be removed: ${errorText(cleanup)}`);
    }
    throw error;
  }
  const url = made?.url || clipUrl(clip, store.state.identity);
  return { url, copied: await copyLink(url, clipboard) };
}

// ---------------------------------------------------------------- words of a cloud clip

const shownParts = (clip) => (Array.isArray(clip?.parts) ? clip.parts : []).filter((p) => p && (p.state === 'ready' || p.state === 'uploading'));

export function cloudClipTitle(clip) {
  if (clip?.title) return clip.title;
  if (clip?.game?.title) return `${clip.game.title} clip`;
  return 'Clip';
}

function viewsWords(clip) {
  if (clip?.kind !== 'squad') return null;
  const n = shownParts(clip).length;
  return n === 1 ? '1 view' : `${n} views`;
}

// The row's line and tooltip; `mine` is a clip I made.
export function cloudClipWords(clip, mine, now = Date.now()) {
  const audience = AUDIENCES[clip?.audience] ?? AUDIENCES.link;
  const views = viewsWords(clip);
  const by = mine ? '' : `${clip?.creator?.name || 'A friend'} · `;
  const line = `${by}${[views, duration(clip?.duration_ms), audience.short].filter(Boolean).join(' · ')}`;
  const tip = [mine ? null : `By ${clip?.creator?.name || 'A friend'}`, views, duration(clip?.duration_ms), audience.words, expiryText(clip?.expires_at, now)]
    .filter(Boolean).join(' · ');
  return { title: cloudClipTitle(clip), line, tip };
}

// My part of a clip: the one marked mine, or one whose computer is mine.
export function myPart(clip, state = store.state) {
  const parts = Array.isArray(clip?.parts) ? clip.parts : [];
  const computers = new Set(myComputers(state).map((c) => c.id));
  return parts.find((p) => p && p.mine) ?? parts.find((p) => p && computers.has(p.computer)) ?? null;
}

// The link, opening on a part's view at 0:00 when asked.
export function viewLink(clip, part) {
  const base = clipUrl(clip, store.state.identity);
  if (!part) return base;
  try {
    const url = new URL(base);
    url.searchParams.set('v', part.id);
    url.searchParams.set('t', '0');
    return url.toString();
  } catch {
    return base;
  }
}

// ---------------------------------------------------------------- the share sheet

export function openShareSheet(clip, { opener, creator = false, changed } = {}) {
  const sheet = { clip: { ...clip }, startOn: false, status: '', danger: false, deleting: null, closed: false };
  const parts = shownParts(clip);
  const first = parts[0] ?? (Array.isArray(clip.parts) ? clip.parts[0] : null);
  const link = () => (sheet.startOn && parts.length > 1 ? viewLink(sheet.clip, parts[0]) : clipUrl(sheet.clip, store.state.identity));
  const say = (text, danger = false) => {
    Object.assign(sheet, { status: text, danger });
    draw();
  };

  function content() {
    const field = h('input', { type: 'text', class: 'field', id: 'share-clip-link', readonly: '', 'aria-label': 'Link', value: link() });
    field.value = link();
    const rows = [settingRow({
      title: 'Link', id: 'share-clip-link-row', extra: field,
      control: button('Copy link', { kind: 'primary', size: 's', id: 'share-clip-copy', onClick: () => copyLink(link()) }),
    })];
    if (parts.length > 1) {
      rows.push(settingRow({
        title: `Start on ${parts[0].name || 'their'}’s view at 0:00`, sub: 'The link opens on this view', id: 'share-clip-start',
        control: toggle(sheet.startOn, { label: 'Start on this view', id: 'share-clip-start-switch', onChange: (on) => { sheet.startOn = on; draw(); } }),
      }));
    }
    const groups = [group(null, rows)];
    if (creator) {
      const pick = segmented([['link', 'Link'], ['friends', 'Friends'], ['private', 'Only me']], sheet.clip.audience, async (audience) => {
        const was = sheet.clip.audience;
        try {
          const answer = await clipsCall('patch', { id: sheet.clip.id, body: { audience } });
          sheet.clip = { ...sheet.clip, ...(answer && typeof answer === 'object' ? answer : {}), audience };
          say(audience === 'link' && was !== 'link' ? 'Views shared for friends only are asked again' : 'Saved');
          changed?.();
        } catch (error) {
          say(errorText(error), true);
        }
      }, { label: 'Who can watch', id: 'share-clip-audience' });
      groups.push(group('Who can watch', [settingRow({ title: 'Who can watch', sub: AUDIENCE_LINES[sheet.clip.audience] ?? '', id: 'share-clip-who', control: pick })]));
    }
    groups.push(group(null, [settingRow({
      title: expiryText(sheet.clip.expires_at), sub: 'Download it to keep it', id: 'share-clip-expiry', attrs: { title: `Clips go away after ${EXPIRE_DAYS} days.` },
    })]));
    groups.push(h('p', { class: 'group__hint', id: 'share-clip-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status }));
    return groups;
  }

  function startDelete(node) {
    node.disabled = true;
    const undo = () => {
      if (!sheet.deleting) return;
      clearTimeout(sheet.deleting.timer);
      dismissLocal(sheet.deleting.toast);
      sheet.deleting = null;
      drawFoot();
    };
    const toast = notify('Clip will be deleted', 'info', { label: 'Undo', run: async () => undo() });
    const timer = setTimeout(async () => {
      if (!sheet.deleting) return;
      dismissLocal(toast);
      try {
        await clipsCall('delete', { id: sheet.clip.id });
      } catch (error) {
        sheet.deleting = null;
        drawFoot();
        say(errorText(error), true);
        return;
      }
      sheet.deleting = null;
      if (!sheet.closed) closeSheet();
      notify('Clip deleted', 'ok');
      changed?.();
    }, DELETE_MS);
    sheet.deleting = { timer, toast };
    drawFoot();
  }

  function footButtons() {
    const list = [];
    if (creator) {
      const del = button(sheet.deleting ? 'Deleting in 5 s…' : 'Delete clip', { kind: 'danger', id: 'share-clip-delete', onClick: (e) => startDelete(e.currentTarget) });
      del.disabled = Boolean(sheet.deleting);
      list.push(del);
    }
    if (typeof navigator.share === 'function') {
      list.push(button('More apps', { kind: 'quiet', id: 'share-clip-more', onClick: (e) => busy(e.currentTarget, async () => {
        try {
          await navigator.share({ title: sheet.clip.title || 'A clip on Kestrove', url: link() });
        } catch (error) {
          if (error?.name !== 'AbortError') say('Couldn’t open the share menu', true);
        }
      }) }));
    }
    const download = first ? `${clipUrl(sheet.clip, store.state.identity)}/v/${encodeURIComponent(first.id)}/main.mp4?dl=1` : null;
    if (download) list.push(h('a', { class: 'btn', id: 'share-clip-download', href: download, target: '_blank', rel: 'noopener', text: 'Download' }));
    return list;
  }

  let view = null;
  function draw() {
    if (sheet.closed || !view) return;
    fill(view.body, content());
  }
  function drawFoot() {
    if (sheet.closed || !view) return;
    fill(view.foot, footButtons());
  }

  view = openSheet({
    title: clip.title || 'Share clip', body: content(), foot: footButtons(), opener, size: 'm',
    // A delete still waiting goes ahead: the person asked for it and had the Undo.
    onClose: () => { sheet.closed = true; },
  });
  return view;
}

// ---------------------------------------------------------------- the list

// The shared clips, for the top of the Clips sheet: `node`, `reload()` and `dispose()`.
export function sharedClips({ opener } = {}) {
  const list = { created: null, in: null, error: null, status: '', danger: false, disposed: false };
  const node = h('div', { class: 'shared-clips', id: 'shared-clips' });

  async function reload() {
    if (list.disposed) return;
    try {
      const [created, inside] = await Promise.all([clipsCall('list', { role: 'created' }), clipsCall('list', { role: 'in' })]);
      Object.assign(list, { created: clipsOf(created), in: clipsOf(inside), error: null });
    } catch (error) {
      list.error = errorText(error);
    }
    draw();
  }

  function share(clip, mine) {
    whenSheetClosed(() => openShareSheet(clip, { opener, creator: mine, changed: reload }));
  }

  function row(clip, mine) {
    const words = cloudClipWords(clip, mine);
    const controls = [
      button('Copy link', { kind: 'quiet', size: 's', onClick: () => copyLink(clipUrl(clip, store.state.identity)) }),
      button('Share', { kind: 'quiet', size: 's', onClick: () => share(clip, mine) }),
    ];
    const part = mine ? null : myPart(clip);
    if (part && part.state !== 'removed') {
      controls.push(button('Remove', { kind: 'quiet danger', size: 's', attrs: { 'aria-label': 'Remove my view', title: 'Remove my view · copies people saved stay' },
        onClick: (e) => busy(e.currentTarget, async () => {
          await clipsCall('remove_part', { id: clip.id, part: part.idx });
          Object.assign(list, { status: 'Your view is out of this clip. Copies people saved can’t be recalled.', danger: false });
          await reload();
        }, (message) => {
          Object.assign(list, { status: message, danger: true });
          draw();
        }) }));
    }
    return settingRow({ title: words.title, sub: words.line, id: `cloud-${clip.id}`, attrs: { title: words.tip }, control: controls });
  }

  function draw() {
    if (list.disposed) return;
    const status = list.status ? h('p', { class: 'group__hint', id: 'shared-clips-status', role: 'status', dataset: { tone: list.danger ? 'danger' : 'ok' }, text: list.status }) : null;
    if (list.error) {
      fill(node, group('Shared clips', [settingRow({ title: `Shared clips aren’t available: ${list.error}`, id: 'shared-clips-error' })]), status);
      return;
    }
    if (!list.created) {
      fill(node);
      return;
    }
    const groups = [];
    if (list.created.length) groups.push(group('Your clips', list.created.map((c) => row(c, true)), { id: 'shared-mine', help: 'Clips go away after 30 days. Download one to keep it.' }));
    if (list.in.length) groups.push(group('Your view', list.in.map((c) => row(c, false)), { id: 'shared-in' }));
    if (!groups.length) groups.push(group('Shared clips', [settingRow({ title: 'No shared clips yet. Share link in Rewind makes one.', id: 'shared-none' })]));
    fill(node, groups, status);
  }

  const onEvent = () => reload();
  window.addEventListener('clips-event', onEvent);
  reload();
  return {
    node, reload,
    dispose: () => {
      list.disposed = true;
      window.removeEventListener('clips-event', onEvent);
    },
  };
}

function clipsOf(answer) {
  const items = Array.isArray(answer) ? answer : Array.isArray(answer?.clips) ? answer.clips : [];
  return items.filter((c) => c && typeof c.id === 'string');
}

const CHANGED = 'The managed computer changed. Close Clips and open it again.';
const NOT_DELETED = 'The managed computer changed. The clip was not deleted.';
export const UNDO_MS = 5000;

function baseName(path) {
  return String(path ?? '').split(/[/\\]/).pop();
}

export function openClips(opener) {
  const sheet = {
    target: engineTarget(store.state), answer: null, status: '', danger: false, pending: new Map(), closed: false,
  };
  const say = (text, danger = false) => {
    Object.assign(sheet, { status: text, danger });
    draw();
  };
  const checked = () => {
    if (engineTarget(store.state) !== sheet.target) throw new Error(CHANGED);
  };
  const act = (node, run) => busy(node, async () => {
    checked();
    await run();
  }, (message) => say(message, true));

  async function reload() {
    try {
      const answer = await engine.get('/api/tallowfen/clips');
      if (engineTarget(store.state) !== sheet.target) return;
      sheet.answer = answer;
      if (answer?.last_error) Object.assign(sheet, { status: answer.last_error, danger: true });
    } catch (error) {
      Object.assign(sheet, { status: errorText(error), danger: true });
    }
    draw();
  }

  function discard(clip) {
    const undo = () => {
      const entry = sheet.pending.get(clip.id);
      if (!entry) return;
      clearTimeout(entry.timer);
      dismissLocal(entry.toast);
      sheet.pending.delete(clip.id);
      draw();
    };
    const toast = notify('Clip will be deleted', 'info', { label: 'Undo', run: async () => undo() });
    const timer = setTimeout(async () => {
      const entry = sheet.pending.get(clip.id);
      if (!entry) return;
      sheet.pending.delete(clip.id);
      dismissLocal(toast);
      if (engineTarget(store.state) !== sheet.target) {
        say(NOT_DELETED, true);
        return;
      }
      try {
        await engine.del(`/api/tallowfen/clips/${encodeURIComponent(clip.id)}`);
        sheet.status = 'Clip deleted';
        sheet.danger = false;
      } catch (error) {
        Object.assign(sheet, { status: errorText(error), danger: true });
      }
      await reload();
    }, UNDO_MS);
    sheet.pending.set(clip.id, { timer, toast, undo });
    draw();
  }

  function clipRow(clip) {
    const web = isWeb(store.state);
    const id = `clip-${clip.id}`;
    const pending = sheet.pending.get(clip.id);
    if (pending) {
      return settingRow({ title: 'Clip will be deleted', id, control: button('Undo', { kind: 'quiet', size: 's', onClick: () => pending.undo() }) });
    }
    const controls = [];
    if (clip.in_memory) {
      controls.push(button('Edit', { kind: 'quiet', size: 's', onClick: () => {
        const target = sheet.target;
        closeSheet();
        openOwnClip(clip, target, opener);
      } }));
      if (!web && sheet.answer?.save_local) {
        controls.push(button('Save', { size: 's', onClick: (e) => act(e.currentTarget, async () => {
          const saved = await invoke('clip_save', { id: clip.id });
          sheet.status = saved?.file ? `Saved · ${baseName(saved.file)}` : 'Saved';
          sheet.danger = false;
          await reload();
        }) }));
      }
      controls.push(button('Discard', { kind: 'quiet danger', size: 's', attrs: { title: 'Gone from memory · not saved' }, onClick: () => discard(clip) }));
    } else {
      if (!web) {
        controls.push(button(`Show in ${fileManager(store.state.engine?.platform)}`, { kind: 'quiet', size: 's', onClick: (e) => act(e.currentTarget, () => invoke('clip_reveal', { id: clip.id })) }));
      }
      controls.push(button('Remove', { kind: 'quiet', size: 's', attrs: { title: 'Off this list · the file stays' }, onClick: (e) => act(e.currentTarget, async () => {
        await engine.del(`/api/tallowfen/clips/${encodeURIComponent(clip.id)}`);
        Object.assign(sheet, { status: 'Removed from the list · the file stays', danger: false });
        await reload();
      }) }));
    }
    const size = clip.in_memory ? `${memoryText((Number(clip.bytes) || 0) / (1024 * 1024))} in memory` : 'Saved';
    return settingRow({ title: clipRowTitle(clip), sub: clipRowLine(clip), id, control: controls, attrs: { title: `${clip.name} · ${size}` } });
  }

  function content() {
    const answer = sheet.answer;
    if (!answer) return [shared.node, h('p', { class: 'group__hint', text: 'Loading clips' }), statusLine()];
    const web = isWeb(store.state);
    const clips = Array.isArray(answer.clips) ? answer.clips : [];
    const here = [];
    if (answer.cloud_available) {
      here.push(settingRow({
        title: 'Clip last 30 s', sub: 'A link anyone can open · 30 days', id: 'clips-last',
        control: button('Share link', { kind: 'primary', size: 's', id: 'clips-share-last', onClick: (e) => act(e.currentTarget, async () => {
          const { copied } = await shareLastSeconds((path, body) => engine.post(path, body), 30);
          Object.assign(sheet, sharedWords(copied, 'the clip uploads from memory'));
          await Promise.all([shared.reload(), reload()]);
        }) }),
      }));
    }
    for (const part of Array.isArray(answer.cloud) ? answer.cloud : []) {
      const words = uploadWords(part);
      here.push(settingRow({
        title: words.title, sub: words.line, attrs: { dataset: { key: `upload-${part.clip}-${part.part}` } },
        control: part.url ? button('Copy link', { kind: 'quiet', size: 's', onClick: () => copyLink(part.url) }) : null,
      }));
    }
    const held = clips.filter((c) => c.in_memory);
    const memory = held.length ? `${held.length} in memory · ${memoryText(answer.memory_mb)}` : null;
    const saving = toggle(Boolean(answer.save_local), {
      label: 'Save to this computer', id: 'clips-save-local',
      onChange: async (on) => {
        try {
          checked();
          await engine.post('/api/tallowfen/rewind', { save_local: on });
        } catch (error) {
          say(errorText(error), true);
          throw error;
        }
        await reload();
      },
    });
    const memoryGroup = group('In memory', [settingRow({
      title: 'Save to this computer', sub: answer.save_local ? answer.dir || 'Your clips folder' : 'Off · clips stay in memory only', control: saving,
    })], { hint: memory, help: web && answer.save_local && held.length ? 'Save them in Kestrove on that computer' : null });
    const rows = clips.length ? clips.map(clipRow) : [settingRow({ title: 'No clips yet' })];
    return [shared.node, here.length ? group('This computer', here) : null, memoryGroup, group('Clips', rows, { id: 'clips-list' }), statusLine()];
  }

  function statusLine() {
    return h('p', { class: 'group__hint', id: 'clips-status', role: 'status', dataset: { tone: sheet.danger ? 'danger' : 'ok' }, text: sheet.status });
  }

  const shared = sharedClips({ opener });
  let parts = null;
  function draw() {
    if (sheet.closed || !parts) return;
    fill(parts.body, content());
  }

  parts = openSheet({
    title: 'Clips', body: content(), opener, size: 'm',
    foot: [button('Done', { kind: 'primary', onClick: () => closeSheet() })],
    // Discards still waiting go ahead: the person asked for them and had the Undo.
    onClose: () => {
      sheet.closed = true;
      shared.dispose();
    },
  });
  reload();
  return parts;
}
