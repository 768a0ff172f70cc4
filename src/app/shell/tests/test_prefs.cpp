// prefs.json: its exact text, the cases of reading and migrating it, the picture and player
// checks, and the Shell's saves (one at a time, newest last, no lost picture).

#include "shell/prefs.h"
#include "shell/shell.h"

#include "child_process.h"
#include "core/files.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using shell::Picture;
using shell::StoredPrefs;

TEST(PrefsFile, GoldenText) {
  StoredPrefs prefs;
  EXPECT_EQ(shell::prefs_text(prefs), R"({
  "theme": "system",
  "sounds": true,
  "fullscreen_join": false,
  "show_playing": true,
  "player": {
    "enabled": true,
    "choice": "auto",
    "fullscreen": true,
    "resolution": "auto",
    "rate": "auto",
    "goal": "balanced",
    "bitrate_kbps": 0,
    "codec": "auto",
    "colour": "auto",
    "hdr": "auto",
    "pictures": {},
    "view": "auto",
    "stats": false,
    "mic": false,
    "warp": false
  },
  "guest_defaults": {
    "gamepad": false,
    "keyboard": false,
    "mouse": false
  },
  "mac_host": {
    "enabled": false
  },
  "one_controller": true,
  "guest_defaults_migrated": false,
  "view_auto_migrated": false,
  "indicator": {
    "mode": null,
    "show_viewers": false,
    "place": null
  }
})");

  prefs.player.pictures["zeta"] = Picture{"720", "30", "quality", 8000, "hevc", "444", "off"};
  prefs.player.pictures["link-10.0.0.2"] = Picture{};
  prefs.indicator.mode = "watching";
  prefs.indicator.place = shell::Place{std::nullopt, "left", 65535};
  const auto text = shell::prefs_text(prefs);
  EXPECT_NE(text.find(R"(    "pictures": {
      "link-10.0.0.2": {
        "resolution": "auto",
        "rate": "auto",
        "goal": "balanced",
        "bitrate_kbps": 0,
        "codec": "auto",
        "colour": "auto",
        "hdr": "auto"
      },
      "zeta": {
        "resolution": "720",
        "rate": "30",
        "goal": "quality",
        "bitrate_kbps": 8000,
        "codec": "hevc",
        "colour": "444",
        "hdr": "off"
      }
    },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(  "indicator": {
    "mode": "watching",
    "show_viewers": false,
    "place": {
      "monitor": null,
      "edge": "left",
      "along": 65535
    }
  }
})"),
            std::string::npos)
      << text;

  // What is written reads back as the same record.
  const auto back = shell::parse_prefs(text);
  ASSERT_TRUE(std::holds_alternative<StoredPrefs>(back));
  EXPECT_EQ(shell::prefs_text(std::get<StoredPrefs>(back)), text);
}

TEST(PrefsFile, ReadingAndMigratingEachStartingText) {
  struct case_t {
    const char* name;
    const char* text;
    bool usable;
    bool save;
    const char* resolution;
    const char* rate;
    std::uint32_t bitrate_kbps;
    bool warp;
  };
  const case_t cases[] = {
      {"empty object runs both migrations", "{}", true, true, "auto", "auto", 0, false},
      {"settled record is left", R"({"guest_defaults_migrated":true,"view_auto_migrated":true})",
       true, false, "auto", "auto", 0, false},
      {"warp on as a word reads off",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"player":{"warp":"on"}})", true,
       false, "auto", "auto", 0, false},
      {"warp true reads on",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"player":{"warp":true}})", true,
       false, "auto", "auto", 0, true},
      {"warp null reads off", R"({"player":{"warp":null}})", true, true, "auto", "auto", 0, false},
      {"fixed width by height at 75 fps",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"player":{"quality":"fixed","resolution":"1920x1080","fps":75,"bitrate_kbps":9000}})",
       true, true, "1080", "60", 9000, false},
      {"fixed 1260 ties to the smaller",
       R"({"player":{"quality":"fixed","resolution":"1260","fps":0}})", true, true, "1080", "auto",
       0, false},
      {"fixed native becomes auto",
       R"({"player":{"quality":"fixed","resolution":"native","fps":144}})", true, true, "auto",
       "144", 0, false},
      {"automatic quality resets the bitrate",
       R"({"player":{"quality":"auto","resolution":"1440","rate":"120","bitrate_kbps":7000}})",
       true, true, "auto", "auto", 0, false},
      {"data saver wins over quality",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"player":{"quality":"fixed","resolution":"2160","fps":120,"data_saver":true}})",
       true, true, "1080", "30", 4000, false},
      {"quality null counts as absent",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"player":{"quality":null,"fps":null}})",
       true, false, "auto", "auto", 0, false},
      {"unknown member is skipped",
       R"({"guest_defaults_migrated":true,"view_auto_migrated":true,"extra":[1],"player":{"extra":2}})",
       true, false, "auto", "auto", 0, false},
      {"mode outside its words", R"({"indicator":{"mode":"sometimes"}})", false, true, "auto",
       "auto", 0, false},
      {"place without along", R"({"indicator":{"place":{"edge":"top"}}})", false, true, "auto",
       "auto", 0, false},
      {"edge outside its words", R"({"indicator":{"place":{"edge":"middle","along":3}}})", false,
       true, "auto", "auto", 0, false},
      {"not JSON", "prefs", false, true, "auto", "auto", 0, false},
      {"sounds as a word", R"({"sounds":"yes"})", false, true, "auto", "auto", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir_t dir;
    const auto path = dir.path() / "prefs.json";
    ASSERT_FALSE(core::replace_file(path, c.text));
    auto loaded = shell::load_prefs(path);
    EXPECT_TRUE(loaded.present);
    EXPECT_EQ(!loaded.unusable.has_value(), c.usable);
    EXPECT_EQ(shell::migrate_stored_prefs(loaded.prefs) || loaded.unusable.has_value(), c.save);
    const auto& player = loaded.prefs.player;
    EXPECT_EQ(player.resolution, c.resolution);
    EXPECT_EQ(player.rate, c.rate);
    EXPECT_EQ(player.bitrate_kbps, c.bitrate_kbps);
    EXPECT_EQ(player.warp, c.warp);
    EXPECT_TRUE(loaded.prefs.guest_defaults_migrated);
    EXPECT_TRUE(loaded.prefs.view_auto_migrated);
    EXPECT_FALSE(player.quality || player.fps || player.data_saver || player.goal_chosen);
  }
  test::temp_dir_t dir;
  const auto missing = shell::load_prefs(dir.path() / "prefs.json");
  EXPECT_FALSE(missing.present);
  EXPECT_FALSE(missing.unusable);
}

TEST(PrefsFile, PictureAndPlayerChecksAnswerTheFirstComplaint) {
  struct case_t {
    Picture picture;
    const char* complaint; // nullptr: valid
  };
  const case_t cases[] = {
      {Picture{}, nullptr},
      {Picture{"+1080", "1", "quality", 500, "h264", "420", "off"}, nullptr},
      {Picture{"native", "65534", "performance", 500000, "av1", "444", "auto"}, nullptr},
      {Picture{"9999", "0", "fast", 1, "vp9", "422", "on"},
       "Goal must be performance, balanced or quality."},
      {Picture{"1000", "0", "balanced", 1, "vp9", "422", "on"},
       "Resolution must be Auto, 720p, 1080p, 1440p, 4K or Source."},
      {Picture{"4294968016", "60", "balanced", 0, "auto", "auto", "auto"},
       "Resolution must be Auto, 720p, 1080p, 1440p, 4K or Source."},
      {Picture{"720", "060", "balanced", 0, "auto", "auto", "auto"},
       "Frame rate must be Auto, Source or a whole number from 1 to 65534."},
      {Picture{"720", "65535", "balanced", 0, "auto", "auto", "auto"},
       "Frame rate must be Auto, Source or a whole number from 1 to 65534."},
      {Picture{"720", "+60", "balanced", 0, "auto", "auto", "auto"},
       "Frame rate must be Auto, Source or a whole number from 1 to 65534."},
      {Picture{"720", "60", "balanced", 499, "auto", "auto", "auto"},
       "Bandwidth must be Auto or 0.5–500 Mbps."},
      {Picture{"720", "60", "balanced", 500001, "auto", "auto", "auto"},
       "Bandwidth must be Auto or 0.5–500 Mbps."},
      {Picture{"720", "60", "balanced", 0, "H264", "auto", "auto"}, "Unknown video codec."},
      {Picture{"720", "60", "balanced", 0, "auto", "422", "auto"},
       "Colour must be Auto, 4:2:0 or 4:4:4."},
      {Picture{"720", "60", "balanced", 0, "auto", "auto", "on"}, "HDR must be Auto or Off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture.resolution + " " + c.picture.rate);
    const auto complaint = c.picture.validate();
    EXPECT_EQ(complaint.value_or("(valid)"), c.complaint ? c.complaint : "(valid)");
  }

  shell::PlayerPrefs player;
  EXPECT_FALSE(player.check());
  player.choice = "other";
  player.view = "stretch";
  player.pictures["b"] = Picture{"auto", "auto", "balanced", 0, "auto", "auto", "on"};
  player.pictures["a"] = Picture{"auto", "auto", "balanced", 0, "x", "auto", "auto"};
  EXPECT_EQ(player.check(), "Unknown video codec."); // pictures in key order
  player.pictures.clear();
  EXPECT_EQ(player.check(), "View must be auto, fit or fill.");
  player.view = "fill";
  EXPECT_EQ(player.check(), "Player must be auto, kestrove or classic.");
  player.goal = "fast"; // the default picture comes first
  EXPECT_EQ(player.check(), "Goal must be performance, balanced or quality.");
}

TEST(ShellPrefs, SavesSetPictureAndHostView) {
  test::temp_dir_t dir;
  const auto path = dir.path() / "nested" / "prefs.json";
  shell::Shell shell{StoredPrefs{}, path};

  // Pictures saved from many threads at once: none lost, the file holds the newest record.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&shell, i] {
      for (int j = 0; j < 5; ++j) {
        const auto key = "pc-" + std::to_string(i) + "-" + std::to_string(j);
        EXPECT_EQ(shell.set_picture(key, Picture{"720"}), "");
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(shell.player_prefs().pictures.size(), 40U);
  auto file = core::read_file(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, shell::prefs_text(shell.prefs()));

  // A key already present is replaced; the map stays sorted in the file.
  EXPECT_EQ(shell.set_picture("pc-0-0", Picture{"2160"}), "");
  EXPECT_EQ(shell.player_prefs().pictures.at("pc-0-0").resolution, "2160");
  file = core::read_file(path);
  ASSERT_TRUE(file);
  EXPECT_LT(file->find("\"pc-0-0\""), file->find("\"pc-7-4\""));

  // The stored view again: nothing saved even though a stored picture would not pass.
  auto bad = shell.prefs();
  bad.player.pictures["pc-bad"] = Picture{"auto", "auto", "balanced", 1, "auto", "auto", "auto"};
  EXPECT_EQ(shell.save_prefs(bad), "");
  std::filesystem::remove(path);
  EXPECT_EQ(shell.set_host_prefs("auto"), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  // A new view with that picture stored: refused, nothing saved.
  EXPECT_EQ(shell.set_host_prefs("fill"), "Bandwidth must be Auto or 0.5–500 Mbps.");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(shell.player_prefs().view, "auto");
  bad.player.pictures.erase("pc-bad");
  EXPECT_EQ(shell.save_prefs(bad), "");
  EXPECT_EQ(shell.set_host_prefs("fill"), "");
  EXPECT_EQ(shell.player_prefs().view, "fill");
  file = core::read_file(path);
  ASSERT_TRUE(file);
  EXPECT_NE(file->find(R"("view": "fill")"), std::string::npos);
  EXPECT_EQ(shell.set_host_prefs("wide"), "View must be auto, fit or fill.");

  // A save that cannot write answers the system's text; the record holds the new value.
  shell::Shell blocked{StoredPrefs{}, path / "below-a-file"};
  auto changed = StoredPrefs{};
  changed.theme = "dark";
  EXPECT_NE(blocked.save_prefs(changed), "");
  EXPECT_EQ(blocked.prefs().theme, "dark");
}

} // namespace
