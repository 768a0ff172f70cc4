// Guests of the shell state read from the engine's list, and the one-controller pieces.

#include "shell/guests.h"
#include "shell/one_controller.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(ShellGuests, EngineGuestsBecomeEntriesWithEveryKey) {
  const json status = json::parse(R"({"guests": [
    {"state": "admitted", "id": "a1", "name": "  Ana  ", "connection": {"kind": "relay", "type": "udp"},
     "permissions": {"gamepad": true, "point": true, "draw": true},
     "coach": {"sees": true, "colour": 3}, "health": {"loss_pct": "x", "sent_kbps": 900},
     "invite_id": "", "transport": "udp", "owner": "yes"},
    {"state": "gone", "id": "g"},
    {"state": "pending", "name": "   ", "connection": {"type": "tcp"}, "role": "controller",
     "request": {"role": "keyboard_mouse", "since": 7}, "stream": {"width": 1280, "shared": 1},
     "invite_id": "inv9", "activity": 4},
    "not an object",
    {"state": "admitted", "id": "c3", "connection": 5, "permissions": {"point": true},
     "coach": {"colour": "3"}, "transport": "pending"},
    {"id": "no state"}
  ], "now_playing": null})");
  const json guests = shell::parse_guests(status);
  ASSERT_EQ(guests.size(), 3U);

  const json& a = guests[0];
  EXPECT_EQ(a.size(), 22U);
  EXPECT_EQ(a["state"], "connected");
  EXPECT_EQ(a["name"], "  Ana  ");
  EXPECT_EQ(a["connection"], "relay");
  EXPECT_EQ(a["owner"], false);
  EXPECT_EQ(a["coach"],
            json::parse(R"({"point_draw":true,"sees":true,"asks_draw":false,"colour":3})"));
  EXPECT_EQ(
      a["health"],
      json::parse(R"({"loss_pct":null,"dropped_fps":null,"encode_ms":null,"sent_kbps":900})"));
  EXPECT_TRUE(a["invite_id"].is_null());
  EXPECT_TRUE(a["friend_id"].is_null());
  EXPECT_TRUE(a["request"].is_null());
  EXPECT_EQ(a["activity"], "idle");

  const json& b = guests[1];
  EXPECT_EQ(b["state"], "pending");
  EXPECT_EQ(b["name"], "Guest");
  EXPECT_TRUE(b["id"].is_null());
  EXPECT_EQ(b["connection"], "tcp");
  EXPECT_EQ(
      b["permissions"],
      json::parse(
          R"({"gamepad":true,"keyboard":false,"mouse":false,"keyboard_as_controller":true})"));
  EXPECT_TRUE(b["coach"].is_null());
  EXPECT_EQ(b["request"]["permissions"]["mouse"], true);
  EXPECT_EQ(b["request"]["since"], 7);
  EXPECT_EQ(b["stream"]["width"], 1280);
  EXPECT_TRUE(b["stream"]["height"].is_null());
  EXPECT_EQ(b["stream"]["shared"], false);
  EXPECT_EQ(b["invite_id"], "inv9");
  EXPECT_EQ(b["activity"], "idle");

  const json& c = guests[2];
  EXPECT_TRUE(c["connection"].is_null());
  EXPECT_EQ(c["coach"]["point_draw"], false); // only point, no draw
  EXPECT_TRUE(c["coach"]["colour"].is_null());

  EXPECT_EQ(shell::streaming_count(status), 1U); // c3's transport is still pending
  for (const char* text : {"null", "[]", R"({"guests": {}})", R"({"guests": 3})"}) {
    EXPECT_TRUE(shell::parse_guests(json::parse(text)).empty()) << text;
    EXPECT_EQ(shell::streaming_count(json::parse(text)), 0U) << text;
  }
}

TEST(OneController, InputRightsAndWhoElseHasInput) {
  const struct {
    const char* rights;
    bool input;
  } cases[] = {
      {R"({"gamepad": "yes"})", false},
      {R"({"keyboard_as_controller": true})", true},
      {R"({"mouse": true, "gamepad": false})", true},
      {R"({"rewind": true, "clip": true})", false},
      {R"([true])", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::any_input_right(json::parse(c.rights)), c.input) << c.rights;
  }
  EXPECT_FALSE(shell::any_input_right(shell::view_only_permissions()));
  EXPECT_EQ(shell::view_only_permissions().size(), 4U);

  const json guests = json::parse(R"([
    {"id": "k", "name": "Kim", "state": "connected", "permissions": {"gamepad": true}},
    {"id": "w", "name": "Wes", "state": "pending", "permissions": {"gamepad": true}},
    {"id": "v", "name": "Val", "state": "connected", "permissions": {"gamepad": false}},
    {"id": "m", "state": "connected", "permissions": {"mouse": true}},
    {"id": 5, "name": "Num", "state": "connected", "permissions": {"keyboard": true}},
    7
  ])");
  EXPECT_EQ(shell::others_with_input(guests, "k"), json::parse(R"([
    {"id": "m", "name": null, "permissions": {"mouse": true}},
    {"id": 5, "name": "Num", "permissions": {"keyboard": true}}])"));
  EXPECT_EQ(shell::others_with_input(guests, "5").size(), 3U); // a number is not the text "5"
}

TEST(OneController, BulkPlanLetsOnlyTheOldestInWithInput) {
  const json waiting = json::parse(R"([
    {"id": "old", "role": "controller"},
    {"name": "no id", "role": "controller"},
    {"id": "watch", "role": "viewer"},
    {"id": "new", "role": "keyboard_mouse"}
  ])");
  const auto rights_of = [](const json& guest) {
    const bool controller = guest.value("role", "") == "controller";
    const bool km = guest.value("role", "") == "keyboard_mouse";
    return json{{"gamepad", controller || km},
                {"keyboard", km},
                {"mouse", km},
                {"keyboard_as_controller", controller}};
  };
  struct case_t {
    const char* name;
    bool rule_on;
    bool someone_has_input;
    bool old_input;
    bool new_input;
  };
  const case_t cases[] = {
      {"rule on, nobody in control", true, false, true, false},
      {"rule on, a connected guest in control", true, true, false, false},
      {"rule off", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool mark = c.someone_has_input;
    const auto plan = shell::guest_ids(waiting, c.rule_on, mark, rights_of);
    ASSERT_EQ(plan.size(), 3U);
    EXPECT_EQ(plan[0].first, "old");
    EXPECT_EQ(shell::any_input_right(plan[0].second), c.old_input);
    EXPECT_EQ(plan[1].first, "watch");
    EXPECT_EQ(plan[1].second, rights_of(waiting[2]));
    EXPECT_EQ(plan[2].first, "new");
    EXPECT_EQ(shell::any_input_right(plan[2].second), c.new_input);
    EXPECT_EQ(mark, c.rule_on || c.someone_has_input);
  }
}

} // namespace
