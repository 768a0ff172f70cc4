// The hosting switch of this computer with an engine child from a bundle tree: on starts it
// once and remembers the choice, off answers only after it ended; the texts of a bundle
// without an engine.

#include "shell/mac_host.h"

#include "child_process.h"
#include "core/app_state.h"
#include "machost/machost.h"
#include "shell/prefs.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_program(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

machost::Tools tools(const fs::path& dir) {
  machost::Tools tools;
  tools.plutil = dir / "plutil";
  tools.sw_vers = dir / "sw_vers";
  tools.launchctl = dir / "launchctl";
  write_program(tools.plutil, "#!/bin/sh\nexit 1\n");
  write_program(tools.sw_vers, "#!/bin/sh\necho 15\n");
  write_program(tools.launchctl, "#!/bin/sh\nexit 1\n");
  return tools;
}

TEST(MacHostSwitch, OnStartsTheEngineOnceAndOffAnswersAfterItEnded) {
  test::temp_dir_t dir;
  const auto contents = dir.path() / "Kestrove.app" / "Contents";
  const auto starts = dir.path() / "starts";
  write_program(machost::engine_executable(contents),
                "#!/bin/sh\necho start >> '" + starts.string() + "'\nexec sleep 60\n");
  machost::MacHost host(contents, tools(dir.path()));
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  core::AppState state;
  int pushes = 0;
  const auto push = [&] { ++pushes; };

  EXPECT_EQ(shell::set_mac_host(shell, host, &state, true, push), std::nullopt);
  ASSERT_TRUE(host.state().child);
  const pid_t pid = host.state().child->pid;
  EXPECT_TRUE(shell.prefs().mac_host.enabled);
  EXPECT_TRUE(state.fast_polling());
  EXPECT_EQ(pushes, 1);
  const auto saved = fs::last_write_time(dir.path() / "prefs.json");

  // Already hosting: no second engine, no rewrite, but the close watch and the push again.
  EXPECT_EQ(shell::set_mac_host(shell, host, &state, true, push), std::nullopt);
  EXPECT_EQ(host.state().child->pid, pid);
  EXPECT_EQ(fs::last_write_time(dir.path() / "prefs.json"), saved);
  EXPECT_EQ(pushes, 2);
  for (int i = 0; i < 100 && slurp(starts).empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(slurp(starts), "start\n");

  core::AppState quiet;
  EXPECT_EQ(shell::set_mac_host(shell, host, &quiet, false, push), std::nullopt);
  EXPECT_FALSE(host.state().child);
  EXPECT_NE(kill(pid, 0), 0); // ended before the answer
  EXPECT_FALSE(quiet.fast_polling());
  EXPECT_FALSE(shell.prefs().mac_host.enabled);
  EXPECT_EQ(pushes, 3);
}

TEST(MacHostSwitch, ABundleWithoutAnEngineKeepsTheChoiceAndStillPushes) {
  test::temp_dir_t dir;
  machost::MacHost host(dir.path() / "Empty.app" / "Contents", tools(dir.path()));
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  core::AppState state;
  int pushes = 0;
  EXPECT_EQ(shell::set_mac_host(shell, host, &state, true, [&] { ++pushes; }),
            std::optional<std::string>{
                "This copy of Kestrove has no engine inside. Install the full Kestrove app."});
  EXPECT_FALSE(shell.prefs().mac_host.enabled);
  EXPECT_FALSE(fs::exists(dir.path() / "prefs.json"));
  EXPECT_TRUE(state.fast_polling());
  EXPECT_EQ(pushes, 1);
}

} // namespace
