// The main command handler through the real bridge under Xvfb: the shell state, the settings
// save, a dismissed notification, the guard and the texts of unknown or malformed calls.

#include "commands/commands.h"

#include "child_process.h"
#include "core/files.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(MainCommands, AnswersThroughTheBridge) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  fixture.pages["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  auto app = fixture.build(builder);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  shell->add_toast("Copied.", "info");

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto main = fixture.open(options);
  ASSERT_TRUE(main);
  const auto result = shelltest::eval(*main, R"JS(
    const ipc = window.__TALLOWFEN_IPC__;
    const out = {};
    const fail = async (...a) => { try { await ipc.invoke(...a); return 'ok'; } catch (e) { return e; } };
    const state = await ipc.invoke('shell_state');
    out.keys = Object.keys(state).length;
    out.toast = state.notifications.map(n => n.id);
    await ipc.invoke('notification_dismiss', {id: 'i-1'});
    out.after = (await ipc.invoke('shell_state')).notifications.length;
    out.fix = await fail('host_fix', {action: 'grant'});
    out.fixMissing = await fail('host_fix', {});
    out.unknown = await fail('no_such_command');
    out.theme = await fail('prefs_set', {prefs: {theme: 'Dark', sounds: true, autostart: false, fullscreen_join: false}});
    out.missing = await fail('prefs_set', {});
    out.saved = await ipc.invoke('prefs_set', {prefs: {theme: 'light', sounds: true, autostart: false, fullscreen_join: false, show_playing: false}});
    out.theme_now = (await ipc.invoke('shell_state')).prefs.theme;
    return out;)JS");
  ASSERT_TRUE(result.json) << result.error.value_or("");
  EXPECT_EQ(nlohmann::json::parse(*result.json), nlohmann::json::parse(R"({
    "keys": 14, "toast": ["i-1"], "after": 0,
    "fix": "Only available on Windows and Linux.",
    "fixMissing": "command host_fix missing required key action",
    "unknown": "Command no_such_command not found",
    "theme": "Unknown theme.",
    "missing": "command prefs_set missing required key prefs",
    "saved": {"demoted": []},
    "theme_now": "light"})"));
  EXPECT_FALSE(shell->prefs().show_playing);
  EXPECT_NE(core::read_file(dir.path() / "prefs.json").value_or("").find(R"("theme": "light")"),
            std::string::npos);

  options.label = "other";
  options.url = webshell::app_url("other.html");
  auto other = fixture.open(options);
  ASSERT_TRUE(other);
  const auto refused = shelltest::eval(*other, R"JS(
    try { await window.__TALLOWFEN_IPC__.invoke('shell_state'); return 'ok'; } catch (e) { return e; })JS");
  EXPECT_EQ(refused.json, "\"not allowed from this window\"");
}

} // namespace
