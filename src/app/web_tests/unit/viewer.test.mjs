// The in-page viewer's answers to its frame: clip links copied only in the clip shape, clip
// requests checked and sent as one cloud clip, and every failure answered to the frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
let reply = () => ({ clip: { id: 'abcdefghijkl', url: 'https://app.kestrove.example/c/abcdefghijkl' } });
globalThis.window = {
  __TALLOWFEN_IPC__: { invoke: async (command, args) => { calls.push([command, args]); return reply(command, args); } },
  addEventListener: () => {},
  location: { pathname: '/', search: '', hash: '' },
};
const copied = [];
Object.defineProperty(globalThis, 'navigator', { value: { userAgent: '', clipboard: { writeText: async (t) => { copied.push(t); } } }, configurable: true });

const { answerViewerFrame, isClipUrl } = await import('../../web/shell/viewer.js');
const { store } = await import('../../web/shell/store.js');
const settle = () => new Promise((done) => setTimeout(done, 0));

test('clip links: only https /c/<12 of a-z2-7> is copied', async () => {
  const cases = [
    ['https://app.kestrove.example/c/abcdefghij23', true], ['http://app.kestrove.example/c/abcdefghij23', false],
    ['https://app.kestrove.example/c/abcdefghij2', false], ['https://app.kestrove.example/c/ABCDEFGHIJ23', false],
    ['https://app.kestrove.example/x/abcdefghij23', false], ['javascript:alert(1)', false], [undefined, false],
  ];
  for (const [url, ok] of cases) assert.equal(isClipUrl(url), ok, String(url));
  assert.equal(answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-copy', url: 'https://evil.example/c/nope' }, () => {}, 'c1'), true);
  assert.equal(answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-copy', url: 'https://app.kestrove.example/c/abcdefghij23' }, () => {}, 'c1'), true);
  await settle();
  assert.deepEqual(copied, ['https://app.kestrove.example/c/abcdefghij23']);
  assert.equal(store.ui.local.at(-1).text, 'Link copied');
  assert.equal(answerViewerFrame({ type: 'other', action: 'clip-copy' }, () => {}, 'c1'), false);
  assert.equal(answerViewerFrame({ type: 'tallowfen-viewer', action: 'dance' }, () => {}, 'c1'), false);
});

test('clip requests: checked, sent as one part, answered to the frame', async () => {
  const answers = [];
  const send = (m) => answers.push(m);
  answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-create', request: 1, startUs: 5, endUs: 5 }, send, 'c1');
  answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-create', request: 2, startUs: 'x', endUs: 9 }, send, 'c1');
  answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-create', request: 3, startUs: 1, endUs: 9 }, send, null);
  answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-create', request: 4, startUs: 1000, endUs: 9000, audience: 'everyone' }, send, 'c1');
  await settle();
  assert.deepEqual(calls, [['clips_call', { operation: 'create', body: { kind: 'single', audience: 'link', parts: [{ computer: 'c1', start_us: 1000, end_us: 9000 }] } }]]);
  reply = () => Promise.reject('Kestrove Cloud is unreachable.');
  answerViewerFrame({ type: 'tallowfen-viewer', action: 'clip-create', request: 5, startUs: 1, endUs: 2, audience: 'friends' }, send, 'c1');
  await settle();
  assert.deepEqual(answers, [
    { type: 'tallowfen-viewer', action: 'clip-create-failed', request: 1, message: 'That range can’t be clipped' },
    { type: 'tallowfen-viewer', action: 'clip-create-failed', request: 2, message: 'That range can’t be clipped' },
    { type: 'tallowfen-viewer', action: 'clip-create-failed', request: 3, message: 'Which computer?' },
    { type: 'tallowfen-viewer', action: 'clip-created', request: 4, id: 'abcdefghijkl', url: 'https://app.kestrove.example/c/abcdefghijkl' },
    { type: 'tallowfen-viewer', action: 'clip-create-failed', request: 5, message: 'Kestrove Cloud is unreachable.' },
  ]);
});
