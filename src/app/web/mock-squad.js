// The simulated cloud's squads behind squad_call and squad_open. Query parameters:
// `squadfrom=<origin>` is the cloud's origin (the bootstrap's web address and every ticket's
// address; a page test serves its stand-in guest pages there), `squadsaver=<kbps>` the
// Player bitrate the bootstrap reports. The computer `c-stray` answers a ticket off the
// cloud's origin, and the squad `s-gone` has ended.

const DEFAULT_ORIGIN = 'https://app.kestrove.example';
const FOCUS_INTERVAL_MS = 250;

function fail(text, extra) {
  if (!extra) throw text;
  throw Object.assign(new Error(text), extra);
}

function origin(params) {
  try {
    const url = new URL(params.get('squadfrom') ?? '');
    if (url.protocol === 'http:' || url.protocol === 'https:') return url.origin;
  } catch {
    // not an address: the default cloud
  }
  return DEFAULT_ORIGIN;
}

const owner = (id, name) => ({ id, name });

// scene=together: friends sharing three games, two of them Moss Harbour from two stores.
export function togetherScene(world) {
  const friend = (id, name, who, game, game_key, access = 'asks') => ({
    id, name, this: false, online: true, hosting: true, owner: owner(...who), title: game, game, game_key, sharing: 'screen', access, backend: 'engine',
  });
  world.computers = world.computers.filter((c) => c.id !== 'c-ostin').concat([
    friend('c-ostin', 'Ostin’s rig', ['731004', 'Ostin'], 'Moss Harbour', 'epic:MossHarbour'),
    friend('c-juno', 'Juno’s tower', ['550120', 'Juno'], 'Moss Harbour™', 'steam:4410', 'allowed'),
    friend('c-wyn', 'Wyn’s box', ['330117', 'Wyn'], 'Kiln Street', 'apps:kiln'),
    friend('c-rook', 'Rook’s laptop', ['660321', 'Rook'], 'KILN STREET', null),
    friend('c-tam', 'Tam’s deck', ['330118', 'Tam'], 'Lantern Drift', null),
    friend('c-vey', 'Vey’s PC', ['330119', 'Vey'], 'lantern drift', null),
  ]);
}

export function squadWorld(params, nowMs = () => Date.now()) {
  return {
    origin: origin(params),
    saver: Number.parseInt(params.get('squadsaver') ?? '', 10) || 0,
    nowMs,
    lastFocusAt: -Infinity,
    calls: [],
    squads: new Map([
      ['s-moss', {
        id: 's-moss', game: { title: 'Moss Harbour' },
        computers: [
          { id: 'c-ostin', name: 'Ostin’s rig', owner: owner('731004', 'Ostin') },
          { id: 'c-juno', name: 'Juno’s tower', owner: owner('550120', 'Juno') },
          { id: 'c-pell', name: 'Pell’s box', owner: owner('204417', 'Pell') },
          { id: 'c-stray', name: 'Rook’s laptop', owner: owner('660321', 'Rook') },
        ],
        watchers: [{ id: '550120', name: 'Juno', focus: 'c-ostin' }],
      }],
    ]),
  };
}

export function squadCommands(squads, world) {
  const squadOf = (id) => {
    if (id === 's-gone') fail('This squad ended', { status: 404, code: 'not_found' });
    return squads.squads.get(String(id)) || fail('That squad is gone.', { status: 404, code: 'not_found' });
  };
  const me = () => ({ id: world.identity.id, name: world.identity.name });
  return {
    squad_call: ({ operation, id, body } = {}) => {
      squads.calls.push({ operation, id, body: body ?? null, at: squads.nowMs() });
      switch (operation) {
        case 'bootstrap':
          return {
            identity: { id: world.identity.id, web_url: `${squads.origin}/app/` },
            prefs: { theme: world.prefs.theme, player: { bitrate_kbps: squads.saver } },
            friends: world.friends.map((f) => ({ id: f.id, name: f.name })),
          };
        case 'list':
          return { squads: [...squads.squads.values()].map((s) => structuredClone(s)) };
        case 'create': {
          const listed = world.computers.filter((c) => (body?.computers ?? []).includes(c.id));
          const made = { id: `s-${squads.squads.size + 1}`, game: { title: listed.find((c) => c.game)?.game ?? 'Friends playing' }, computers: listed.map((c) => ({ id: c.id, name: c.name, owner: c.owner })), watchers: [] };
          squads.squads.set(made.id, made);
          return { squad: structuredClone(made) };
        }
        case 'get':
          return structuredClone(squadOf(id));
        case 'join': {
          const squad = squadOf(id);
          if (!squad.watchers.some((w) => w.id === world.identity.id)) squad.watchers.push({ ...me(), focus: null });
          return { squad: structuredClone(squad) };
        }
        case 'focus': {
          const squad = squadOf(id);
          // The cloud takes one focus change per interval from each watcher.
          if (squads.nowMs() - squads.lastFocusAt < FOCUS_INTERVAL_MS) fail('Too many requests', { status: 429, code: 'rate_limited' });
          squads.lastFocusAt = squads.nowMs();
          const mine = squad.watchers.find((w) => w.id === world.identity.id) || fail('Join the squad first.');
          mine.focus = body?.focus ?? null;
          return null;
        }
        case 'leave': {
          const squad = squadOf(id);
          squad.watchers = squad.watchers.filter((w) => w.id !== world.identity.id);
          return null;
        }
        case 'invite': {
          squadOf(id);
          if (!world.friends.some((f) => f.id === String(body?.friend))) fail('That isn’t a friend of yours.');
          return null;
        }
        case 'ticket': {
          const computer = String(id ?? '');
          const place = computer === 'c-stray' ? 'https://elsewhere.example' : squads.origin;
          return { url: `${place}/__test/squad/?c=${encodeURIComponent(computer)}`, ticket: `tk.${computer}` };
        }
        case 'close':
          return null;
        default:
          return fail(`Unknown squad operation ${operation}.`);
      }
    },
    squad_open: ({ id } = {}) => {
      squadOf(id);
      return null;
    },
  };
}
