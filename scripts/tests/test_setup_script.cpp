// scripts/setup's part for rewind, run as users run it (as root, with and without sudo's user,
// with --rewind-user) against a throwaway etc folder: the login limits drop-in and the user
// manager's drop-in it writes, the one line it prints, that a second run changes nothing, and
// that the memory it gives holds the engine's default recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"
#include "engine_host.h"
#include "rewind/rewind_plans.h"

namespace fs = std::filesystem;
using namespace std::literals;

namespace {

struct run_t {
  int status = -1;
  std::string out;
};

// Runs setup with these arguments and environment; everything it installs is already here, so
// only the rewind part does anything.
run_t setup(const fs::path& etc, const std::string& args, const std::string& env = {}) {
  test::temp_dir_t dir;
  const auto marker = "__status=";
  const auto out = test::shell_output("env -u SUDO_USER TF_SETUP_ETC=" + etc.string() + " " + env +
                                      " " TF_SOURCE_DIR "/scripts/setup " + args +
                                      " 2>&1; echo " + marker + "$?");
  run_t run;
  const auto at = out.rfind(marker);
  run.out = out.substr(0, at);
  run.status = std::stoi(out.substr(at + std::string{marker}.size()));
  return run;
}

std::uint64_t engine_budget_bytes() {
  const auto plan =
      rewind_track::plan_for(*rewind_track::find_quality("standard"), {1920, 1080, 60}, true);
  return static_cast<std::uint64_t>(
      (rewind_track::estimate_mb(plan, 60) + rewind_track::clip_mb(plan, 60)) * 1.15 * 1e6);
}

TEST(setup_script, gives_the_rewind_user_locked_memory_for_the_default_recording) {
  const auto user = test::test_user();
  ASSERT_FALSE(user.name.empty()) << "no test user";
  test::temp_dir_t etc;
  const auto limits = etc.path() / "security" / "limits.d" / "90-kestrove-rewind.conf";
  const auto unit = etc.path() / "systemd" / "system" /
                    ("user@" + std::to_string(user.uid) + ".service.d") / "kestrove-rewind.conf";

  auto run = setup(etc.path(), "--rewind-user " + user.name);
  ASSERT_EQ(run.status, 0) << run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.out, m,
                               std::regex{"setup: " + user.name +
                                          " may lock ([0-9]+) MB for rewind; a new login "
                                          "applies it\n"}))
      << run.out;
  const auto mb = std::stoull(m[1].str());

  // Login shells through pam_limits, and what the desktop's menu starts through the user's
  // systemd manager: the same limit, in KiB, soft and hard.
  const auto text = test::read_text(limits);
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex{"\n" + user.name + " soft memlock ([0-9]+)\n" +
                                           user.name + " hard memlock ([0-9]+)\n"}))
      << text;
  const auto kib = std::stoull(m[1].str());
  EXPECT_EQ(m[2].str(), m[1].str());
  EXPECT_EQ(test::read_text(unit), "# Kestrove's rewind records in locked memory, also for apps "
                                   "started from the desktop\n[Service]\nLimitMEMLOCK=" +
                                       std::to_string(kib) + "K\n");
  // What the engine's budget for 60 s of standard and a 60 s clip asks for, and no more than a
  // megabyte above it.
  EXPECT_GE(kib * 1024, engine_budget_bytes());
  EXPECT_LT(kib * 1024, engine_budget_bytes() + 2'000'000);
  EXPECT_EQ(mb, kib * 1024 / 1'000'000);

  // A second run finds it done and writes nothing.
  const auto written = fs::last_write_time(limits);
  run = setup(etc.path(), "--rewind-user " + user.name);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "setup: " + user.name + " may lock " + std::to_string(mb) +
                         " MB for rewind already\n");
  EXPECT_EQ(fs::last_write_time(limits), written);
  EXPECT_EQ(test::read_text(limits), text);

  // Under sudo the user who ran it is the default.
  test::temp_dir_t other;
  run = setup(other.path(), "", "SUDO_USER=" + user.name);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(test::read_text(other.path() / "security" / "limits.d" / "90-kestrove-rewind.conf"),
            text);
}

TEST(setup_script, without_a_user_or_with_a_bad_one_writes_nothing) {
  ASSERT_EQ(::geteuid(), 0u) << "setup runs as root here, as in CI";
  const auto user = test::test_user();
  ASSERT_FALSE(user.name.empty());
  const struct {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      // CI: root, no sudo: one line and nothing else.
      {"", 0,
       "setup: no user to give rewind's locked memory to (root without sudo; use --rewind-user "
       "NAME)\n"},
      {"--rewind-user root", 0, "setup: root locks what rewind needs without a limit; nothing set\n"},
      {"--rewind-user tf-no-such-user", 2, "setup: there is no user \"tf-no-such-user\"\n"},
      {"--rewind-user 'x y'", 2, "setup: \"x y\" is not a user name\n"},
      {"--rewind-user '" + user.name + "\nroot hard memlock'", 2,
       "setup: \"" + user.name + "\nroot hard memlock\" is not a user name\n"},
      {"--rewind-user", 2, "setup: --rewind-user needs a user name\n"},
      {"--rewind", 2, "setup: unknown argument: --rewind (usage: scripts/setup [--rewind-user "
                      "NAME])\n"},
  };
  for (const auto& c : cases) {
    test::temp_dir_t etc;
    const auto run = setup(etc.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_TRUE(fs::is_empty(etc.path())) << c.args;
  }
}

} // namespace
