// The coach service around the hub: its life and options, the routing of the hub's messages
// to the members' send functions, and what a member's calls act on.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "coach/coach.h"
#include "coach/coach_wire.h"
#include "coach_service/coach_service.h"
#include "coach_service/tests/coach_service_fixture.h"
#include "config/config.h"
#include "testing/log_capture.h"

namespace {

using coach_test::fake_session_t;
using namespace std::chrono_literals;

int thread_count() {
  int count = 0;
  if (auto* dir = opendir("/proc/self/task")) {
    while (auto* entry = readdir(dir)) {
      count += entry->d_name[0] != '.';
    }
    closedir(dir);
  }
  return count;
}

class CoachService : public ::testing::Test {
protected:
  void SetUp() override { coach_test::reset_service(); }
  void TearDown() override { coach_test::reset_service(); }
};

TEST_F(CoachService, StartsOneThreadAndLogsItsStart) {
  test::log_capture_t logs;
  const int before = thread_count();
  coach::start();
  coach::start();
  EXPECT_EQ(thread_count(), before + 1);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             "Coach: hub started (mode draw, host overlay none on this platform)"),
            1);
  // The first pass of the thread finds no overlay.
  for (int i = 0; i < 200 && !logs.contains("Coach: host overlay"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host overlay unavailable on this host"), 1);
  coach::stop();
  EXPECT_EQ(thread_count(), before);
  coach::stop(); // a second stop does nothing
  EXPECT_FALSE(coach::status().host_screen_supported);
  EXPECT_FALSE(coach::set_host_draw(true));
}

TEST_F(CoachService, StartTakesTheCoachOptions) {
  struct case_t {
    const char* mode;
    int hold_ms;
    bool host_screen;
    coach::settings_t expected;
    const char* logged;
  };
  const case_t cases[] = {
      {"scribble", 3000, true, {coach::mode_e::draw, true, 4000}, "mode draw"},
      {"Draw", -1, true, {coach::mode_e::draw, true, 4000}, "mode draw"},
      {"point", 8000, false, {coach::mode_e::point, false, 8000}, "mode point"},
      {"off", 0, true, {coach::mode_e::off, true, 0}, "mode off"},
      {"draw", 2000, true, {coach::mode_e::draw, true, 2000}, "mode draw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    config::stream.coach_mode = c.mode;
    config::stream.coach_ink_hold_ms = c.hold_ms;
    config::stream.coach_host_screen = c.host_screen;
    test::log_capture_t logs;
    coach::start();
    EXPECT_EQ(coach::settings(), c.expected);
    EXPECT_TRUE(logs.contains(std::string{"Coach: hub started ("} + c.logged + ","));
    coach::stop();
    // Stopping leaves a fresh hub at its defaults.
    EXPECT_EQ(coach::settings(), coach::settings_t{});
  }
}

// Joining sends rosters to everyone, each naming its receiver as `you`; a member that has
// ended gets nothing more, and a participant's leave reaches the others.
TEST_F(CoachService, RoutesToEachMembersSendFunction) {
  fake_session_t a{"player:a", "Ada"};
  fake_session_t b{"player:b", "Bo"};
  ASSERT_TRUE(a.begin());
  EXPECT_TRUE(a.begin()); // already joined
  ASSERT_TRUE(b.begin());
  const auto ra = a.roster();
  const auto rb = b.roster();
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra->you, rb->you);
  EXPECT_EQ(ra->entries.size(), 3u); // the host and both
  for (const auto& message : a.sent(coach::message_type::roster)) {
    EXPECT_TRUE(message.reliable);
  }
  EXPECT_EQ(a.member.identity()->name, "Ada");

  a.forget();
  b.forget();
  b.member.end();
  EXPECT_FALSE(b.member.identity());
  EXPECT_TRUE(b.sent().empty());
  const auto after = a.roster();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->entries.size(), 2u);
  EXPECT_FALSE(coach::person("player:b"));

  // Messages after the end never reach the ended session.
  fake_session_t c{"player:c", "Cy"};
  ASSERT_TRUE(c.begin());
  EXPECT_TRUE(b.sent().empty());
  EXPECT_TRUE(a.roster());
}

// A second session with the same key takes the participant over; the first session's end
// leaves it in place, and its other calls reach nothing.
TEST_F(CoachService, AnEarlierSessionOfARejoinedKeyActsOnNothing) {
  fake_session_t first{"player:same", "Old"};
  fake_session_t second{"player:same", "New"};
  fake_session_t other{"player:other", "Watcher"};
  ASSERT_TRUE(other.begin());
  ASSERT_TRUE(first.begin());
  ASSERT_TRUE(second.begin());
  const auto id = coach::person("player:same")->id;
  EXPECT_EQ(second.roster()->you, id);

  first.forget();
  other.forget();
  auto renamed = first.identity;
  renamed.name = "Impostor";
  first.member.update(renamed);
  first.member.receive(coach::message_type::request, coach::encode_request(3));
  first.member.end();
  ASSERT_TRUE(coach::person("player:same"));
  EXPECT_EQ(coach::person("player:same")->id, id);
  EXPECT_FALSE(coach::person("player:same")->asks_draw);
  EXPECT_TRUE(other.sent().empty()); // no rename, no leave
  EXPECT_TRUE(first.sent().empty());

  second.forget();
  fake_session_t late{"player:late", "Late"};
  ASSERT_TRUE(late.begin());
  EXPECT_TRUE(second.roster()); // the second session still gets its messages
}

// After a restart the hub is new: a member from before it neither leaves nor speaks for
// whoever holds its old id now.
TEST_F(CoachService, CallsFromBeforeARestartActOnNothing) {
  fake_session_t before{"player:before", "Before", false};
  ASSERT_TRUE(before.begin());
  const auto old_id = coach::person("player:before")->id;
  coach::start();
  coach::stop();
  EXPECT_FALSE(coach::person("player:before"));
  before.forget();

  fake_session_t now{"player:now", "Now", false};
  ASSERT_TRUE(now.begin());
  ASSERT_EQ(coach::person("player:now")->id, old_id);
  now.forget();
  before.member.receive(coach::message_type::request, coach::encode_request(3));
  auto renamed = before.identity;
  renamed.name = "Impostor";
  before.member.update(renamed);
  before.member.set_hidden(true);
  EXPECT_FALSE(coach::person("player:now")->asks_draw);
  before.member.end();
  EXPECT_TRUE(coach::person("player:now"));
  EXPECT_TRUE(now.sent().empty());
  EXPECT_TRUE(before.sent().empty());
}

TEST_F(CoachService, DrawingRequestsTakeKindsOneToThree) {
  fake_session_t guest{"player:g", "Guest", false};
  ASSERT_TRUE(guest.begin());
  for (std::uint8_t kind : {0, 4}) {
    guest.member.receive(coach::message_type::request, coach::encode_request(kind));
    EXPECT_FALSE(coach::person("player:g")->asks_draw) << int{kind};
  }
  guest.member.receive(coach::message_type::request, coach::encode_request(3));
  EXPECT_TRUE(coach::person("player:g")->asks_draw);
  coach::clear_guest_request("nobody", "g");
  EXPECT_FALSE(coach::person("player:g")->asks_draw);
  EXPECT_EQ(coach::request_draw("player:missing"), 4);
  EXPECT_EQ(coach::request_draw("player:g"), 2); // too soon after the last
}

// With a player id the guest's player participant answers when present, else the browser's;
// without one only the browser key counts.
TEST_F(CoachService, GuestPersonPrefersAPresentPlayer) {
  fake_session_t browser{coach::browser_key("guest-7"), "Tab"};
  ASSERT_TRUE(browser.begin());
  const auto browser_id = coach::person(coach::browser_key("guest-7"))->id;
  EXPECT_EQ(coach::guest_person("guest-7", "")->id, browser_id);
  EXPECT_EQ(coach::guest_person("guest-7", "dev-9")->id, browser_id);
  fake_session_t player{coach::player_key("dev-9"), "Pad"};
  ASSERT_TRUE(player.begin());
  const auto player_id = coach::person(coach::player_key("dev-9"))->id;
  EXPECT_EQ(coach::guest_person("guest-7", "dev-9")->id, player_id);
  EXPECT_EQ(coach::guest_person("guest-7", "")->id, browser_id);
  EXPECT_FALSE(coach::guest_person("guest-8", ""));
}

// active() needs a running service, someone taking part and a mode other than off.
TEST_F(CoachService, ActiveWhileRunningWithParticipants) {
  fake_session_t a{"player:a"};
  ASSERT_TRUE(a.begin());
  EXPECT_FALSE(coach::active()); // stopped
  coach::start();
  EXPECT_TRUE(coach::active());
  coach::set_settings({coach::mode_e::off, true, 4000});
  EXPECT_FALSE(coach::active());
  EXPECT_FALSE(coach::status().drawing);
  coach::set_settings({coach::mode_e::draw, true, 4000});
  a.member.end();
  EXPECT_FALSE(coach::active());
}

// A member whose view event never carried a usable port gets no live marks; once the
// capture raises one, the next stroke reaches it.
TEST_F(CoachService, NoLiveMarksWithoutAUsablePort) {
  fake_session_t drawer{"player:d", "Drawer"};
  fake_session_t viewer{"player:v", "Viewer"};
  drawer.show(1920, 1080);
  ASSERT_TRUE(drawer.begin());
  ASSERT_TRUE(viewer.begin());
  const auto ink = [](std::uint16_t stroke) {
    coach::ink_t piece;
    piece.kind = 0;
    piece.flags = 0x3;
    piece.stroke = stroke;
    piece.generation = 1;
    piece.points = {{20000, 20000}, {30000, 30000}};
    return coach::encode(piece);
  };
  drawer.member.receive(coach::message_type::ink, ink(1));
  EXPECT_TRUE(viewer.sent(coach::message_type::ink_relay).empty());

  viewer.member.receive(0x1234, {}); // ignored types route nothing
  viewer.show(1280, 0);
  drawer.member.receive(coach::message_type::ink, ink(2));
  EXPECT_TRUE(viewer.sent(coach::message_type::ink_relay).empty());

  viewer.show(1280, 800);
  drawer.member.receive(coach::message_type::ink, ink(3));
  const auto relays = viewer.sent(coach::message_type::ink_relay);
  bool third = false;
  for (const auto& message : relays) {
    EXPECT_TRUE(message.reliable);
    const auto relay = coach::parse_ink_relay(message.bytes);
    ASSERT_TRUE(relay);
    third = third || relay->stroke == 3;
  }
  EXPECT_TRUE(third);
}

} // namespace
