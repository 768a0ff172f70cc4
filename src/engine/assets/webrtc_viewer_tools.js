// The page's own coach tools: pointing, drawing, pinging and clearing on the shared picture,
// sent to the host as the page's coach messages (type 27 the pointer, 28 ink, 29 the view's
// mode; the coach's bytes after the type byte, little-endian), which tools the guest's rights
// give, and what the page says of its ask for those rights. And the owner's tools: the guests
// of the host, letting in, refusing and changing rights, through the host's owner routes
// ("_owner/api/", where the owner's ticket comes with the request). No DOM here.

export const pointer_type = 27;
export const ink_type = 28;
export const mode_type = 29;

const ink_points_max = 32;
const ink_kind = { stroke: 0, ping: 1, clear: 2 };
const stroke_begins = 1;
const stroke_ends = 2;
// Mode bits: the page shows marks; its pointer may be shown; a marking tool is selected.
export const mode_seeing = 1;
export const mode_tool = 7;

// A coordinate across a picture of `size` pixels as the coach carries it: 0..65535.
export function normalize(v, size) {
  if (!(v > 0 && size > 0)) return 0;
  return Math.min(65535, Math.floor(v / size * 65536));
}

export function pointer_message(shown, seq, x, y) {
  const out = new Uint8Array(25);
  const v = new DataView(out.buffer);
  out[0] = pointer_type;
  out[1] = 1;
  out[2] = shown ? 1 : 0;
  v.setUint16(3, seq & 0xffff, true);
  v.setUint16(5, shown ? x : 0, true);
  v.setUint16(7, shown ? y : 0, true);
  return out;
}

export function ink_message({ kind = ink_kind.stroke, flags = 0, style = 0, stroke = 0, offset = 0,
                              points = [] }) {
  const out = new Uint8Array(29 + 4 * points.length);
  const v = new DataView(out.buffer);
  out[0] = ink_type;
  out[1] = 1;
  out[2] = kind;
  out[3] = flags;
  out[4] = style;
  v.setUint16(5, stroke & 0xffff, true);
  v.setUint16(7, offset & 0xffff, true);
  out[21] = points.length;
  points.forEach((p, i) => {
    v.setUint16(29 + 4 * i, p.x, true);
    v.setUint16(31 + 4 * i, p.y, true);
  });
  return out;
}

export const mode_message = (flags) => Uint8Array.of(mode_type, 1, flags, 0, 0);

// What the guest's rights (the status's "permissions") let it use.
export function coach_rights(permissions) {
  const p = permissions || {};
  const point = p.point === true || p.point_draw === true;
  const draw = p.draw === true || p.point_draw === true;
  return { point, draw, ask: !point && !draw };
}

// The tools over the picture. send(bytes) goes to the host; a point is { x, y } in coach units.
// select(tool) picks 'point', 'draw', 'ping' or '' (none) within the rights; down/move/up follow
// the pen; clear() takes back the guest's own marks. mine(ink) is told each ink sent ({ kind,
// flags, style, stroke, offset, points }): the host passes marks on to everyone but their owner.
export function make_coach_tools(send, mine = () => {}) {
  let rights = { point: false, draw: false, ask: true };
  let tool = '';
  let pointer_seq = 0;
  let stroke_id = 0;
  let stroke = null; // { points waiting, sent so far }
  const allowed = (t) => (t === 'draw' ? rights.draw : t === 'point' || t === 'ping' ? rights.point : t === '');
  const send_ink = (ink) => {
    send(ink_message(ink));
    mine({ kind: ink_kind.stroke, flags: 0, style: 0, stroke: 0, offset: 0, points: [], ...ink });
  };
  // A piece of the stroke: the first begins it, the last ends it.
  const send_piece = (last) => {
    const points = stroke.waiting.splice(0, ink_points_max);
    let flags = stroke.sent === 0 ? stroke_begins : 0;
    if (last && stroke.waiting.length === 0) flags |= stroke_ends;
    send_ink({ flags, stroke: stroke_id, offset: stroke.sent, points });
    stroke.sent += points.length;
  };
  const hide_pointer = () => send(pointer_message(false, ++pointer_seq, 0, 0));
  return {
    get tool() { return tool; },
    get rights() { return rights; },
    set_rights(next) {
      rights = next;
      if (!allowed(tool)) this.select('');
    },
    select(next) {
      if (!allowed(next) || next === tool) return false;
      if (stroke) this.up();
      if (tool === 'point') hide_pointer();
      tool = next;
      send(mode_message(tool ? mode_tool : mode_seeing));
      return true;
    },
    down(at) {
      if (tool === 'ping') {
        send_ink({ kind: ink_kind.ping, points: [at] });
      } else if (tool === 'draw') {
        stroke_id = (stroke_id + 1) & 0xffff;
        stroke = { waiting: [at], sent: 0 };
      } else if (tool === 'point') {
        send(pointer_message(true, ++pointer_seq, at.x, at.y));
      }
    },
    move(at) {
      if (tool === 'point') {
        send(pointer_message(true, ++pointer_seq, at.x, at.y));
      } else if (tool === 'draw' && stroke) {
        stroke.waiting.push(at);
        if (stroke.waiting.length >= ink_points_max) send_piece(false);
      }
    },
    // While the pen moves, the points so far go on a short beat, so the others see the
    // stroke grow.
    tick() {
      if (stroke && stroke.waiting.length > 0) send_piece(false);
    },
    // The pen lifted: the rest goes, ending the stroke.
    up() {
      if (!stroke) return;
      do send_piece(true); while (stroke.waiting.length > 0);
      stroke = null;
    },
    leave() {
      if (tool === 'point') hide_pointer();
    },
    clear() {
      if (!rights.point && !rights.draw) return false;
      send_ink({ kind: ink_kind.clear });
      return true;
    },
  };
}

// What the page says after asking for pointing and drawing: the route's answer, then the
// host's (the status's "coach_request") while nothing newer was said.
export function ask_answer(status, data) {
  const result = data && typeof data.result === 'string' ? data.result : '';
  if (status === 202 && result === 'pending') return { state: 'pending', text: 'Asked the host — waiting for an answer…' };
  if (status === 200 && result === 'applied') return { state: 'granted', text: 'You can point and draw.' };
  if (status === 429 && result === 'rate_limited') {
    const seconds = Math.ceil((Number(data.retry_ms) > 0 ? Number(data.retry_ms) : 10000) / 1000);
    return { state: 'rate_limited', text: `You asked a moment ago. Try again in ${seconds} s.` };
  }
  if (status === 403) return { state: 'refused', text: "The host doesn't let you point and draw." };
  if (status === 409) return { state: 'refused', text: "You're not in the stream yet." };
  return { state: 'unavailable', text: "Pointing and drawing isn't available right now." };
}

export function host_answer(coach_request) {
  if (coach_request === 'pending') return { state: 'pending', text: 'Asked the host — waiting for an answer…' };
  if (coach_request === 'granted') return { state: 'granted', text: 'You can point and draw.' };
  if (coach_request === 'denied') return { state: 'refused', text: 'The host said no to pointing and drawing.' };
  if (coach_request === 'expired') return { state: 'expired', text: "The host didn't answer. You can ask again." };
  return null;
}

// The rights an owner may switch for a guest, by the host's permission names.
export const owner_rights = [
  ['gamepad', 'Controller'], ['keyboard', 'Keyboard'], ['mouse', 'Mouse'], ['point_draw', 'Point and draw'],
];

const guest_id_shape = /^[0-9a-f]{32}$/;

// The host's guest list (its "guests") as the owner's panel shows it: those waiting first, then
// those in, each with what may be done; the owner's own entry is left out, and an entry without
// a proper id or name too.
export function owner_rows(list) {
  const guests = Array.isArray(list?.guests) ? list.guests : [];
  const rows = [];
  for (const g of guests) {
    if (!g || typeof g.id !== 'string' || !guest_id_shape.test(g.id) || typeof g.name !== 'string') continue;
    if (g.owner === true || (g.state !== 'pending' && g.state !== 'admitted')) continue;
    const p = g.granted && typeof g.granted === 'object' ? g.granted : (g.permissions || {});
    rows.push({
      id: g.id,
      name: g.name,
      waiting: g.state === 'pending',
      rights: Object.fromEntries(owner_rights.map(([key]) => [key, p[key] === true])),
    });
  }
  return rows.sort((a, b) => Number(b.waiting) - Number(a.waiting));
}

// The request for one of the owner's actions on a guest: 'allow', 'deny', or 'rights' with
// the guest's rights after the change.
export function owner_request(action, id, rights = null) {
  if (typeof id !== 'string' || !guest_id_shape.test(id)) return null;
  const path = `_owner/api/tallowfen/guests/${id}`;
  if (action === 'allow' || action === 'deny') return { method: 'POST', path, body: { action } };
  if (action === 'rights' && rights) {
    const permissions = {};
    for (const [key] of owner_rights) if (typeof rights[key] === 'boolean') permissions[key] = rights[key];
    return { method: 'POST', path, body: { action: 'set_permissions', permissions } };
  }
  return null;
}

export const owner_list_request = () => ({ method: 'GET', path: '_owner/api/tallowfen/guests' });
