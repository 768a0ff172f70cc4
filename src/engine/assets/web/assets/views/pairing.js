// Pairing: the GameStream clients waiting for a PIN, each with a PIN and a name field.
import { get, post, del } from "../api.js";
import { h, card, field, notice, set_field_error } from "../dom.js";
import { is_valid_pin, pairing_result, permissions, bits_from_checks } from "../model.js";

function pending_form(pending, refresh) {
  const pin = h("input", { name: "pin", inputMode: "numeric", maxLength: 4, pattern: "[0-9]{4}", autocomplete: "off", required: true });
  const name = h("input", { name: "name", maxLength: 128, value: pending.name || "", required: true });
  const checks = permissions.map((p) => h("input", { type: "checkbox", checked: p.bits !== 0x020 }));
  const status = notice();
  const submit = h("button", { type: "submit" }, "Pair");
  const cancel = h("button", { type: "button", class: "secondary", onclick: async () => {
    try {
      await del("/api/pin", { pairing_id: pending.id });
      refresh();
    } catch (err) { status.error(err); }
  } }, "Refuse");
  return h("form", { class: "pending", noValidate: true, onsubmit: async (event) => {
    event.preventDefault();
    status.clear();
    set_field_error(pin, is_valid_pin(pin.value) ? "" : "PIN must contain exactly 4 numeric digits");
    if (!is_valid_pin(pin.value)) return pin.focus();
    submit.disabled = true;
    status.ok("Waiting for the client…");
    try {
      const reply = await post("/api/pin", { pairing_id: pending.id, pin: pin.value, name: name.value, permissions: bits_from_checks(checks.map((c) => c.checked)) });
      if (reply.status) status.ok(pairing_result(true));
      else status.error(pairing_result(false));
      setTimeout(refresh, 1500);
    } catch (err) {
      status.error(err);
    } finally {
      submit.disabled = false;
    }
  } },
  h("h3", {}, (pending.name || "Unnamed client") + " (" + pending.address + ")"),
  field("PIN shown on the client", pin), field("Name for this client", name),
  h("fieldset", {}, h("legend", {}, "Permissions"),
    permissions.map((p, i) => h("label", { class: "check" }, checks[i], " " + p.name))),
  h("div", { class: "actions" }, submit, cancel), status);
}

export async function render(view) {
  const list = h("div", { class: "list" });
  const status = notice();
  view.append(card("Pairing", h("p", {}, "Start pairing on the GameStream client; it shows a PIN and appears here. Enter its PIN to pair it."), status, list));
  let busy = false;
  const refresh = async (force = false) => {
    // Keep a form the user is typing in.
    if (busy || (!force && list.contains(document.activeElement))) return;
    busy = true;
    try {
      const { pairings } = await get("/api/pin");
      const shown = [...list.querySelectorAll("form")].map((f) => f.dataset.id).join();
      if (shown !== pairings.map((p) => p.id).join() || !pairings.length) {
        list.replaceChildren(...(pairings.length ? pairings.map((p) => {
          const form = pending_form(p, () => refresh(true));
          form.dataset.id = p.id;
          return form;
        }) : [h("p", { class: "muted" }, "No client is waiting to pair.")]));
      }
      status.clear();
    } catch (err) {
      status.error(err);
    } finally {
      busy = false;
    }
  };
  await refresh();
  const timer = setInterval(refresh, 2000);
  return () => clearInterval(timer);
}
