// The page's role from its address and bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageRole } from '../../web/shell/entry.js';

test('pageRole', () => {
  const app = { invoke() {} };
  const mock = { mock: true, invoke() {} };
  const cases = [
    [{ pathname: '/app/squad/ab_C-9/' }, null, { role: 'squad', id: 'ab_C-9' }],
    [{ pathname: '/app/squad/ab_C-9' }, app, { role: 'squad', id: 'ab_C-9' }],
    [{ pathname: '/index.html', search: '?squad=s1' }, app, { role: 'squad', id: 's1' }],
    [{ pathname: '/index.html', search: '?squad=s%2F1' }, app, { role: 'shell' }],
    [{ pathname: '/index.html', search: '?squad=a.b' }, app, { role: 'shell' }],
    [{ pathname: '/index.html', search: '?squad=' }, app, { role: 'shell' }],
    [{ pathname: '/app/squad/a.b' }, null, { role: 'shell' }],
    [{ pathname: '/index.html', search: '?indicator=1' }, mock, { role: 'preview' }],
    [{ pathname: '/index.html', search: '?indicator=1' }, app, { role: 'indicator' }],
    [{ pathname: '/index.html', search: '?indicator=1' }, null, { role: 'shell' }],
    [{ pathname: '/', search: '' }, app, { role: 'shell' }],
    [{ pathname: '/app/', search: '' }, null, { role: 'shell' }],
  ];
  for (const [where, bridge, role] of cases) assert.deepEqual(pageRole(where, bridge), role, JSON.stringify(where));
});
