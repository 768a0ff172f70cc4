// The supervisor's reading of the guest list: names, wanted access, rights, notices and the
// announced set, the tray summary and the join requests that waited too long.

#include "host/guests.h"
#include "host/rights.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(HostGuests, NamesAreCutAndBlankOnesReplaced) {
  const std::string forty_two_umlauts = [] {
    std::string text;
    for (int i = 0; i < 42; ++i) {
      text += "\xC3\xBC"; // ü
    }
    return text;
  }();
  const struct {
    json object;
    std::string plain, display;
  } cases[] = {
      {json::object(), "A guest", "A guest"},
      {{{"name", 7}}, "A guest", "A guest"},
      {{{"name", " \t\u3000"}}, "A guest", "A guest"},
      {{{"name", " Wren "}}, " Wren ", " Wren "},
      {{{"name", forty_two_umlauts}}, forty_two_umlauts.substr(0, 80),
       forty_two_umlauts.substr(0, 80)},
      {{{"name", "Wren"}, {"owner", true}, {"device", {{"name", "Study desk"}}}}, "Wren",
       "Study desk"},
      {{{"name", "Wren"}, {"owner", true}, {"device", {{"name", "  "}}}}, "Wren", "Wren"},
      {{{"name", "Wren"}, {"owner", "true"}, {"device", {{"name", "Study desk"}}}}, "Wren",
       "Wren"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::plain_name(c.object), c.plain) << c.object;
    EXPECT_EQ(host::guest_name(c.object), c.display) << c.object;
  }
}

TEST(HostGuests, WantedAccessAndRights) {
  const struct {
    json object;
    std::string access;
    json rights;
  } cases[] = {
      {json::object(), "watch",
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false}}},
      {{{"role", "controller"}}, "play with a controller",
       {{"gamepad", true}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", true}}},
      {{{"role", "keyboard_mouse"}}, "use your keyboard and mouse",
       {{"gamepad", true}, {"keyboard", true}, {"mouse", true}, {"keyboard_as_controller", false}}},
      // permissions win over the role
      {{{"role", "keyboard_mouse"}, {"permissions", {{"gamepad", true}, {"rewind", false}}}},
       "play with a controller",
       {{"gamepad", true}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"rewind", false}}},
      {{{"permissions", {{"mouse", true}, {"clip", true}, {"rewind", "yes"}}}},
       "use your keyboard and mouse",
       {{"gamepad", false}, {"keyboard", false}, {"mouse", true}, {"keyboard_as_controller", false},
        {"clip", true}}},
      // permissions that are not an object leave it to the role
      {{{"role", "controller"}, {"permissions", "all"}}, "play with a controller",
       {{"gamepad", true}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", true}}},
      {{{"permissions", {{"keyboard", 1}}}}, "watch",
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::wanted_access(c.object), c.access) << c.object;
    EXPECT_EQ(host::parse_rights(c.object), c.rights) << c.object;
  }
}

const json reply = json::parse(R"({
  "hosting": true,
  "guests": [
    {"id": "g1", "name": "Wren", "state": "pending", "since": 1000, "role": "controller"},
    {"id": "g2", "name": "Ash", "state": "admitted", "intent": "play",
     "request": {"since": 1500, "role": "keyboard_mouse"}},
    {"id": "g3", "name": "Moss", "state": "admitted", "intent": "watch", "role": "controller"},
    {"id": "g4", "state": "admitted", "role": "controller", "owner": true,
     "device": {"name": "Den laptop"}},
    {"name": "Nobody", "state": "pending", "since": 1},
    {"id": "g6", "state": "pending"},
    "not a guest"
  ]})");

TEST(HostGuests, NoticesOfAJoinAndAControlRequest) {
  const auto notices = host::build_notices(reply);
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0], (host::Notice{"join:g1", "g1", "Wren wants to join",
                                      "They want to play with a controller. Open Kestrove to let "
                                      "them in.",
                                      false}));
  EXPECT_EQ(notices[1], (host::Notice{"request:g2:1500", "g2", "Ash asks for control",
                                      "They want to use your keyboard and mouse. Open Kestrove to "
                                      "answer.",
                                      true}));
  EXPECT_EQ(notices[2].key, "join:");
  EXPECT_EQ(notices[2].title, "Nobody wants to join");
  EXPECT_EQ(notices[3].title, "A guest wants to join");

  // A `since` that is missing, not an integer or beyond the signed range counts as 0.
  for (const json& since : {json(), json("5"), json(1.5), json(18446744073709551615ull)}) {
    json one = {{"guests", {{{"id", "g"}, {"request", json::object()}}}}};
    if (!since.is_null()) {
      one["guests"][0]["request"]["since"] = since;
    }
    EXPECT_EQ(host::build_notices(one).at(0).key, "request:g:0") << since;
  }
  EXPECT_TRUE(host::build_notices(json()).empty());
  EXPECT_TRUE(host::build_notices(json::array()).empty());
}

TEST(HostGuests, EachNoticeAnnouncedOnceWhileTheWindowIsHidden) {
  host::SeenNotices seen;
  const host::Notice join{"join:g1", "g1", "t", "b", false};
  const host::Notice ask1{"request:g1:10", "g1", "t", "b", true};
  const host::Notice ask2{"request:g1:20", "g1", "t", "b", true};

  EXPECT_EQ(seen.take_new({join}, false), std::vector{join});
  EXPECT_TRUE(seen.take_new({join}, false).empty());
  // The same guest asking twice: two notifications.
  EXPECT_EQ(seen.take_new({join, ask1}, false), std::vector{ask1});
  EXPECT_EQ(seen.take_new({join, ask1, ask2}, false), std::vector{ask2});
  // Seen while the window was up: silent later too.
  host::Notice other{"join:g9", "g9", "t", "b", false};
  EXPECT_TRUE(seen.take_new({other}, true).empty());
  EXPECT_TRUE(seen.take_new({other}, false).empty());
  // Gone for a tick, then back: announced again.
  EXPECT_TRUE(seen.take_new({}, false).empty());
  EXPECT_EQ(seen.take_new({join, other}, false), (std::vector{join, other}));
}

TEST(HostGuests, TickSummaryOfTheGuestList) {
  const auto summary = host::summarise_guests(reply, 4);
  EXPECT_EQ(summary.connected, 3u);
  EXPECT_EQ(summary.connected_names, (std::vector<std::string>{"Ash", "Moss", "Den laptop"}));
  // Ash plays but has no rights (no role): the watcher is skipped, the owner's device controls.
  EXPECT_EQ(summary.in_control, "Den laptop");
  EXPECT_EQ(summary.waiting, 4u);

  const auto empty = host::summarise_guests(json(), 0);
  EXPECT_EQ(empty, host::TickSummary{});
}

TEST(HostGuests, JoinRequestsTimeOutAfterThirtySeconds) {
  EXPECT_TRUE(host::timed_out_requests(reply, 1029).empty());
  EXPECT_EQ(host::timed_out_requests(reply, 1030), std::vector<std::string>{"g1"});
  // No id, no `since`, or a `since` in the future: never.
  EXPECT_EQ(host::timed_out_requests(reply, 999999), std::vector<std::string>{"g1"});
  EXPECT_TRUE(host::timed_out_requests(reply, 100).empty());
  EXPECT_TRUE(host::timed_out_requests(json(), 5000).empty());
}

TEST(HostGuests, RecordingOfTheRewindAndOwnPolls) {
  const auto rewind = json::parse(R"({"recording": true, "oldest_ms": 9000,
                                      "requests": [{"name": "Wren"}, 3]})");
  const auto status = host::read_recording(rewind, {{"recording", true}, {"available_ms", 12000}});
  EXPECT_EQ(status, (host::RecordingStatus{true, true, {"Wren", "A guest"}, 12000, true}));

  const struct {
    json rewind, recording;
    host::RecordingStatus expected;
  } cases[] = {
      {json(), json(), {}},
      {{{"supported", false}, {"recording", true}}, json(), {}},
      {{{"supported", "no"}, {"recording", true}, {"oldest_ms", 0}}, json(), {true, false, {}, 0, false}},
      {{{"oldest_ms", -5}}, {{"available_ms", 700}}, {false, false, {}, 700, false}},
      {{{"oldest_ms", 800}}, {{"available_ms", 700}, {"recording", "yes"}}, {false, false, {}, 800, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::read_recording(c.rewind, c.recording), c.expected) << c.rewind;
  }
}

} // namespace
