// The sharing gates as a table over engine state, lease, hosting, reads and policy; the words
// about what is shared and about a made link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  shareGate, effectiveGuestReach, shareLinkBlockedReason, friendInviteBlock, friendInviteBlockedReason, gateText,
  gateTone, gateFix, describeShareState, windowTitle, windowName, sourceName, sameChoice, choicePayload,
  isProtectedWindowCaptureSupported, describeLink, linkLine,
} from '../../web/shell/settings.js';
import { normalize } from '../../web/shell/state.js';

const ready = (data) => ({ status: 'ready', data });
const online = { state: 'online', public_url: 'https://desk.example' };
const runtime = { webrtc_allowed: 'wan', invite_link_policy: 'runtime_reach', invite_link_available: true, cloud_invites_available: true };
const reads = (cfg, invites, link) => ({ config: ready({ config: cfg }), invites: ready(invites), link: ready(link) });
const snap = (patch = {}) => normalize({
  engine: { state: 'ready', instance_id: 'e1' }, hosting: { enabled: true, lease: { state: 'held' } }, ...patch,
});
const noUi = { engineRestart: new Set(), engineRestarting: null };

test('effective guest reach: the file, else the running engine, never the internet by default', () => {
  const cases = [
    [{}, {}, 'lan'], [{}, { webrtc_allowed: 'wan' }, 'wan'], [{ webrtc_allowed: 'pc' }, { webrtc_allowed: 'wan' }, 'pc'],
    [{ webrtc_allowed: 'bogus' }, { webrtc_allowed: 'nonsense' }, 'lan'], [null, null, 'lan'],
  ];
  for (const [cfg, invites, reach] of cases) assert.equal(effectiveGuestReach(cfg, invites), reach, JSON.stringify([cfg, invites]));
});

test('every gate kind with its words, tone and fix, first match winning', () => {
  const all = reads({ webrtc_allowed: 'wan' }, runtime, online);
  const cases = [
    ['restarting', snap(), all, { ...noUi, engineRestarting: { phase: 'waiting' } }, 'link', 'Restarting…', 'busy', null],
    ['offline', snap({ engine: { state: 'not_running' } }), all, noUi, 'link', 'Offline', 'danger', null],
    ['paused', snap({ hosting: { enabled: true, lease: { state: 'taken' } } }), all, noUi, 'link', 'Paused', 'warn', null],
    ['paused busy', snap({ hosting: { enabled: true, lease: { state: 'connecting' } } }), all, noUi, 'invite', 'Paused', 'busy', null],
    ['hosting_off', snap({ hosting: { enabled: false, lease: { state: 'held' } } }), all, noUi, 'link', 'Hosting is off', 'warn', ['Turn on Hosting', 'hosting-on', 'computers']],
    ['loading', snap(), { ...all, link: { status: 'loading', data: null } }, noUi, 'link', 'Checking access…', 'busy', null],
    ['refreshing keeps the gate', snap(), { ...all, link: { status: 'loading', data: online } }, noUi, 'link', '', null, null],
    ['policy_error', snap(), { ...all, invites: { status: 'error', error: 'boom', data: null } }, noUi, 'link', 'Couldn’t check access', 'danger', ['Try again', 'reach-retry', 'reload']],
    ['restart_required', snap(), reads({ webrtc_allowed: 'wan' }, { ...runtime, webrtc_allowed: 'lan' }, online), noUi, 'link', 'Restart to apply', 'warn', ['Restart now', 'reach-restart', 'reload']],
    ['restart_failed', snap(), reads({ webrtc_allowed: 'wan' }, { ...runtime, webrtc_allowed: 'lan' }, online), { ...noUi, engineRestarting: { phase: 'failed', error: 'No.' } }, 'link', 'Restart failed', 'danger', ['Try again', 'reach-restart', 'reload']],
    ['pc_only', snap(), reads({ webrtc_allowed: 'pc' }, { ...runtime, webrtc_allowed: 'pc' }, online), noUi, 'link', 'This PC only', 'warn', ['Allow local links', 'enable-lan', 'lan']],
    ['no_address (runtime)', snap(), reads({}, { ...runtime, webrtc_allowed: 'lan', invite_link_available: false }, online), noUi, 'link', 'No guest address', 'warn', null],
    ['lan_only', snap(), reads({ webrtc_allowed: 'lan' }, { webrtc_allowed: 'lan' }, online), noUi, 'link', 'Internet links are off', 'warn', ['Allow internet links', 'enable-wan', 'globe']],
    ['private_link_update', snap(), reads({ webrtc_allowed: 'lan' }, { webrtc_allowed: 'lan' }, { state: 'offline' }), noUi, 'link', 'Engine update needed', 'warn', null],
    ['no_address (older)', snap(), reads({ webrtc_allowed: 'wan' }, { webrtc_allowed: 'wan' }, { state: 'offline' }), noUi, 'link', 'No guest address', 'warn', null],
    ['older with a suggested host', snap(), reads({ webrtc_allowed: 'wan' }, { webrtc_allowed: 'wan', suggested_host: '10.0.0.2' }, { state: 'offline' }), noUi, 'link', '', null, null],
    ['needs_internet', snap(), reads({ webrtc_allowed: 'lan' }, { ...runtime, webrtc_allowed: 'lan' }, online), noUi, 'invite', 'Invites need internet access', 'warn', ['Allow internet links', 'enable-wan', 'globe']],
    ['cloud_offline', snap(), reads({ webrtc_allowed: 'wan' }, runtime, { state: 'connecting' }), noUi, 'invite', 'Kestrove Cloud offline', 'warn', ['Try again', 'reach-retry', 'reload']],
    ['cloud invites unavailable', snap(), reads({ webrtc_allowed: 'wan' }, { ...runtime, cloud_invites_available: false }, online), noUi, 'invite', 'Kestrove Cloud offline', 'warn', ['Try again', 'reach-retry', 'reload']],
    ['runtime reach with the cloud offline', snap(), reads({}, runtime, { state: 'offline' }), noUi, 'link', '', null, null],
    ['invite clear', snap(), all, noUi, 'invite', '', null, null],
  ];
  for (const [name, state, r, ui, action, words, tone, fix] of cases) {
    const gate = shareGate(action, r, state, ui);
    if (!words) {
      assert.equal(gate, null, name);
      continue;
    }
    assert.equal(gateText({ kind: gate.kind }), words, name);
    assert.equal(gateTone(gate), tone, name);
    const shown = gateFix(gate);
    assert.deepEqual(shown && [shown.label, shown.id, shown.glyph], fix, name);
  }
  assert.equal(shareGate('link', all, snap({ engine: { state: 'not_running' } }), noUi).message, 'Kestrove isn’t running');
  assert.equal(gateTone({ kind: 'hosting_off', failed: true }), 'danger', 'a failed gate is danger whatever its kind');
  assert.equal(gateText(null), 'Links are unavailable right now.');
});

test('a saved reach waits for the restart until the running engine reports it', () => {
  const saved = { webrtc_allowed: 'wan' };
  assert.equal(shareLinkBlockedReason(saved, { ...runtime, webrtc_allowed: 'lan' }, online, noUi).kind, 'restart_required');
  assert.equal(shareLinkBlockedReason(saved, runtime, online, noUi), null);
  // An engine that doesn't report its reach: the page's pending restart keys decide.
  const older = { webrtc_allowed: undefined, suggested_host: 'h' };
  assert.equal(shareLinkBlockedReason(saved, older, online, noUi), null);
  assert.equal(shareLinkBlockedReason(saved, older, online, { engineRestart: new Set(['webrtc_allowed']) }).kind, 'restart_required');
  assert.equal(friendInviteBlock(saved, { ...runtime, webrtc_allowed: 'lan' }, online, noUi).message, 'Saved · restart the engine before inviting');
  assert.match(friendInviteBlockedReason({}, { webrtc_allowed: 'lan' }, online, noUi), /^Friend invitations need internet guest access/);
  assert.equal(friendInviteBlockedReason(saved, runtime, online, noUi), null);
});

test('describeShareState and isolated capture', () => {
  const iso = { windows_supported: true, windows_isolated: false, window_capture_mode: 'wgc_isolated' };
  assert.equal(isProtectedWindowCaptureSupported(iso), true);
  assert.equal(isProtectedWindowCaptureSupported({ windows_supported: false, windows_isolated: true }), false);
  const win = (state, extra = {}) => ({ source: { type: 'window', id: 'w', ...extra }, state, ...extra });
  const cases = [
    [win('minimized'), {}, 'warn', 'App minimized · paused'],
    [win('closed'), {}, 'danger', 'App closed · stopped'],
    [win('unavailable'), {}, 'danger', 'App not capturable · paused'],
    [win('active', { available: false }), {}, 'danger', 'App not capturable · paused'],
    [win('active', { isolated: true }), {}, 'ok', 'Only this app'],
    [win('active'), iso, 'ok', 'Only this app'],
    [win('active'), {}, 'warn', 'Engine update needed'],
    [{ source: null, state: 'active' }, {}, 'warn', 'Whole screen'],
  ];
  for (const [share, sources, tone, text] of cases) {
    const shown = describeShareState(share, sources);
    assert.deepEqual([shown.tone, shown.text], [tone, text], text);
  }
  assert.equal(describeShareState({ source: null, reason: 'Engine says so' }).reason, 'Engine says so');
  assert.equal(describeShareState({ source: null }).reason, 'Pop-ups and notifications on this screen are seen too');
});

test('names of sources: windows by app, twins by their titles, displays by name or position', () => {
  assert.equal(windowTitle('Harbour charts - Lumen', 'Lumen'), 'Harbour charts');
  assert.equal(windowTitle('Lumen', 'lumen'), '');
  assert.equal(windowTitle('A | B — lumen · C', 'Lumen'), 'A · B · C');
  const windows = [
    { id: 1, title: 'Harbour charts - Lumen', app_name: 'Lumen' },
    { id: 2, title: 'Tide tables – Lumen', app_name: 'Lumen' },
    { id: 3, title: 'Drift', exe: 'drift.exe' },
    { id: 4, title: 'Untitled' },
  ];
  assert.deepEqual(windows.map((w) => windowName(w, windows)), ['Harbour charts', 'Tide tables', 'drift', 'Untitled']);
  const sources = { displays: [{ id: 'd1', name: '', primary: false }, { id: 'd2', name: 'Left', primary: true }], windows };
  assert.equal(sourceName(null, sources), 'Left', 'nothing chosen is the primary display');
  assert.equal(sourceName({ type: 'display', id: 'd1' }, sources), 'Screen 1');
  assert.equal(sourceName(null, {}), 'Main screen');
  assert.equal(sourceName({ type: 'window', id: 9 }, sources, { source: { app_name: 'Gone' } }), 'Gone');
  assert.equal(sourceName({ type: 'window', id: 9 }, sources, { source: {} }), 'An app');
  assert.equal(sameChoice({ type: 'display', id: 'd2' }, null, sources), true, 'the primary display equals no choice');
  assert.equal(sameChoice({ type: 'window', id: 1 }, { type: 'window', id: '1' }, sources), true);
  assert.deepEqual([choicePayload({ type: 'display', id: 'd2' }, sources), choicePayload({ type: 'window', id: 3 }, sources)], [null, { type: 'window', id: 3 }]);
});

test('a made link in words: level, asking, viewers, time left and who is in', () => {
  const now = 1_000_000;
  const made = { personal: false, require_approval: true, max_viewers: 4, expires: now + 2 * 86400 + 100, active_viewers: 2 };
  assert.equal(describeLink(made, 'view', now), 'View only · Asks first · Up to 4 · 2 d left · 2 in');
  assert.equal(linkLine(made, 'view', now), 'View only · Asks first · 2d');
  const one = { personal: false, require_approval: false, max_viewers: 1, expires: now + 3 * 3600, active_viewers: 0 };
  assert.equal(describeLink(one, 'gamepad', now), 'Gamepad · No asking · One person · 3 h left');
  assert.equal(linkLine({ ...one, expires: now + 20 }, 'view', now), 'View only · No asking · 1m');
  assert.equal(describeLink({ ...one, expires: now - 5 }, 'view', now), 'View only · No asking · One person');
  assert.equal(describeLink({ personal: true, require_approval: false, max_viewers: 8 }, 'view', now), 'View only · Asks first');
});
