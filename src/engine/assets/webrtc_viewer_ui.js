// The page's views: the invite with its join form, the guest's status, and errors. The main
// element's data-state names the view shown.

const by_id = (id) => document.getElementById(id);

function show(state) {
  by_id('viewer').dataset.state = state;
  by_id('invite').hidden = state !== 'invite';
  by_id('status').hidden = !['pending', 'admitted'].includes(state);
  by_id('error').hidden = !['ended', 'error'].includes(state);
}

function set_host(name) {
  if (name) {
    by_id('host').textContent = name;
    document.title = `${name} · Kestrove`;
  }
}

const role_text = {
  watch: 'watch',
  controller: 'watch and play with a controller',
  keyboard_mouse: 'watch and play with keyboard and mouse',
  custom: 'watch and play',
};

export function show_invite(invite, on_join) {
  set_host(invite.host);
  const what = role_text[invite.role] || role_text.watch;
  by_id('invite-text').textContent = `${invite.host || 'The host'} invites you to ${what}.`;
  const note = by_id('invite-note');
  if (!invite.hosting) {
    note.textContent = "The host isn't hosting right now.";
  } else if (invite.approval) {
    note.textContent = 'The host lets you in after you join.';
  } else {
    note.textContent = '';
  }
  note.hidden = !note.textContent;
  if (typeof invite.name === 'string' && invite.name) by_id('name').value = invite.name;
  const form = by_id('join-form');
  form.onsubmit = (event) => {
    event.preventDefault();
    by_id('join').disabled = true;
    on_join(by_id('name').value.trim()).finally(() => { by_id('join').disabled = false; });
  };
  show('invite');
}

export function show_join_error(message) {
  const note = by_id('invite-note');
  note.textContent = message;
  note.hidden = false;
}

export function show_status(status, on_leave) {
  set_host(status.host);
  const text = by_id('status-text');
  if (status.state === 'admitted') {
    text.textContent = `You're in, ${status.name}.`;
    show('admitted');
  } else {
    text.textContent = `Waiting for the host to let you in, ${status.name}.`;
    show('pending');
  }
  by_id('leave').onclick = on_leave;
}

const end_text = {
  left: 'You left.',
  denied: "The host didn't let you in.",
  kicked: 'The host removed you.',
  expired: 'Your guest session expired.',
  disconnected: 'You were disconnected.',
  not_hosting: 'The host stopped hosting.',
  idle: 'You were removed for being idle.',
};

export function show_ended(reason) {
  by_id('error').textContent = end_text[reason] || 'This guest session has ended.';
  show('ended');
}

export function show_error(message) {
  by_id('error').textContent = message;
  show('error');
}
