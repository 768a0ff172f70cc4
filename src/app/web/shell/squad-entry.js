// The Squad view: a document of its own (the `squad-<id>` window, or /app/squad/<id> on the
// web) showing one friend's computer per perspective as a stage and a strip (Focus) or equal
// cells (Grid), with the other watchers, Follow, Lined up, squad Rewind and clips; each
// perspective in a frame of its own.

import { invoke } from './ipc.js';
import { h, icon, avatar, button, errorText, announce } from './dom.js';
import {
  allocate, syncDelays, followStep, nextStage, swipeStep, cloudOrigin, createFocusPublisher, immersive,
  phoneColumns, START_BUDGET_KBPS, SAVER_TOTAL_KBPS, STAGE_HOLD_MS,
} from './squad-model.js';
import { createReplayPanel } from './squad-replay.js';
import { STATES, VIEWER_TYPE, createPerspective } from './squad-perspective.js';

const TICK_MS = 250;
const BUDGET_MS = 1000;
const REFRESH_MS = 5000;
const ENDED_MS = 10000;
const FULL_RETRY_MS = 15000;
const TOAST_MS = 4000;
const ERROR_TOAST_MS = 8000;
const CHROME_IDLE_MS = 3000;
const LOSS_PCT = 1;

function stored(key, fallback) {
  try {
    return window.localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

function store(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // private windows refuse storage: the choice lasts this view only
  }
}

function ended(error) {
  const text = errorText(error);
  return error?.status === 404 || /ended|not_found/i.test(text);
}

// The cloud answers a squad alone or as `{ squad }`.
function squadOf(answer) {
  return answer && typeof answer === 'object' && answer.squad && typeof answer.squad === 'object' ? answer.squad : answer;
}

function inApp() {
  return Boolean(window.__TALLOWFEN_IPC__);
}

function systemTheme() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme === 'light' || theme === 'dark' ? theme : systemTheme();
}

// Clears the document but the glyph sprite and gives it the view's style sheet.
function clearDocument() {
  const sprite = document.querySelector('svg.glyph-sprite');
  document.body.replaceChildren(...(sprite ? [sprite] : []));
  if (!document.querySelector('link[href="squad.css"]')) {
    document.head.append(h('link', { rel: 'stylesheet', href: new URL('../squad.css', import.meta.url).href }));
  }
  document.title = 'Squad · Kestrove';
  document.body.append(h('div', { id: 'announcer', class: 'visually-hidden', 'aria-live': 'polite' }));
}

function screen(title, line, actions) {
  return h('main', { class: 'squad-screen', id: 'squad-screen' }, h('h1', { class: 'squad-screen__title', text: title }),
    line ? h('p', { class: 'squad-screen__line', text: line }) : null, h('div', { class: 'squad-screen__actions' }, actions));
}

export async function startSquad(id) {
  clearDocument();
  applyTheme(null);
  document.body.append(screen('Joining squad…', null, []));
  let boot;
  let squad;
  try {
    boot = await invoke('squad_call', { operation: 'bootstrap' });
    applyTheme(boot?.prefs?.theme);
    squad = squadOf(await invoke('squad_call', { operation: 'join', id, body: {} }));
  } catch (error) {
    document.getElementById('squad-screen')?.remove();
    document.body.append(screen('Couldn’t join the squad', errorText(error), [
      button('Try again', { kind: 'primary', id: 'squad-retry', onClick: () => window.location.reload() }),
      inApp() ? null : h('a', { class: 'btn', href: '/app/', text: 'Open Kestrove' }),
    ]));
    return null;
  }
  document.getElementById('squad-screen')?.remove();
  const view = runSquad(id, boot, squad);
  window.squadView = view;
  return view;
}

function runSquad(id, boot, first) {
  const me = String(boot?.identity?.id ?? '');
  const cloud = cloudOrigin(boot?.identity?.web_url, window.location.origin);
  const coarseQuery = typeof matchMedia === 'function' ? matchMedia('(pointer: coarse)') : null;
  const most = coarseQuery?.matches ? 4 : 5;
  const bitrate = Number(boot?.prefs?.player?.bitrate_kbps);
  const saver = bitrate >= 1 && bitrate <= SAVER_TOTAL_KBPS;
  const v = {
    squad: first, perspectives: new Map(), order: [], focus: null, layout: stored('squad.layout', 'focus') === 'grid' ? 'grid' : 'focus',
    lined: stored('squad.lined', 'on') !== 'off', muted: false, locked: true, following: null, warm: null, warmUntil: 0,
    budget: saver ? bitrate : START_BUDGET_KBPS, saver, delays: {}, behind: {}, dismissed: new Set(), timers: [], stopped: false,
    refreshing: false, watchers: [], lastTouch: Date.now(), swipe: null, swiped: false,
  };

  // ------------------------------------------------------------ the document
  const toasts = h('div', { class: 'squad-toasts', id: 'squad-toasts', role: 'status' });
  const area = h('div', { class: 'squad-grid', id: 'squad-grid', tabindex: '-1', 'aria-label': 'Perspectives' });
  const panel = h('section', { class: 'squad-panel', id: 'squad-watchers', 'aria-label': 'Watching together' });
  // Page dots for an upright phone: which perspective the stage shows.
  const dots = h('div', { class: 'squad-dots', id: 'squad-dots', 'aria-hidden': 'true' });
  const readout = h('p', { class: 'squad-readout', id: 'squad-readout' });
  const lock = h('div', { class: 'squad-lock', id: 'squad-lock', hidden: true }, icon('speaker', 'icon--s'), h('span', { text: 'Tap for sound' }));
  const title = h('h1', { class: 'squad-bar__title' });
  const sub = h('span', { class: 'squad-bar__sub', id: 'squad-count' });
  const withYou = h('span', { class: 'chip squad-bar__with', id: 'squad-with' });
  const inviteList = h('div', { class: 'squad-invite', id: 'squad-invite', hidden: true, role: 'menu' });
  const layoutButton = button('Grid', { id: 'squad-layout', iconName: 'window', onClick: () => setLayout(v.layout === 'grid' ? 'focus' : 'grid') });
  const linedButton = button('Lined up', { id: 'squad-lined', iconName: 'timer', onClick: () => setLined(!v.lined) });
  const soundButton = button('Sound', { id: 'squad-sound', iconName: 'speaker', onClick: () => setMuted(!v.muted) });
  const rewindButton = button('Rewind', { id: 'squad-rewind', iconName: 'rewind', onClick: () => startRewind() });
  const bar = h('header', { class: 'squad-bar', id: 'squad-bar' },
    button('Back', { kind: 'icon', iconName: 'back', id: 'squad-back', onClick: () => leave() }),
    h('div', { class: 'squad-bar__head' }, title, sub), withYou,
    h('div', { class: 'squad-bar__actions' },
      h('div', { class: 'squad-bar__invite' }, button('Invite', { id: 'squad-invite-button', iconName: 'plus', onClick: () => toggleInvite() }), inviteList),
      layoutButton, rewindButton, linedButton, soundButton,
      button('Full screen', { kind: 'icon', iconName: 'fullscreen', id: 'squad-full', onClick: () => fullScreen() }),
      h('span', { class: 'squad-bar__keys', id: 'squad-keys', tabindex: '0', text: '?' }),
      button('Leave', { id: 'squad-leave', iconName: 'leave', onClick: () => leave() })));
  const replay = createReplayPanel({
    views: () => v.order.map((cid) => v.perspectives.get(cid)).filter(Boolean).map((p) => ({ computer: p.id, name: p.computer.owner?.name || p.computer.name, report: p.report })),
    rewind: (message) => each((p) => p.send({ action: 'squad-rewind', ...message })),
    clip: (body) => invoke('clips_call', { operation: 'create', body }),
    sendClip: (view, message) => v.perspectives.get(view.computer)?.send(message),
    copy: async (text) => {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch {
        return false;
      }
    },
    say: (text) => { announce(text); toast(text); },
    toast: (text) => toast(text),
    changed: () => draw(),
  }, { squad: id });
  const main = h('main', { class: 'squad', id: 'squad', dataset: { layout: v.layout } }, bar, area, readout, replay.root, toasts);
  area.append(lock, dots, panel);
  document.body.append(main);

  function toast(text, error = false) {
    const t = h('div', { class: error ? 'squad-toast squad-toast--error' : 'squad-toast', text });
    toasts.append(t);
    setTimeout(() => t.remove(), error ? ERROR_TOAST_MS : TOAST_MS);
  }

  function each(fn) {
    for (const p of v.perspectives.values()) fn(p);
  }

  function list() {
    return v.order.map((cid) => v.perspectives.get(cid)).filter(Boolean);
  }

  // ------------------------------------------------------------ perspectives
  const ctx = {
    squad: id, cloud, invoke,
    onLoad: (p) => { sendPlan(p); sendSound(p); },
    onRetry: (p) => p.open(),
    onPick: (p) => pick(p.id),
  };

  function sync(squad) {
    v.squad = squad;
    const wanted = (squad?.computers ?? []).slice(0, most).filter((c) => !v.dismissed.has(c.id));
    const ids = new Set(wanted.map((c) => c.id));
    for (const [cid, p] of v.perspectives) {
      if (!ids.has(cid)) {
        p.close();
        v.perspectives.delete(cid);
        if (v.focus === cid) v.focus = nextStage(v.order, states(), cid);
      }
    }
    for (const computer of wanted) {
      if (v.perspectives.has(computer.id)) {
        v.perspectives.get(computer.id).computer = computer;
        continue;
      }
      const p = createPerspective(computer, ctx);
      v.perspectives.set(computer.id, p);
      area.insertBefore(p.cell, lock);
      attachGestures(p);
      p.open();
    }
    v.order = wanted.map((c) => c.id);
    if (!v.focus || !v.perspectives.has(v.focus)) v.focus = v.order[0] ?? null;
    v.watchers = (squad?.watchers ?? []).filter((w) => String(w.id) !== me);
  }

  // Rewind is offered once any perspective reports on its recording, even an empty one.
  function reported() {
    return list().some((p) => p.report);
  }

  function states() {
    return Object.fromEntries([...v.perspectives].map(([cid, p]) => [cid, p.state]));
  }

  function remove(p) {
    p.close();
    v.perspectives.delete(p.id);
    const wasStage = v.focus === p.id;
    if (wasStage) setStage(nextStage(v.order, states(), p.id), false);
    v.order = v.order.filter((cid) => cid !== p.id);
    draw();
  }

  // ------------------------------------------------------------ frame messages
  function onMessage(event) {
    const data = event.data;
    if (!data || typeof data !== 'object' || data.type !== VIEWER_TYPE) return;
    const p = [...v.perspectives.values()].find((x) => x.frame && x.frame.contentWindow === event.source);
    if (!p) return; // only our own frames speak to the view
    switch (data.action) {
      case 'squad-state': {
        if (!STATES.has(data.state) || data.state === p.state) return;
        p.state = data.state;
        p.since = Date.now();
        p.endedAt = data.state === 'ended' ? Date.now() : null;
        if (data.state === 'declined') {
          v.dismissed.add(p.id);
          toast(`${p.computer.owner?.name || p.computer.name} didn’t allow watching`);
          remove(p);
          return;
        }
        if (data.state === 'ended' && v.focus === p.id) setStage(nextStage(v.order, states(), p.id), false);
        p.show();
        draw();
        return;
      }
      case 'squad-stats': {
        const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
        const freezes = num(data.freezes);
        if (freezes !== null && freezes > p.freezes) p.freezes = freezes;
        if ((num(data.lostPct) ?? 0) > LOSS_PCT) p.congestedAt = Date.now();
        p.stats = {
          height: num(data.height), fps: num(data.fps), kbps: num(data.kbps), sync: data.sync === true,
          latencyMs: num(data.latencyMs) ?? NaN, extraMs: num(data.extraMs) ?? NaN,
        };
        drawReadout();
        return;
      }
      case 'squad-replay':
        p.report = {
          oldestMs: Number(data.oldestMs), newestMs: Number(data.newestMs), hostOffsetMs: Number(data.hostOffsetMs) || 0,
          maxMs: Number(data.maxMs), gaps: Array.isArray(data.gaps) ? data.gaps : [], atMs: data.atMs, cloud: data.cloud === true,
          asks: data.asks === true, clips: data.clips,
        };
        rewindButton.disabled = false;
        replay.refresh();
        return;
      case 'squad-clip-status':
        replay.clipStatus(p.id, data);
        return;
      default:
    }
  }
  window.addEventListener('message', onMessage);

  // ------------------------------------------------------------ plan, sound, delays
  function plan() {
    const ids = list().map((p) => p.id);
    const warm = v.warm && Date.now() < v.warmUntil ? v.warm : null;
    return allocate(ids, v.focus, { layout: v.layout, budget: v.budget, saver: v.saver, warm });
  }

  function sendPlan(p, all = plan()) {
    const entry = all[p.id];
    if (!entry) return;
    const text = JSON.stringify(entry);
    p.cell.dataset.role = entry.role;
    p.cell.title = entry.role === 'parked' ? 'Paused to save data' : '';
    if (p.plan === text) return;
    p.plan = text;
    p.send({ action: 'squad-role', role: entry.role, caps: entry.caps });
  }

  function soundFor(p) {
    return p.id === v.focus && !v.muted && !v.locked;
  }

  function sendSound(p) {
    const on = soundFor(p);
    if (p.sound === on) return;
    p.sound = on;
    p.send({ action: 'squad-sound', on });
  }

  function tick() {
    if (v.warm && Date.now() >= v.warmUntil) v.warm = null;
    const all = plan();
    for (const p of list()) {
      sendPlan(p, all);
      sendSound(p);
      if (p.state === 'ended' && p.endedAt && Date.now() - p.endedAt >= ENDED_MS) {
        remove(p);
        return;
      }
      if (p.state === 'full' && Date.now() - p.retriedAt >= FULL_RETRY_MS) p.open();
      if (p.state === 'waiting') p.show();
    }
    const live = list().filter((p) => p.state === 'live');
    const unsynced = live.length > 0 && live.every((p) => p.stats && p.stats.sync === false);
    linedButton.disabled = unsynced;
    linedButton.title = unsynced ? 'Not available in this browser' : 'Lined up: every perspective shows the same moment (adds up to 250 ms)';
    const step = v.lined && !unsynced ? syncDelays(list(), v.delays) : { delays: Object.fromEntries(list().map((p) => [p.id, 0])), behind: {} };
    v.delays = step.delays;
    v.behind = step.behind;
    for (const p of list()) {
      const ms = step.delays[p.id] ?? 0;
      if (p.delay !== ms) {
        p.delay = ms;
        p.send({ action: 'squad-delay', ms });
      }
      p.behind.hidden = !(p.id in step.behind);
      p.behind.textContent = p.id in step.behind ? `${step.behind[p.id]} ms behind` : '';
    }
    replay.refresh();
    drawReadout();
    main.classList.toggle('squad--idle', Date.now() - v.lastTouch > CHROME_IDLE_MS);
  }

  // Full screen is not the only immersive case: a phone turned sideways gets the same stage.
  function drawImmersive() {
    main.classList.toggle('squad--immersive', immersive({
      fullScreen: Boolean(document.fullscreenElement), width: window.innerWidth, height: window.innerHeight,
      coarse: Boolean(coarseQuery?.matches),
    }));
  }

  // The budget never tunes itself: this step only keeps it within data saver's ceiling.
  function budgetStep() {
    if (v.saver) v.budget = Math.min(v.budget, SAVER_TOTAL_KBPS);
  }

  // ------------------------------------------------------------ focus and follow
  const publisher = createFocusPublisher({
    send: (focus) => invoke('squad_call', { operation: 'focus', id, body: { focus } }),
    onError: (error) => toast(errorText(error), true),
  });

  function setStage(cid, announceIt = true) {
    if (cid === v.focus) return;
    if (v.focus && v.layout === 'focus') {
      v.warm = v.focus;
      v.warmUntil = Date.now() + STAGE_HOLD_MS;
    }
    v.focus = cid;
    publisher.publish(cid);
    if (announceIt && cid) announce(`${v.perspectives.get(cid)?.computer.owner?.name ?? ''} on stage`);
    draw();
  }

  function applyFollow(event) {
    const have = new Set(v.perspectives.keys());
    const before = v.following;
    const next = followStep({ focus: v.focus, following: v.following }, event, have);
    v.following = next.following;
    if (next.stopped) {
      const name = v.watchers.find((w) => String(w.id) === String(before))?.name ?? 'them';
      announce(`Stopped following ${name}`);
      toast(`Stopped following ${name}`);
    }
    if (next.focus !== v.focus) setStage(next.focus, false);
    else draw();
  }

  function pick(cid) {
    applyFollow({ kind: 'pick', id: cid });
  }

  function follow(watcher) {
    if (String(v.following) === String(watcher.id)) {
      v.following = null;
      draw();
      return;
    }
    applyFollow({ kind: 'follow', account: watcher.id, focus: watcher.focus ?? null });
  }

  // ------------------------------------------------------------ choices
  function setLayout(layout) {
    v.layout = layout;
    store('squad.layout', layout);
    draw();
  }

  function setLined(on) {
    v.lined = on;
    store('squad.lined', on ? 'on' : 'off');
    draw();
  }

  function setMuted(muted) {
    v.muted = muted;
    each(sendSound);
    draw();
  }

  function unlock() {
    if (!v.locked) return;
    v.locked = false;
    each(sendSound);
    draw();
  }

  function startRewind() {
    if (replay.start()) draw();
  }

  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen?.().catch(() => {});
    else main.requestFullscreen?.().catch(() => {});
  }

  function toggleInvite(force) {
    const open = force ?? inviteList.hidden;
    inviteList.hidden = !open;
    if (!open) return;
    const friends = Array.isArray(boot?.friends) ? boot.friends : [];
    inviteList.replaceChildren(...(friends.length ? friends.map((f) => h('button', {
      type: 'button', class: 'squad-invite__item', role: 'menuitem',
      on: {
        click: async () => {
          toggleInvite(false);
          try {
            await invoke('squad_call', { operation: 'invite', id, body: { friend: f.id } });
            toast(`Invited ${f.name}`);
          } catch (error) {
            toast(errorText(error), true);
          }
        },
      },
    }, avatar(f.name), h('span', { text: f.name }))) : [h('p', { class: 'squad-invite__empty', text: 'Add friends in Kestrove to invite them here.' })]));
  }

  // ------------------------------------------------------------ drawing
  function drawReadout() {
    const p = v.perspectives.get(v.focus);
    if (!p) {
      readout.textContent = '';
      return;
    }
    let text = `${p.computer.owner?.name ?? ''} · ${p.computer.name}`;
    if (p.sound) text += ' · sound from here';
    if (p.state === 'live' && p.stats?.height && p.stats?.fps && p.stats?.kbps !== null) {
      text += ` · ${p.stats.height}p${Math.round(p.stats.fps)} · ${(p.stats.kbps / 1000).toFixed(1)} Mbps`;
    }
    readout.textContent = text;
    const parked = list().filter((x) => x.cell.dataset.role === 'parked').length;
    const lined = Math.max(0, ...Object.values(v.delays));
    readout.title = `Tiles 360p30${parked ? ` · ${parked} paused to save data` : ''}${v.lined ? ` · Lined up +${lined} ms` : ''}`;
  }

  function drawWatchers() {
    const rows = v.watchers.map((w) => {
      const on = w.focus && v.perspectives.get(w.focus);
      const following = String(v.following) === String(w.id);
      return h('li', { class: 'squad-panel__row', dataset: { account: w.id } }, avatar(w.name),
        h('span', { class: 'squad-panel__name' }, h('strong', { text: w.name }), h('span', { text: on ? `On ${on.computer.owner?.name ?? on.computer.name}` : 'Choosing a view' })),
        button(following ? 'Following' : 'Follow', { kind: following ? 'primary' : null, onClick: () => follow(w), attrs: { disabled: !on && !following, 'aria-pressed': following ? 'true' : 'false' } }));
    });
    panel.replaceChildren(h('h2', { class: 'section__title', text: 'Watching together' }),
      rows.length ? h('ul', { class: 'squad-panel__list' }, rows) : h('p', { class: 'squad-panel__alone', text: 'Just you for now' }));
  }

  function draw() {
    if (v.stopped) return;
    const ps = list();
    main.dataset.layout = v.layout;
    main.classList.toggle('squad--replay', replay.mode !== 'live');
    title.textContent = v.squad?.game?.title || 'Friends playing';
    sub.textContent = `Squad · ${ps.length} ${ps.length === 1 ? 'perspective' : 'perspectives'}`;
    const others = v.watchers;
    withYou.hidden = !others.length;
    withYou.replaceChildren(...others.slice(0, 3).map((w) => avatar(w.name, { size: 's' })), h('span', { text: `${others.length} with you` }));
    layoutButton.querySelector('.btn__label').textContent = v.layout === 'grid' ? 'Focus' : 'Grid';
    layoutButton.setAttribute('aria-label', v.layout === 'grid' ? 'Focus' : 'Grid');
    linedButton.setAttribute('aria-pressed', v.lined ? 'true' : 'false');
    soundButton.querySelector('.btn__label').textContent = v.muted ? 'Sound off' : 'Sound';
    soundButton.setAttribute('aria-pressed', v.muted ? 'false' : 'true');
    rewindButton.disabled = !reported();
    bar.querySelector('#squad-keys').title = `Keys: 1–${ps.length} switch · G grid · L lined up · M mute · R rewind · F full screen`;
    let row = 1;
    for (const p of ps) {
      const stage = p.id === v.focus;
      p.cell.classList.toggle('is-stage', stage);
      if (!stage) p.cell.style.setProperty('--row', String(row++));
      const faces = others.filter((w) => w.focus === p.id);
      p.faces.replaceChildren(...faces.map((w) => h('span', { title: `${w.name} has this big` }, avatar(w.name, { size: 's' }))));
    }
    area.style.setProperty('--rows', String(Math.max(1, row - 1)));
    area.style.setProperty('--cols', String(phoneColumns(row - 1)));
    dots.replaceChildren(...ps.map((p) => h('span', { class: p.id === v.focus ? 'squad-dots__dot is-current' : 'squad-dots__dot' })));
    area.dataset.cells = String(ps.length);
    panel.style.setProperty('--row', String(row));
    lock.hidden = !v.locked || !v.focus;
    drawWatchers();
    drawReadout();
    const all = plan();
    for (const p of ps) {
      sendPlan(p, all);
      sendSound(p);
    }
  }

  // ------------------------------------------------------------ keys and gestures
  function onKey(e) {
    v.lastTouch = Date.now();
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.target instanceof HTMLElement && e.target.matches('input, textarea, select, [contenteditable]')) return;
    if (replay.key(e)) {
      e.preventDefault();
      return;
    }
    const ps = list();
    const k = e.key;
    if (/^[1-5]$/.test(k) && ps[Number(k) - 1]) pick(ps[Number(k) - 1].id);
    else if (k === 'g' || k === 'G') setLayout(v.layout === 'grid' ? 'focus' : 'grid');
    else if (k === 'l' || k === 'L') setLined(!v.lined);
    else if (k === 'm' || k === 'M') setMuted(!v.muted);
    else if (k === 'f' || k === 'F') fullScreen();
    else if ((k === 'r' || k === 'R') && reported()) startRewind();
    else if (k === 'Tab' && area.contains(document.activeElement) && ps.length) {
      const at = ps.findIndex((p) => p.id === v.focus);
      pick(ps[(at + (e.shiftKey ? ps.length - 1 : 1)) % ps.length].id);
      area.focus();
    } else if (k === 'Escape') {
      if (!inviteList.hidden) toggleInvite(false);
      else if (area.contains(document.activeElement)) document.getElementById('squad-back')?.focus();
      else return;
    } else return;
    e.preventDefault();
  }

  function attachGestures(p) {
    p.cell.addEventListener('pointerdown', (e) => {
      v.lastTouch = Date.now();
      v.swipe = { x: e.clientX, y: e.clientY, at: Date.now(), id: p.id };
    });
    p.cell.addEventListener('pointerup', (e) => {
      const s = v.swipe;
      v.swipe = null;
      if (!s || s.id !== p.id) return;
      const step = p.id === v.focus ? swipeStep({ dx: e.clientX - s.x, dy: e.clientY - s.y, ms: Date.now() - s.at }) : null;
      const ps = list();
      if (step && ps.length > 1) {
        const at = ps.findIndex((x) => x.id === v.focus);
        pick(ps[(at + (step === 'next' ? 1 : ps.length - 1)) % ps.length].id);
        v.swiped = true;
      }
    });
    p.cell.addEventListener('click', (e) => {
      if (v.swiped) {
        v.swiped = false;
        return;
      }
      if (e.target.closest('button')) return;
      if (p.id !== v.focus) pick(p.id);
    });
    p.cell.addEventListener('dblclick', () => {
      if (v.layout === 'grid') setLayout('focus');
    });
  }

  // A tap inside the stage's frame while sound is locked: the frame takes focus.
  function onBlur() {
    setTimeout(() => {
      const stage = v.perspectives.get(v.focus);
      if (v.locked && stage?.frame && document.activeElement === stage.frame) {
        unlock();
        window.focus();
        area.focus();
      }
    }, 0);
  }

  async function soundAllowed() {
    try {
      const Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return false;
      const audio = new Ctx();
      const running = audio.state === 'running';
      audio.close().catch(() => {});
      return running;
    } catch {
      return false;
    }
  }

  // Where frames take autoplay from the page, any touch or key unlocks once an audio context
  // resumes within 300 ms.
  async function gestureUnlock() {
    if (!v.locked || !navigator.userAgentData) return;
    try {
      const audio = new (window.AudioContext || window.webkitAudioContext)();
      const resumed = await Promise.race([audio.resume().then(() => audio.state === 'running'), new Promise((done) => setTimeout(() => done(false), 300))]);
      audio.close().catch(() => {});
      if (resumed) unlock();
    } catch {
      // no audio here: the tap inside the stage still unlocks
    }
  }

  // ------------------------------------------------------------ refresh and leaving
  async function refresh() {
    if (v.refreshing || v.stopped) return;
    v.refreshing = true;
    try {
      const squad = squadOf(await invoke('squad_call', { operation: 'get', id }));
      if (v.stopped) return;
      const before = v.following;
      sync(squad);
      if (before !== null) {
        const watcher = v.watchers.find((w) => String(w.id) === String(before));
        if (!watcher) applyFollow({ kind: 'gone', account: before });
        else applyFollow({ kind: 'remote', account: before, focus: watcher.focus ?? null });
      }
      draw();
    } catch (error) {
      if (ended(error)) stop('ended');
      else toast(errorText(error), true);
    } finally {
      v.refreshing = false;
    }
  }

  function onSquadEvent(event) {
    const e = event.detail;
    if (!e || typeof e !== 'object') return;
    if (e.type === 'computers_changed') {
      each((p) => { if (p.state === 'full') p.open(); });
      refresh();
      return;
    }
    if (String(e.id) !== String(id)) return;
    if (e.type === 'squad_focus') {
      const w = v.watchers.find((x) => String(x.id) === String(e.account));
      if (w) w.focus = e.focus ?? null;
      if (String(e.account) === String(v.following)) applyFollow({ kind: 'remote', account: e.account, focus: e.focus ?? null });
      else draw();
    } else {
      refresh();
    }
  }

  function stop(why) {
    if (v.stopped) return;
    v.stopped = true;
    for (const t of v.timers) clearInterval(t);
    publisher.stop();
    window.removeEventListener('message', onMessage);
    window.removeEventListener('squad-event', onSquadEvent);
    window.removeEventListener('keydown', onKey);
    window.removeEventListener('resize', drawImmersive);
    document.removeEventListener('fullscreenchange', drawImmersive);
    coarseQuery?.removeEventListener?.('change', drawImmersive);
    each((p) => p.close());
    v.perspectives.clear();
    if (why === 'ended') {
      main.replaceWith(screen('This squad ended', null, [button('Close', { kind: 'primary', id: 'squad-close', onClick: () => close() })]));
    }
  }

  function close() {
    if (inApp()) invoke('squad_call', { operation: 'close', id }).catch(() => {});
    else window.location.assign('/app/');
  }

  function leave() {
    stop('left');
    invoke('squad_call', { operation: 'leave', id }).catch(() => {}).finally(close);
  }

  // ------------------------------------------------------------ start
  sync(first);
  soundAllowed().then((allowed) => {
    if (allowed) unlock();
  });
  window.addEventListener('squad-event', onSquadEvent);
  window.addEventListener('keydown', onKey);
  window.addEventListener('resize', drawImmersive);
  document.addEventListener('fullscreenchange', drawImmersive);
  coarseQuery?.addEventListener?.('change', drawImmersive);
  window.addEventListener('blur', onBlur);
  window.addEventListener('pointerdown', () => { v.lastTouch = Date.now(); gestureUnlock(); });
  window.addEventListener('pagehide', () => {
    if (v.stopped) return;
    stop('hidden');
    invoke('squad_call', { operation: 'leave', id }).catch(() => {});
  });
  v.timers.push(setInterval(tick, TICK_MS), setInterval(budgetStep, BUDGET_MS), setInterval(refresh, REFRESH_MS));
  publisher.publish(v.focus);
  drawImmersive();
  draw();

  return {
    get state() {
      return {
        focus: v.focus, layout: v.layout, lined: v.lined, muted: v.muted, locked: v.locked, following: v.following,
        immersive: main.classList.contains('squad--immersive'), budget: v.budget, saver: v.saver, delays: { ...v.delays }, behind: { ...v.behind }, stopped: v.stopped,
        perspectives: list().map((p) => ({ id: p.id, state: p.state, role: p.cell.dataset.role ?? null, error: p.error })),
        replay: replay.mode, range: replay.range,
      };
    },
    pick, leave,
  };
}
