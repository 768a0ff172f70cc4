// Device linking in the simulated bridge: codes, the account's device keys, requests waiting
// for the words, and the new device's side. link=confirm is a cloud that asks for the words;
// linkcode=fail refuses codes; linkwait=1 makes a new device wait for approval. Tests move the
// rest through the bridge's `link` (requests, refused, waitState).

function now() {
  return Math.floor(Date.now() / 1000);
}

function fail(text) {
  throw text;
}

export function linkWorld(world, params) {
  if (params.get('link') === 'confirm') world.identity.features.push('device_link_confirm', 'device_switch');
  return { requests: [], refused: [], waitState: 'pending' };
}

export function linkCommands(world, params, link) {
  const keyed = (d) => ({ key: d.key, name: d.name, added_at: d.added_at ?? null, control_after: d.control_after ?? null });
  return {
    link_device_code: () => {
      if (params.get('linkcode') === 'fail') fail('Kestrove Cloud is busy. Try again in a minute.');
      const digits = String(100000 + Math.floor(Math.random() * 900000));
      return { code: `${digits.slice(0, 3)} ${digits.slice(3)}`, expires_at: now() + 300 };
    },
    devices_list: () => ({ devices: world.account_devices.map(keyed) }),
    device_link_requests: () => ({ requests: link.requests, refused: link.refused }),
    device_link_answer: ({ id, approve, words } = {}) => {
      const request = link.requests.find((r) => r.id === id) || fail('That device stopped waiting.');
      link.requests = link.requests.filter((r) => r !== request);
      if (!approve) return null;
      if (JSON.stringify(words) !== JSON.stringify(request.words)) fail('Those words don’t match.');
      const device = { key: `dk-${id}`, name: request.device?.name || 'New device', kind: 'desktop', added_at: now(), control_after: null };
      world.account_devices.push(device);
      return { device: keyed(device) };
    },
    identity_link_device: ({ account, code } = {}) => {
      if (!/^\d{6}$/.test(String(account)) || !/^\d{6}$/.test(String(code))) fail('That code didn’t work.');
      if (params.get('linkwait') === '1') {
        return { link_request: { id: 'lr-1', expires_at: now() + 300, words: ['maple', 'orbit'] } };
      }
      world.identity.id = String(account);
      return null;
    },
    identity_link_wait: () => {
      if (link.waitState === 'fail') fail('Kestrove Cloud is unreachable.');
      return { state: link.waitState };
    },
    identity_link_cancel: () => {
      link.waitState = 'cancelled';
      return null;
    },
  };
}
