// Configuration: every option of the file, grouped, each as its kind; saving replaces the
// file, and the engine uses it from its next start.
import { get, post } from "../api.js";
import { h, card, field, notice, set_field_error } from "../dom.js";
import { group_options, kind_of, describe, is_true, flag_word, known_options, refused_option } from "../options.js";

function control_for(name, value) {
  const kind = kind_of(name, value);
  const d = describe(name);
  if (kind === "flag") {
    const c = h("input", { type: "checkbox", name, checked: is_true(value) });
    c.read = () => flag_word(value, c.checked);
    return c;
  }
  if (kind === "choice") {
    const c = h("select", { name }, d.choices.map((v) => h("option", { value: v, selected: v === value }, v)));
    c.read = () => c.value;
    return c;
  }
  const c = h("input", { name, type: kind === "number" ? "number" : kind === "secret" ? "password" : "text", value: value ?? "", step: "any", autocomplete: "off" });
  c.read = () => c.value;
  return c;
}

export async function render(view) {
  const status = notice();
  const body = h("div");
  const controls = new Map();
  let reply = {};
  const add_option = (name, value, group_el) => {
    const c = control_for(name, value);
    controls.set(name, c);
    group_el.append(field(name, c));
  };
  const draw = () => {
    controls.clear();
    body.replaceChildren();
    for (const { group, options } of group_options(reply)) {
      const fs = h("fieldset", { class: "group" }, h("legend", {}, group));
      for (const name of options) add_option(name, reply[name], fs);
      body.append(fs);
    }
    const pick = h("select", { id: "add-option" }, h("option", { value: "" }, "Choose an option"), known_options(reply).map((n) => h("option", { value: n }, n + " (" + describe(n).group + ")")));
    const added = h("fieldset", { class: "group" }, h("legend", {}, "Added"));
    body.append(h("div", { class: "field" }, h("label", { htmlFor: "add-option" }, "Add an option"), pick,
      h("button", { type: "button", class: "secondary", onclick: () => {
        if (!pick.value) return;
        if (!added.isConnected) body.append(added);
        add_option(pick.value, "", added);
        pick.selectedOptions[0].remove();
      } }, "Add")));
  };
  const save = async (restart) => {
    status.clear();
    for (const c of controls.values()) set_field_error(c, "");
    const values = {};
    for (const [name, c] of controls) values[name] = c.read();
    try {
      await post("/api/config", values);
      if (restart) {
        await post("/api/restart");
        status.ok("Saved; the engine is restarting.");
      } else {
        status.ok("Saved. The engine uses the new values from its next start.");
      }
    } catch (err) {
      const name = refused_option(err.message);
      if (name && controls.has(name)) {
        set_field_error(controls.get(name), err.message);
        controls.get(name).focus();
      }
      status.error(err);
    }
  };
  view.append(card("Configuration", status, h("form", { onsubmit: (e) => { e.preventDefault(); save(false); } }, body,
    h("div", { class: "actions" }, h("button", { type: "submit" }, "Save"),
      h("button", { type: "button", class: "secondary", onclick: () => save(true) }, "Save and restart")))));
  try {
    reply = await get("/api/config");
    draw();
  } catch (err) { status.error(err); }
}
