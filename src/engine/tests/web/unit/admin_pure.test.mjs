// The administration page's pure modules: option groups and kinds, app forms, permissions,
// error words and the checks made before a route is called.
import { test } from "node:test";
import assert from "node:assert/strict";

import { error_text } from "../../../assets/web/assets/api.js";
import { group_options, kind_of, known_options, refused_option, is_true, flag_word } from "../../../assets/web/assets/options.js";
import * as model from "../../../assets/web/assets/model.js";

test("route errors are shown in the route's words", () => {
  const cases = [
    [400, '{"error":"PIN must contain exactly 4 numeric digits","status":false}', "PIN must contain exactly 4 numeric digits"],
    [401, '{"error":"Unauthorized","status":false,"status_code":401}', "Unauthorized"],
    [500, "plain failure text", "plain failure text"],
    [502, "", "The engine answered 502"],
    [400, '{"status":false}', '{"status":false}'],
    [404, "x".repeat(500), "The engine answered 404"],
  ];
  for (const [status, body, words] of cases) assert.equal(error_text(status, body), words, body);
});

test("options group in the file's order, engine facts are left out, unknown ones go last", () => {
  const reply = { status: true, version: "1.2", platform: "macos", app_owns_tray: false,
    webrtc_fps: "60", port: "47989", locale: "en", zz_new_option: "a", nvenc_preset: "3", upnp: "enabled" };
  const groups = group_options(reply);
  assert.deepEqual(groups.map((g) => g.group), ["General", "Network", "Video", "Browser streaming", "Other"]);
  assert.deepEqual(groups[1].options, ["port", "upnp"]);
  assert.deepEqual(groups.at(-1).options, ["zz_new_option"]);
  assert.ok(!groups.flatMap((g) => g.options).includes("version"));
  assert.ok(!known_options(reply).includes("port"));
  assert.ok(known_options(reply).includes("webrtc_bitrate_kbps"));
});

test("each value's kind, falling back to text when the stored value does not fit", () => {
  const cases = [
    ["upnp", "enabled", "flag"], ["upnp", "", "flag"], ["upnp", "sometimes", "text"],
    ["port", "47989", "number"], ["port", "auto", "text"], ["minimum_fps_target", "20.5", "number"],
    ["sw_preset", "fast", "choice"], ["sw_preset", "turbo", "text"],
    ["webrtc_turn_secret", "s", "secret"], ["unknown_thing", "1", "text"],
  ];
  for (const [name, value, kind] of cases) assert.equal(kind_of(name, value), kind, name + "=" + value);
  assert.equal(is_true("Enabled"), true);
  assert.equal(is_true("false"), false);
  // Flags keep the words the file used.
  for (const [original, checked, word] of [["enabled", false, "disabled"], ["off", true, "on"], ["0", true, "1"], ["", true, "true"], ["False", true, "true"]]) {
    assert.equal(flag_word(original, checked), word, original);
  }
});

test("a refusal of the configuration route names its option", () => {
  assert.equal(refused_option("Option 'bad\nname' cannot be saved: names and values must stay on one line"), "bad\nname");
  assert.equal(refused_option("Invalid CSRF token"), null);
});

test("permission bits and check boxes agree, point-and-draw needs both its bits", () => {
  assert.equal(model.bits_from_checks(model.permissions.map(() => true)), 0x3ff);
  assert.equal(model.bits_from_checks(model.permissions.map((p) => p.bits !== 0x020)), 0x3df);
  assert.deepEqual(model.permission_names(0x100), []);
  assert.deepEqual(model.permission_names(0x311), ["Launch apps", "Mouse", "Point and draw"]);
});

test("PIN and password checks match the routes' words", () => {
  for (const [pin, ok] of [["1234", true], ["123", false], ["12345", false], ["12a4", false], ["", false]]) {
    assert.equal(model.is_valid_pin(pin), ok, pin);
  }
  const first = { newUsername: "admin", newPassword: "pw", confirmNewPassword: "pw" };
  assert.equal(model.password_problem(first, true), null);
  assert.equal(model.password_problem({ ...first, newUsername: " " }, true), "Invalid Username");
  assert.equal(model.password_problem({ ...first, confirmNewPassword: "px" }, true), "Password Mismatch");
  assert.equal(model.password_problem({ ...first, newPassword: "", confirmNewPassword: "" }, true), "Password Mismatch");
  assert.equal(model.password_problem(first, false), "Invalid Current Credentials");
  assert.equal(model.password_problem({ ...first, currentUsername: "admin", currentPassword: "old" }, false), null);
});

test("an app goes through the form and back without losing fields the form does not show", () => {
  const app = { name: "Board", cmd: "board --full", "working-dir": "/opt/board", "exit-timeout": 7,
    detached: ["helper a", "helper b"], "prep-cmd": [{ do: "set mode", undo: "reset mode" }, { do: "notify", undo: "" }] };
  const form = model.app_to_form(app);
  assert.equal(form.prep, "set mode => reset mode\nnotify");
  const back = model.app_from_form(form, app, 2);
  assert.deepEqual(back, { ...app, index: 2 });
  const cleared = model.app_from_form({ ...form, cmd: "  ", working_dir: "", detached: "\n \n", prep: "" }, app, 2);
  assert.ok(!("cmd" in cleared) && !("working-dir" in cleared));
  assert.deepEqual(cleared.detached, []);
  assert.deepEqual(cleared["prep-cmd"], []);
  assert.equal(model.app_from_form({ ...form, name: " New " }, {}, -1).index, -1);
});

test("covers keys, log order and the pairing answer", () => {
  assert.equal(model.cover_key("My Board: Deluxe!"), "my-board-deluxe");
  assert.equal(model.cover_key("***"), "cover");
  assert.deepEqual(model.newest_first("a\nb\nc\n"), ["c", "b", "a"]);
  assert.equal(model.pairing_result(true), "Paired.");
  assert.match(model.pairing_result(false), /PIN was wrong/);
});

test("the whole page, every view and image included, stays under 100 KB", async () => {
  const { readdirSync, statSync } = await import("node:fs");
  const { join } = await import("node:path");
  const size = (dir) => readdirSync(dir).reduce((sum, name) => {
    const path = join(dir, name);
    return sum + (statSync(path).isDirectory() ? size(path) : statSync(path).size);
  }, 0);
  const root = new URL("../../../assets/web/", import.meta.url).pathname;
  assert.ok(size(root) < 100 * 1024, "web folder is " + size(root) + " bytes");
});
