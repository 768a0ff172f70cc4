// Old quality choices turned into the current ones, and the run events the app refuses.

#include "shell/player_prefs.h"
#include "shell/run_events.h"

#include <gtest/gtest.h>

namespace {

using shell::PlayerPrefs;

struct Old {
  std::optional<std::string> quality;
  std::string resolution;
  std::optional<std::uint32_t> fps;
  bool data_saver;
  std::optional<bool> goal_chosen;
  std::uint32_t bitrate_kbps;
};

Old old(std::optional<std::string> quality, std::string resolution,
        std::optional<std::uint32_t> fps = {}, bool data_saver = false,
        std::optional<bool> goal_chosen = {}, std::uint32_t bitrate_kbps = 0) {
  return {std::move(quality), std::move(resolution), fps, data_saver, goal_chosen, bitrate_kbps};
}

struct Expected {
  std::string resolution;
  std::string rate;
  std::uint32_t bitrate_kbps;
  std::string goal;
  bool changed;
};

TEST(PlayerPrefsMigration, OldChoicesBecomeTheCurrentOnes) {
  struct Case {
    const char* name;
    Old before;
    Expected expected;
  };
  const Case cases[] = {
      {"fixed 1920x1080 at 50", {"fixed", "1920x1080", 50, false, {}, 6000},
       {"1080", "60", 6000, "quality", true}},
      {"900 ties to 720", old("fixed", "900", 45), {"720", "30", 0, "quality", true}},
      {"132 fps to 120", old("fixed", "1440", 132), {"1440", "120", 0, "quality", true}},
      {"+720 is a number", old("fixed", "+720", 60), {"720", "60", 0, "quality", true}},
      {"wide above 7680", old("fixed", "7681x1080", 60), {"auto", "60", 0, "quality", true}},
      {"height below 240", old("fixed", "640x239", 60), {"auto", "60", 0, "quality", true}},
      {"native", old("fixed", "native", 0), {"auto", "auto", 0, "quality", true}},
      {"empty", old("fixed", ""), {"auto", "auto", 0, "quality", true}},
      {"broken pair", old("fixed", "1280x"), {"auto", "auto", 0, "quality", true}},
      {"past 32 bits", old("fixed", "4294967296", 60), {"auto", "60", 0, "quality", true}},
      {"uppercase X", old("fixed", "1280X720", 60), {"auto", "60", 0, "quality", true}},
      {"fixed without fps", old("fixed", "2160"), {"2160", "auto", 0, "quality", true}},
      {"automatic", old("auto", "1080", 60, false, {}, 8000), {"auto", "auto", 0, "quality", true}},
      {"anything else", old("smooth", "720"), {"auto", "auto", 0, "quality", true}},
      {"data saver wins", old("fixed", "1440", 120, true, {}, 9000),
       {"1080", "30", 4000, "quality", true}},
      {"data saver alone", old({}, "720", {}, true), {"1080", "30", 4000, "quality", true}},
      {"fps alone", old({}, "720", 60), {"720", "auto", 0, "quality", true}},
      {"goal never chosen", old({}, "720", {}, false, false), {"720", "auto", 0, "balanced", true}},
      {"goal chosen", old({}, "720", {}, false, true), {"720", "auto", 0, "quality", true}},
      {"nothing old", old({}, "720"), {"720", "auto", 0, "quality", false}},
  };
  for (const auto& c : cases) {
    PlayerPrefs prefs;
    prefs.quality = c.before.quality;
    prefs.resolution = c.before.resolution;
    prefs.rate = "auto";
    prefs.fps = c.before.fps;
    prefs.data_saver = c.before.data_saver;
    prefs.goal_chosen = c.before.goal_chosen;
    prefs.bitrate_kbps = c.before.bitrate_kbps;
    prefs.goal = "quality";
    EXPECT_EQ(prefs.migrate(), c.expected.changed) << c.name;
    EXPECT_EQ(prefs.resolution, c.expected.resolution) << c.name;
    EXPECT_EQ(prefs.rate, c.expected.rate) << c.name;
    EXPECT_EQ(prefs.bitrate_kbps, c.expected.bitrate_kbps) << c.name;
    EXPECT_EQ(prefs.goal, c.expected.goal) << c.name;
    EXPECT_FALSE(prefs.quality || prefs.fps || prefs.data_saver || prefs.goal_chosen) << c.name;
    EXPECT_FALSE(prefs.migrate()) << c.name; // a second run finds nothing old
  }
}

// An exit without a code (the last window closed) depends on the tray: QuitReport in the
// enrolment tests, on an app of its own.
TEST(RunEvents, AnExitWithACodeGoesAhead) {
  const webshell::App app{nullptr};
  for (int code : {0, 3}) {
    webshell::RunEvent quit;
    quit.kind = webshell::RunEventKind::exit_requested;
    quit.code = code;
    shell::on_run_event(app, quit);
    EXPECT_FALSE(quit.exit_prevented());
  }
  webshell::RunEvent reopen_visible;
  reopen_visible.kind = webshell::RunEventKind::reopen;
  reopen_visible.has_visible_windows = true;
  shell::on_run_event(app, reopen_visible); // nothing to show: no window is touched
  EXPECT_FALSE(reopen_visible.exit_prevented());
}

} // namespace
