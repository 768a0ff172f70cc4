// The people in the stream, from the coach's roster: the host and every guest with their
// role and colour, the page's own entry marked. For the host's owner the panel also holds
// the guests the host has, to let in, refuse, or give and take rights.
import { colours } from './webrtc_viewer_coach.js';
import { owner_rows, owner_request, owner_list_request, owner_rights } from './webrtc_viewer_tools.js';

const role_names = ['Host', 'Owner', 'Friend', 'Guest'];
export const owner_role = 1;
// The owner's list is read again this often while the panel shows it.
const owner_poll_ms = 2000;

// The roster's entries as the list shows them: the host first, then by id.
export function people(roster) {
  if (!roster || !Array.isArray(roster.entries)) return [];
  return roster.entries
    .map((e) => ({
      id: e.id,
      name: e.name || (e.id === 0 ? 'Host' : 'Guest'),
      role: role_names[e.role] || 'Guest',
      colour: colours[e.colour & 7],
      you: e.id === roster.you,
      point: (e.rights & 1) !== 0,
      draw: (e.rights & 2) !== 0,
      asks_draw: (e.rights & 8) !== 0,
    }))
    .sort((a, b) => (a.id === 0 ? -1 : b.id === 0 ? 1 : a.id - b.id));
}

// Whether the page's own entry is the owner's.
export function is_owner(roster) {
  const me = roster && Array.isArray(roster.entries) ? roster.entries.find((e) => e.id === roster.you) : null;
  return !!me && me.role === owner_role;
}

const element = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

// The owner's part: the host's guests through the owner routes, which the cloud's owner path
// answers for the owner signed in there. call(method, path, options) is the page's route call.
function start_owner_panel(box, call) {
  const list = element('ul', 'owner-guests');
  const note = element('p', 'note owner-note');
  note.hidden = true;
  box.append(element('h2', '', 'Guests'), list, note);
  let timer = 0;
  let stopped = false;
  const act = async (request) => {
    if (!request) return;
    const answer = await call(request.method, request.path, { body: request.body, same_origin: true });
    if (answer.status !== 200) {
      note.hidden = false;
      note.textContent = answer.data?.error || answer.message || 'The host refused that.';
    }
    refresh();
  };
  const show = (rows) => {
    list.replaceChildren(...rows.map((row) => {
      const item = element('li', row.waiting ? 'waiting' : 'in');
      item.dataset.guest = row.id;
      item.append(element('span', 'name', row.name));
      if (row.waiting) {
        const allow = element('button', 'allow', 'Let in');
        allow.type = 'button';
        allow.onclick = () => act(owner_request('allow', row.id));
        const deny = element('button', 'deny', 'Refuse');
        deny.type = 'button';
        deny.onclick = () => act(owner_request('deny', row.id));
        item.append(element('span', 'note', 'is waiting'), allow, deny);
      } else {
        for (const [key, label] of owner_rights) {
          const choice = element('label', 'right');
          const box_ = element('input');
          box_.type = 'checkbox';
          box_.name = key;
          box_.checked = row.rights[key];
          box_.onchange = () => act(owner_request('rights', row.id, { ...row.rights, [key]: box_.checked }));
          choice.append(box_, document.createTextNode(` ${label}`));
          item.append(choice);
        }
      }
      return item;
    }));
  };
  const refresh = async () => {
    clearTimeout(timer);
    const request = owner_list_request();
    const answer = await call(request.method, request.path, { same_origin: true });
    if (stopped) return;
    if (answer.status === 200) {
      note.hidden = true;
      show(owner_rows(answer.data));
    } else {
      list.replaceChildren();
      note.hidden = false;
      note.textContent = answer.status === 401
        ? 'Open this page from Kestrove to manage your guests here.'
        : "The host's guest list can't be read right now.";
    }
    timer = setTimeout(refresh, owner_poll_ms);
  };
  refresh();
  return () => {
    stopped = true;
    clearTimeout(timer);
    box.replaceChildren();
  };
}

// The panel among the stream's controls, folded until the guest opens it, so the picture
// keeps its room; show(roster) follows each new roster.
export function start_squad(call) {
  const panel = element('details', 'people');
  panel.id = 'people';
  panel.hidden = true;
  const title = element('summary', '', 'People');
  const list = element('ul', 'people-list');
  const owner_box = element('div', 'owner');
  panel.append(title, element('h2', '', 'In the stream'), list, owner_box);
  const controls = document.getElementById('controls');
  controls.insertBefore(panel, document.getElementById('fullscreen'));
  let stop_owner = null;
  return {
    show(roster) {
      const shown = people(roster);
      panel.hidden = shown.length === 0;
      title.textContent = `People (${shown.length})`;
      list.replaceChildren(...shown.map((p) => {
        const item = element('li', p.you ? 'you' : '');
        item.dataset.role = p.role.toLowerCase();
        const dot = element('span', 'colour');
        Object.assign(dot.style, { display: 'inline-block', width: '0.8em', height: '0.8em',
                                   borderRadius: '50%', background: p.colour });
        item.append(dot, element('span', 'name', ` ${p.name}`), element('span', 'role', ` · ${p.role}`));
        if (p.you) item.append(element('span', 'note', ' (you)'));
        if (p.asks_draw) item.append(element('span', 'note', ' · asks to draw'));
        return item;
      }));
      if (is_owner(roster) && !stop_owner) stop_owner = start_owner_panel(owner_box, call);
      if (!is_owner(roster) && stop_owner) {
        stop_owner();
        stop_owner = null;
      }
    },
    stop() {
      if (stop_owner) stop_owner();
      panel.remove();
    },
  };
}
