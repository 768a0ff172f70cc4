// What the engine reports of itself: version, permissions, virtual input, and restart.
import { get, post } from "../api.js";
import { h, card, notice, confirm_action } from "../dom.js";

function table(rows) {
  return h("table", {}, h("tbody", {}, rows.map(([k, v]) => h("tr", {}, h("th", { scope: "row" }, k), h("td", {}, String(v))))));
}

// Each permission with its state; one not granted can be asked for, or its settings opened.
function permission_table(list, status) {
  const act = (id, action) => async () => {
    try {
      await post("/api/permissions/request", { id, action });
      status.ok(action === "request" ? "Asked for " + id + "." : "Opened the settings for " + id + ".");
    } catch (err) { status.error(err); }
  };
  return h("table", {}, h("tbody", {}, list.map((x) => h("tr", {},
    h("th", { scope: "row" }, x.id),
    h("td", {}, x.status + (x.required ? " (required)" : "")),
    h("td", {}, x.status !== "granted" && x.requestable
      ? [h("button", { type: "button", class: "secondary", onclick: act(x.id, "request") }, "Ask"), " ",
         h("button", { type: "button", class: "secondary", onclick: act(x.id, "settings") }, "Settings")]
      : null)))));
}

export async function render(view) {
  const status = notice();
  const about = h("div");
  const perms = h("div");
  const vinput = h("div");
  const restart = h("button", { type: "button", onclick: async () => {
    if (!confirm_action("Restart the engine? Running streams end.")) return;
    try {
      await post("/api/restart");
      status.ok("The engine is restarting.");
    } catch (err) { status.error(err); }
  } }, "Restart the engine");
  view.append(card("Engine", status, about, h("div", { class: "actions" }, restart)),
    card("Permissions", perms), card("Virtual input", vinput));
  const load = async (target, path, build) => {
    try { target.replaceChildren(build(await get(path))); } catch (err) { target.replaceChildren(h("p", { class: "notice error" }, err.message)); }
  };
  await Promise.all([
    load(about, "/api/config", (c) => table([["Version", c.version], ["Platform", c.platform]])),
    load(perms, "/api/permissions", (p) => p.permissions.length
      ? permission_table(p.permissions, status)
      : h("p", { class: "muted" }, "No permission is needed on this host.")),
    load(vinput, "/api/virtual-input/status", (v) => h("div", {}, Object.entries(v).map(([name, d]) =>
      h("div", {}, h("h3", {}, name), table(Object.entries(d))))) ),
  ]);
}
