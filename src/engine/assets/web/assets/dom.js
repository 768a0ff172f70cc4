// Small helpers to build the views: elements from a tag, attributes and children, always
// through text nodes so nothing from the engine is read as markup.
let next_id = 0;

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (key === "class") el.className = value;
    else if (key in el && key !== "list" && key !== "form") el[key] = value;
    else el.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function uid(prefix) {
  next_id += 1;
  return prefix + "-" + next_id;
}

// A labelled field: the label names the control, the message area beside it is announced.
export function field(label, control, hint) {
  if (!control.id) control.id = uid("f");
  const message = h("p", { class: "field-error", id: control.id + "-msg", role: "alert" });
  control.setAttribute("aria-describedby", message.id);
  return h("div", { class: "field" },
    h("label", { htmlFor: control.id }, label), control,
    hint ? h("p", { class: "hint" }, hint) : null, message);
}

export function set_field_error(control, text) {
  const message = document.getElementById(control.id + "-msg");
  if (message) message.textContent = text || "";
  control.setAttribute("aria-invalid", text ? "true" : "false");
}

// The status line of a view: success or the route's own error words.
export function notice() {
  const el = h("p", { class: "notice", role: "status", "aria-live": "polite" });
  el.ok = (text) => { el.className = "notice ok"; el.textContent = text; };
  el.error = (err) => { el.className = "notice error"; el.textContent = err && err.message ? err.message : String(err); };
  el.clear = () => { el.className = "notice"; el.textContent = ""; };
  return el;
}

export function card(title, ...children) {
  return h("section", { class: "card", "aria-label": title }, h("h2", {}, title), ...children);
}

export function confirm_action(text) {
  return window.confirm(text);
}
