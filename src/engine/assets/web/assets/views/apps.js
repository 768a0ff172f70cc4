// Apps: the list with covers, and a form to add, edit or delete one and set its cover.
import { get, post, del } from "../api.js";
import { h, card, field, notice, confirm_action } from "../dom.js";
import { app_to_form, app_from_form, cover_key } from "../model.js";

function read_base64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(new Error("Couldn't read " + file.name));
    reader.readAsDataURL(file);
  });
}

function editor(app, index, done, status) {
  const form_data = app_to_form(app);
  const inputs = {
    name: h("input", { value: form_data.name, required: true }),
    cmd: h("input", { value: form_data.cmd }),
    working_dir: h("input", { value: form_data.working_dir }),
    prep: h("textarea", { rows: 3, value: form_data.prep }),
    detached: h("textarea", { rows: 2, value: form_data.detached }),
    image_path: h("input", { value: form_data.image_path }),
  };
  const cover_file = h("input", { type: "file", accept: "image/png" });
  const cover_url = h("input", { type: "url", placeholder: "https://" });
  const get_cover = h("button", { type: "button", class: "secondary", onclick: async () => {
    try {
      const key = cover_key(inputs.name.value);
      let reply;
      if (cover_file.files.length) reply = await post("/api/covers/upload", { key, data: await read_base64(cover_file.files[0]) });
      else if (cover_url.value.trim()) reply = await post("/api/covers/upload", { key, url: cover_url.value.trim() });
      else return status.error("Choose a PNG file or enter a cover URL first.");
      inputs.image_path.value = reply.path;
      status.ok("Cover stored; save the app to use it.");
    } catch (err) { status.error(err); }
  } }, "Store cover");
  const form = h("form", { class: "editor", noValidate: true, onsubmit: async (event) => {
    event.preventDefault();
    const values = Object.fromEntries(Object.entries(inputs).map(([k, el]) => [k, el.value]));
    try {
      await post("/api/apps", app_from_form(values, app, index));
      status.ok("Saved " + values.name.trim() + ".");
      done();
    } catch (err) { status.error(err); }
  } },
  h("h3", {}, index < 0 ? "New app" : "Edit " + app.name),
  field("Name", inputs.name),
  field("Command", inputs.cmd, "Leave empty for an app that only shows the desktop."),
  field("Working folder", inputs.working_dir),
  field("Prep commands", inputs.prep, "One per line: the command to run before, then \" => \" and the one to run after."),
  field("Detached commands", inputs.detached, "One per line, started and left running."),
  field("Cover picture path", inputs.image_path),
  h("fieldset", {}, h("legend", {}, "Cover"), field("Upload a PNG", cover_file), field("Or a URL", cover_url), get_cover),
  h("div", { class: "actions" }, h("button", { type: "submit" }, "Save"),
    h("button", { type: "button", class: "secondary", onclick: () => done() }, "Cancel")));
  return form;
}

export async function render(view) {
  const status = notice();
  const list = h("ul", { class: "apps plain" });
  const edit_area = h("div");
  const refresh = async () => {
    edit_area.replaceChildren();
    try {
      const { apps } = await get("/api/apps");
      list.replaceChildren(...apps.map((app, index) => h("li", { class: "app" },
        h("img", { src: "/api/covers/" + index, alt: "", width: 60, height: 80, loading: "lazy", onerror: (e) => { e.target.style.visibility = "hidden"; } }),
        h("div", { class: "grow" }, h("strong", {}, app.name), h("div", { class: "muted" }, app.cmd || "Desktop")),
        h("button", { type: "button", class: "secondary", onclick: () => open(app, index) }, "Edit"),
        h("button", { type: "button", class: "danger", onclick: async () => {
          if (!confirm_action("Delete " + app.name + "?")) return;
          try {
            await del("/api/apps/" + index);
            status.ok("Deleted " + app.name + ".");
            refresh();
          } catch (err) { status.error(err); }
        } }, "Delete"))));
    } catch (err) { status.error(err); }
  };
  const open = (app, index) => {
    const form = editor(app, index, refresh, status);
    edit_area.replaceChildren(form);
    form.querySelector("input").focus();
  };
  view.append(card("Apps", status, list,
    h("div", { class: "actions" }, h("button", { type: "button", onclick: () => open({}, -1) }, "Add an app")), edit_area));
  await refresh();
}
