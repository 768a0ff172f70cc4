// The real players as the build lays them out in the app's bundle: found from the app's place
// in it, the new player passes its startup check on this computer (its decoders come from the
// decode stand-in) and the classic player's document is read.

#include "players/players.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

std::string trimmed_output(const std::string& command) {
  auto text = test::shell_output(command);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

TEST(PlayersBundle, RealPlayersPassTheirChecksFromTheBundle) {
  const auto app = (fs::path{TF_APP_BUNDLE} / "MacOS" / "tallowfen-app").string();
  ASSERT_TRUE(fs::exists(app));
  ::unsetenv("KESTROVE_PLAYER");
  ::unsetenv("TALLOWFEN_PLAYER");
  const auto kestrove = players::player_path(false, app);
  const auto classic = players::player_path(true, app);
  ASSERT_TRUE(kestrove);
  ASSERT_TRUE(classic);
  EXPECT_EQ(kestrove->filename(), "Kestrove Player");
  EXPECT_EQ(classic->filename(), "Tallowfen Player");
  // The checks find the players as the app in the bundle would.
  ::setenv("KESTROVE_PLAYER", kestrove->c_str(), 1);
  ::setenv("TALLOWFEN_PLAYER", classic->c_str(), 1);

  test::temp_dir_t dir;
  const auto record_path = dir.path() / "player" / "players.json";
  // Sanitized builds on a busy machine start slowly: the limits are not what is tested here.
  players::CheckSettings settings;
  settings.kestrove_limit = std::chrono::seconds(60);
  settings.classic_limit = std::chrono::seconds(60);
  players::Players players({}, record_path, settings);
  const auto answer = players::startup_check(players, false);
  ASSERT_TRUE(answer) << players.record().check_failed.value_or("");

  const auto record = players::load_players_record(record_path);
  const auto build = trimmed_output("sha256sum '" + kestrove->string() + "' | cut -d' ' -f1");
  EXPECT_EQ(record.build, build);
  EXPECT_EQ(record.build.size(), 64u);
  const auto model =
      trimmed_output("cat /sys/class/dmi/id/product_name 2>/dev/null | grep . || uname -m");
  const auto cpu = trimmed_output(
      "sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1");
  const auto kernel = trimmed_output("uname -r");
  std::string machine = model;
  for (const auto& part : {cpu, kernel}) {
    if (!part.empty()) {
      machine += " \u00b7 " + part;
    }
  }
  EXPECT_EQ(record.check_key, build + " | " + machine);
  EXPECT_EQ(record.check_failed, std::nullopt);

  const auto classic_answer = players::startup_check(players, true);
  ASSERT_TRUE(classic_answer);
  const auto& tools = classic_answer->tools;
  EXPECT_NE(std::find(tools.begin(), tools.end(), "my_controls"), tools.end());
  const auto& lines = classic_answer->stdin_commands;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "prefs quality"), lines.end());
  EXPECT_FALSE(lines.empty());
}

} // namespace
