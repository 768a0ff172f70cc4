// Paired clients: their permissions as check boxes, enabling, unpairing one or all.
import { get, post } from "../api.js";
import { h, card, notice, confirm_action } from "../dom.js";
import { permissions, bits_from_checks } from "../model.js";

function client_row(client, refresh, status) {
  const checks = permissions.map((p) => h("input", { type: "checkbox", checked: (client.permissions & p.bits) === p.bits }));
  const enabled = h("input", { type: "checkbox", checked: client.enabled });
  const save = async () => {
    try {
      const reply = await post("/api/clients/update", { uuid: client.uuid, enabled: enabled.checked, permissions: bits_from_checks(checks.map((c) => c.checked)) });
      if (reply.status) status.ok("Saved " + client.name + ".");
      else status.error("The client " + client.name + " is no longer paired.");
      refresh();
    } catch (err) { status.error(err); }
  };
  const unpair = async () => {
    if (!confirm_action("Unpair " + client.name + "? It must pair again to stream.")) return;
    try {
      const reply = await post("/api/clients/unpair", { uuid: client.uuid });
      if (reply.status) status.ok("Unpaired " + client.name + ".");
      else status.error("The client " + client.name + " was not paired.");
      refresh();
    } catch (err) { status.error(err); }
  };
  return h("li", { class: "client" },
    h("h3", {}, client.name || "Unnamed client", client.session ? h("span", { class: "tag" }, "share link") : null),
    h("label", { class: "check" }, enabled, " Allowed to connect"),
    h("fieldset", {}, h("legend", {}, "Permissions"),
      permissions.map((p, i) => h("label", { class: "check" }, checks[i], " " + p.name))),
    h("div", { class: "actions" },
      h("button", { type: "button", onclick: save }, "Save"),
      h("button", { type: "button", class: "danger", onclick: unpair }, "Unpair")));
}

export async function render(view) {
  const status = notice();
  const list = h("ul", { class: "list plain" });
  const refresh = async () => {
    try {
      const { named_certs } = await get("/api/clients/list");
      list.replaceChildren(...(named_certs.length ? named_certs.map((c) => client_row(c, refresh, status))
        : [h("li", { class: "muted" }, "No client is paired.")]));
    } catch (err) { status.error(err); }
  };
  const unpair_all = h("button", { type: "button", class: "danger", onclick: async () => {
    if (!confirm_action("Unpair every client? Each must pair again to stream.")) return;
    try {
      await post("/api/clients/unpair-all");
      status.ok("Every client was unpaired.");
      refresh();
    } catch (err) { status.error(err); }
  } }, "Unpair all");
  view.append(card("Paired clients", status, list, h("div", { class: "actions" }, unpair_all)));
  await refresh();
}
