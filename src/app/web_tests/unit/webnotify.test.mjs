// Web notifications: their words, the priming by the first signed-in snapshot and when the
// browser is asked to show one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notificationText, createWebNotifier } from '../../web/shell/webnotify.js';
import { normalize } from '../../web/shell/state.js';

test('notification words by kind', () => {
  const cases = [
    [{ kind: 'clip_request', name: 'Ostin' }, ['Ostin wants a clip', 'Open Kestrove to preview, allow or deny.']],
    [{ kind: 'connection_request', name: 'Juno' }, ['Juno wants to join', 'Open Kestrove to accept or reject.']],
    [{ kind: 'connection_request', name: 'Juno', computer_name: 'Attic box' }, ['Juno wants to join Attic box', 'Open Kestrove to accept or reject.']],
    [{ kind: 'control_request', name: 'Pell' }, ['Pell asks for control', 'Open Kestrove to answer.']],
    [{ kind: 'invite', from: { name: 'Ostin' }, room: { name: 'Moss-room' } }, ['Ostin invited you to watch Moss-room', 'Open Kestrove to join.']],
    [{ kind: 'invite', from: { name: 'Ostin' }, computer: { name: 'Rig' } }, ['Ostin invites you to play', 'On Rig. Open Kestrove to join.']],
    [{ kind: 'invite', from: { name: 'Ostin' } }, ['Ostin invites you to play', 'On their computer. Open Kestrove to join.']],
    [{ kind: 'friend_request', from: { id: '550120', name: 'Juno' } }, ['Juno wants to be your friend', '#550120']],
    [{ kind: 'device_linked', device: { name: 'Phone' } }, ['New device on your account', 'Phone was just linked. Not you? Remove it in Settings → Account.']],
  ];
  for (const [n, [title, body]] of cases) assert.deepEqual(notificationText(n), { title, body }, JSON.stringify(n));
  assert.equal(notificationText({ kind: 'info', text: 'Saved' }), null);
});

test('the first signed-in snapshot primes; later ones show only in the background on the web', () => {
  const env = { granted: true, hidden: true, shown: [] };
  const notifier = createWebNotifier({ allowed: () => env.granted, background: () => env.hidden, show: (n, text) => env.shown.push([n.id, text.title]) });
  const invites = (n) => Array.from({ length: n }, (_, i) => ({ id: `inv-${i}`, kind: 'invite', from: { name: `P${i}` } }));
  const web = (notifications, identity = { id: '482193', setup_done: true }) => normalize({ identity, client: { kind: 'web' }, notifications });
  // Not signed in yet: nothing is primed.
  assert.deepEqual(notifier.take(web(invites(3), { id: '', setup_done: false }), invites(3)), []);
  assert.deepEqual(notifier.take(web(invites(3)), invites(3)), [], 'the three already waiting never notify');
  assert.deepEqual(notifier.take(web(invites(4)), invites(4)), ['inv-3'], 'a fourth arriving later does');
  assert.deepEqual(env.shown, [['inv-3', 'P3 invites you to play']]);
  const info = { id: 'n-info', kind: 'info', text: 'Saved' };
  env.hidden = false;
  const fifth = [...invites(5), info];
  assert.deepEqual(notifier.take(web(fifth), fifth), [], 'a focused page raises none');
  env.hidden = true;
  assert.deepEqual(notifier.take(web(fifth), fifth), [], 'and a seen one stays seen');
  env.granted = false;
  assert.deepEqual(notifier.take(web(invites(6)), invites(6)), [], 'without permission');
  env.granted = true;
  const desktop = normalize({ identity: { id: '482193', setup_done: true }, notifications: invites(7) });
  assert.deepEqual(notifier.take(desktop, invites(7)), [], 'the desktop app raises its own');
});
