// The capabilities probe against fake players: small shell scripts that print what a player
// might and exit as it might.

#include "player/probe.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path write_player(const fs::path& folder, const std::string& name, const std::string& body) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(PlayerProbe, ReadsTheFirstDocumentOfASuccessfulRun) {
  test::temp_dir_t dir;
  const struct {
    const char* name;
    const char* body;
    std::optional<std::vector<std::string>> options; // none: no answer
  } cases[] = {
      {"complete", "echo '{\"options\": []}'\n", std::vector<std::string>{}},
      {"after_text",
       "echo 'starting up'\necho '{\"options\": [\"--a\"]} trailing'\n"
       "printf ' \\t{\"options\": [\"--b\"]} \\r\\n'\necho '{\"options\": [\"--c\"]}'\n",
       std::vector<std::string>{"--b"}},
      {"not_utf8", "printf '\\377\\n{\"options\": [\"--\\377\"]}\\n'\n",
       std::vector<std::string>{"--\xEF\xBF\xBD"}},
      {"repeated_key", "echo '{\"options\": [], \"options\": []}'\n", std::nullopt},
      {"no_options", "echo '{\"caps\": [\"mic\"]}'\n", std::nullopt},
      {"exit_1", "echo '{\"options\": []}'\nexit 1\n", std::nullopt},
      {"nothing", "echo 'usage: player stream ...' >&2\n", std::nullopt},
      {"arguments", "[ \"$#\" = 1 ] && [ \"$1\" = capabilities ] || exit 2\n"
                    "read line && exit 3\necho '{\"options\": [\"--ok\"]}'\n",
       std::vector<std::string>{"--ok"}},
  };
  for (const auto& c : cases) {
    const auto answer = player::probe_capabilities(write_player(dir.path(), c.name, c.body), 10s);
    ASSERT_EQ(answer.has_value(), c.options.has_value()) << c.name;
    if (answer) {
      EXPECT_EQ(answer->options, *c.options) << c.name;
    }
  }
  EXPECT_FALSE(player::probe_capabilities(dir.path() / "absent", 10s));
}

TEST(PlayerProbe, KillsAPlayerPastTheLimit) {
  test::temp_dir_t dir;
  const auto pid_file = dir.path() / "pid";
  const auto player = write_player(
      dir.path(), "sleeper",
      "echo $$ > '" + pid_file.string() + "'\necho '{\"options\": []}'\nexec sleep 60\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(player::probe_capabilities(player, 500ms));
  // Well under the player's own minute, without a tight bound for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const auto pid = std::stoi(test::read_text(pid_file));
  EXPECT_NE(::kill(pid, 0), 0) << "the player still runs";
}

} // namespace
