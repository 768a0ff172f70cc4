// The shell state's push under Xvfb: the main window's page receives window.shell.update once
// per changed state; without a main window nothing is built or remembered.

#include "shell/hooks.h"
#include "shell/push.h"
#include "shell/shell.h"

#include "child_process.h"
#include "host/shell_hooks.h"
#include "players/players.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(ShellPush, ThePageCountsOneUpdatePerChangedState) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  auto app = fixture.build(builder);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  shell::install_shell_hooks(app);
  const auto hooks = app.state<host::ShellHooks>();
  ASSERT_TRUE(hooks && hooks->push_state);

  // No main window yet: nothing is remembered, so the first push with one reaches the page.
  hooks->push_state();

  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  auto window = fixture.open(options);
  ASSERT_TRUE(window);
  ASSERT_TRUE(shelltest::eval(*window, R"(
    window.shell = {calls: 0, update(state) { this.calls++; this.last = state; }};
    return true;)")
                  .json);
  const auto calls = [&] {
    return shelltest::eval(*window, "return window.shell.calls").json.value_or("?");
  };

  hooks->push_state();
  ASSERT_TRUE(shelltest::pump_until([&] { return calls() == "1"; }));
  hooks->push_state();
  shelltest::pump_for(std::chrono::milliseconds{300});
  EXPECT_EQ(calls(), "1");

  // The supervisor's tick stores a guest list: one more update carrying it. The request's
  // time is given: without it the request expires 30 s from each push, a new state each second.
  hooks->store_engine_status(
      nlohmann::json::parse(R"({"guests":[{"state":"pending","id":"g","since":1700000000}]})"), 3,
      true, hooks->hosting_rev());
  hooks->push_state();
  ASSERT_TRUE(shelltest::pump_until([&] { return calls() == "2"; }));
  EXPECT_EQ(shelltest::eval(*window, "return [window.shell.last.guests_rev, "
                                     "window.shell.last.guests[0].state, "
                                     "Object.keys(window.shell.last).length]")
                .json,
            R"([3,"pending",14])");
  hooks->push_state();
  shelltest::pump_for(std::chrono::milliseconds{300});
  EXPECT_EQ(calls(), "2");

  // Hosting went off: the next period shows the activity again.
  shell->show_playing = false;
  hooks->store_engine_status(nullptr, 3, false, hooks->hosting_rev());
  EXPECT_TRUE(shell->show_playing);
  EXPECT_FALSE(shell->hosting_enabled);

  // A tick that read the switch count before the app's own switch finished keeps the switch's
  // value; one that read it after stores its own.
  const auto before = hooks->hosting_rev();
  shell->switched_hosting(true);
  hooks->store_engine_status(nullptr, 3, false, before);
  EXPECT_TRUE(shell->hosting_enabled);
  hooks->store_engine_status(nullptr, 3, false, hooks->hosting_rev());
  EXPECT_FALSE(shell->hosting_enabled);
}

// The players in the state: undecided under Auto while the new player's check runs, then the
// player that plays with the microphone and screen its check recorded.
TEST(ShellPush, StateShowsThePlayersChecks) {
  test::temp_dir_t dir;
  for (const auto& [variable, name, doc] :
       {std::tuple{"KESTROVE_PLAYER", "kestrove",
                   R"({"commands": ["stream"], "options": [], "decoders": {"h264": {"yuv420": true}},)"
                   R"( "display": {"width": 1280, "height": 800, "refresh_hz": 60}})"},
        std::tuple{"TALLOWFEN_PLAYER", "classic", R"({"options": ["--mic"], "caps": ["mic"]})"}}) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\necho '" << doc << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(variable, path.c_str(), 1);
  }
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  webshell::Builder builder;
  auto app = fixture.build(builder);
  app.manage(std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json"));
  players::CheckSettings settings;
  settings.kestrove_limit = std::chrono::seconds(30);
  settings.classic_limit = std::chrono::seconds(30);
  auto players = std::make_shared<players::Players>(
      players::PlayersRecord{}, dir.path() / "player" / "players.json", settings);
  app.manage(players);

  auto state = shell::build_state(app);
  EXPECT_EQ(state["prefs"]["player_installed"], true);
  EXPECT_EQ(state["prefs"]["players"],
            nlohmann::json::parse(R"({"kestrove": true, "classic": true, "plays": null,
                "why": null, "kestrove_mic": null, "classic_mic": null})"));
  EXPECT_EQ(state["prefs"]["player_options"]["screen"], nullptr);

  players::startup_check(*players, false);
  players::startup_check(*players, true);
  state = shell::build_state(app);
  EXPECT_EQ(state["prefs"]["players"],
            nlohmann::json::parse(R"({"kestrove": true, "classic": true, "plays": "kestrove",
                "why": null, "kestrove_mic": false, "classic_mic": true})"));
  EXPECT_EQ(state["prefs"]["player_options"],
            nlohmann::json::parse(R"({"codecs": ["auto", "h264"], "colours": ["auto", "420"],
                "hdr": ["auto"], "screen": {"width": 1280, "height": 800, "refresh_hz": 60}})"));
  ::unsetenv("KESTROVE_PLAYER");
  ::unsetenv("TALLOWFEN_PLAYER");
}

} // namespace
