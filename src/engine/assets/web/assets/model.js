// Pure conversions between the route's data and the views' forms.

// Client permission bits with their names; point-and-draw counts only with both its bits.
export const permissions = [
  { bits: 0x001, name: "Launch apps" },
  { bits: 0x002, name: "Join a running app" },
  { bits: 0x004, name: "Gamepad" },
  { bits: 0x008, name: "Keyboard" },
  { bits: 0x010, name: "Mouse" },
  { bits: 0x020, name: "Keyboard as gamepad" },
  { bits: 0x040, name: "Replays" },
  { bits: 0x080, name: "Save clips" },
  { bits: 0x300, name: "Point and draw" },
];

export function permission_names(bits) {
  return permissions.filter((p) => (bits & p.bits) === p.bits).map((p) => p.name);
}

export function bits_from_checks(checked) {
  return permissions.reduce((acc, p, i) => (checked[i] ? (acc | p.bits) >>> 0 : acc), 0);
}

export function is_valid_pin(pin) {
  return /^\d{4}$/.test(pin);
}

// The pairing route answers only with a flag: a failed pairing is a wrong PIN or a
// client that gave up waiting.
export function pairing_result(status) {
  return status
    ? "Paired."
    : "Pairing failed: the PIN was wrong, or the client stopped waiting. Start pairing again on the client.";
}

function lines(value) {
  return String(value || "").split("\n").map((l) => l.trim()).filter(Boolean);
}

// One app of the apps file as the edit form shows it.
export function app_to_form(app) {
  return {
    name: app.name || "",
    cmd: app.cmd || "",
    working_dir: app["working-dir"] || "",
    image_path: app["image-path"] || "",
    detached: (app.detached || []).join("\n"),
    prep: (app["prep-cmd"] || []).map((c) => (c.undo ? c.do + " => " + c.undo : c.do || "")).join("\n"),
  };
}

// The form back to the route's app object; fields the form does not show are kept.
export function app_from_form(form, original = {}, index = -1) {
  const app = { ...original, index };
  app.name = form.name.trim();
  for (const [key, value] of [["cmd", form.cmd], ["working-dir", form.working_dir], ["image-path", form.image_path]]) {
    if (value.trim()) app[key] = value.trim();
    else delete app[key];
  }
  app.detached = lines(form.detached);
  app["prep-cmd"] = lines(form.prep).map((line) => {
    const at = line.indexOf(" => ");
    return at < 0 ? { do: line, undo: "" } : { do: line.slice(0, at).trim(), undo: line.slice(at + 4).trim() };
  });
  return app;
}

// A cover's key in the covers folder: the app's name, kept to safe characters.
export function cover_key(name) {
  return String(name).toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "cover";
}

// Log text newest first.
export function newest_first(text) {
  return String(text || "").split("\n").filter((l) => l.length).reverse();
}

// What the first-run and password forms check before calling the route, worded as the
// route words the same faults.
export function password_problem(form, first_run) {
  const user = (form.newUsername || form.currentUsername || "").trim();
  if (!user) return "Invalid Username";
  if (!first_run && (!form.currentUsername || !form.currentPassword)) return "Invalid Current Credentials";
  if (!form.newPassword || form.newPassword !== form.confirmNewPassword) return "Password Mismatch";
  return null;
}
