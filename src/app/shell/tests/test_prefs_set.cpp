// The page's save of its settings: the argument, each text in order, what is kept, and the
// one-controller switch-on over recorded guest actions.

#include "shell/prefs_set.h"
#include "shell/shell.h"

#include "child_process.h"
#include "core/files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json page_prefs(json extra = json::object()) {
  json prefs = {
      {"theme", "dark"}, {"sounds", false}, {"autostart", true}, {"fullscreen_join", true}};
  prefs.update(extra);
  return prefs;
}

TEST(PrefsSet, EachRefusalInOrderAndNothingSaved) {
  const struct {
    json prefs;
    const char* text;
  } cases[] = {
      {json::object(), "invalid args `prefs` for command `prefs_set`: missing field `theme`"},
      {page_prefs({{"sounds", "yes"}}),
       "invalid args `prefs` for command `prefs_set`: invalid type for `sounds`, expected a "
       "boolean"},
      {page_prefs({{"indicator", {{"mode", "off"}}}}),
       "invalid args `prefs` for command `prefs_set`: missing field `show_viewers`"},
      {page_prefs({{"indicator", {{"mode", "never"}, {"show_viewers", true}}}}),
       "invalid args `prefs` for command `prefs_set`: unknown variant for `mode`, expected one "
       "of `always`, `watching`, `off`"},
      {page_prefs({{"theme", "Dark"}, {"player", {{"view", "wide"}}}}), "Unknown theme."},
      {page_prefs({{"player", {{"goal", "fast"}, {"view", "wide"}}}}),
       "Goal must be performance, balanced or quality."},
      {page_prefs({{"player", {{"pictures", {{"pc", {{"hdr", "on"}}}}}}}}),
       "HDR must be Auto or Off."},
      {page_prefs({{"player", {{"view", "wide"}}}}), "View must be auto, fit or fill."},
      {page_prefs({{"player", {{"choice", "other"}}}}),
       "Player must be auto, kestrove or classic."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs.dump());
    test::temp_dir_t dir;
    shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
    const auto result = shell::save_page_prefs(shell, c.prefs);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.text);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "prefs.json"));
  }
}

TEST(PrefsSet, SavesWhatWasGivenAndKeepsTheRest) {
  test::temp_dir_t dir;
  shell::StoredPrefs start;
  start.mac_host.enabled = true;
  start.one_controller = false;
  start.player.pictures["pc"] = shell::Picture{"720"};
  start.indicator.place = shell::Place{"DP-1", "bottom", 40};
  start.indicator.mode = "always";
  shell::Shell shell{start, dir.path() / "prefs.json"};

  // No player, no indicator: those stay, with the per-computer pictures.
  auto result = shell::save_page_prefs(shell, page_prefs({{"player", nullptr}}));
  ASSERT_TRUE(std::holds_alternative<shell::PrefsChange>(result));
  auto change = std::get<shell::PrefsChange>(result);
  EXPECT_TRUE(change.autostart);
  EXPECT_FALSE(change.show_playing_changed || change.show_viewers_changed ||
               change.one_controller_switched_on);
  auto saved = shell.prefs();
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_EQ(saved.player.pictures.size(), 1U);
  EXPECT_TRUE(saved.mac_host.enabled);
  EXPECT_TRUE(saved.guest_defaults_migrated && saved.view_auto_migrated);
  const auto file = core::read_file(dir.path() / "prefs.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, shell::prefs_text(saved));
  EXPECT_EQ(file->find("autostart"), std::string::npos);

  // A given player replaces the whole record (legacy keys converted); a null mode goes back
  // to the platform default and the place stays.
  result = shell::save_page_prefs(
      shell,
      page_prefs({{"player", {{"quality", "fixed"}, {"resolution", "1920x1080"}, {"fps", 75}}},
                  {"indicator", {{"mode", nullptr}, {"show_viewers", true}}},
                  {"show_playing", false},
                  {"one_controller", true}}));
  ASSERT_TRUE(std::holds_alternative<shell::PrefsChange>(result));
  change = std::get<shell::PrefsChange>(result);
  EXPECT_TRUE(change.show_viewers_changed);
  EXPECT_TRUE(change.show_playing_changed);
  EXPECT_TRUE(change.one_controller_switched_on);
  saved = shell.prefs();
  EXPECT_TRUE(saved.player.pictures.empty());
  EXPECT_EQ(saved.player.resolution, "1080");
  EXPECT_EQ(saved.player.rate, "60");
  EXPECT_FALSE(saved.indicator.mode);
  ASSERT_TRUE(saved.indicator.place);
  EXPECT_EQ(saved.indicator.place->monitor, "DP-1");

  // Unchanged values report nothing; a missing show_playing neither.
  result = shell::save_page_prefs(shell,
                                  page_prefs({{"show_playing", false}, {"one_controller", true}}));
  change = std::get<shell::PrefsChange>(result);
  EXPECT_FALSE(change.show_playing_changed || change.one_controller_switched_on);
}

TEST(PrefsSet, SwitchingOneControllerOnKeepsTheFirstAndMovesTheOthers) {
  test::temp_dir_t dir;
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  shell.set_engine_status(
      json{{"guests",
            {{{"state", "pending"}, {"id", d}, {"permissions", {{"gamepad", true}}}},
             {{"state", "admitted"},
              {"id", a},
              {"name", "Ana"},
              {"permissions", {{"keyboard_as_controller", true}}}},
             {{"state", "admitted"},
              {"id", b},
              {"name", "Bo"},
              {"permissions", {{"gamepad", true}}}},
             {{"state", "admitted"},
              {"id", c},
              {"name", "Cy"},
              {"permissions", {{"mouse", true}}}}}}},
      0);
  std::vector<std::pair<std::string, json>> sent;
  const auto action = [&](const std::string& id, const json& body) {
    sent.emplace_back(id, body);
    shell.guests_rev += 1;
    return id == c ? std::string{"The engine refused."} : std::string{};
  };
  const json answer = shell::apply_one_controller(shell, action);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].first, b);
  EXPECT_EQ(sent[0].second, json::parse(R"({"action":"set_permissions","permissions":
    {"gamepad":false,"keyboard":false,"mouse":false,"keyboard_as_controller":false}})"));
  EXPECT_EQ(answer["kept"], (json{{"id", a}, {"name", "Ana"}}));
  ASSERT_EQ(answer["demoted"].size(), 1U); // the refused guest is left out
  EXPECT_EQ(answer["demoted"][0]["id"], b);
  EXPECT_EQ(answer["demoted"][0]["permissions"]["gamepad"], true); // as it was
  EXPECT_EQ(answer["rev"], 2);

  // Only a waiting guest has input: nobody moves, no "kept".
  shell.set_engine_status(
      json{{"guests", {{{"state", "pending"}, {"id", d}, {"permissions", {{"gamepad", true}}}}}}},
      2);
  sent.clear();
  const json none = shell::apply_one_controller(shell, action);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(none, json::parse(R"({"demoted":[],"rev":2})"));
}

} // namespace
