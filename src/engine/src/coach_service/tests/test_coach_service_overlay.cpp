// The coach service and the host overlay: making and putting it away, what the host screen
// can show, the marks handed to it, the host's own drawing and the hot key, and a stop that
// never waits on a main queue nobody serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "coach/coach.h"
#include "coach/coach_wire.h"
#include "coach_service/coach_service.h"
#include "coach_service/tests/coach_service_fixture.h"
#include "coach_service/tests/coach_service_overlay_fixture.h"
#include "testing/log_capture.h"

namespace {

using coach_test::fake_session_t;
using coach_test::overlay_record_t;
using calls_t = std::vector<std::string>;
using namespace std::chrono_literals;

class CoachServiceOverlay : public ::testing::Test {
protected:
  void SetUp() override { coach_test::reset_service(); }
  void TearDown() override { coach_test::reset_service(); }
};

template <class F> bool eventually(F&& f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

std::uint8_t roster_flags(const fake_session_t& session) {
  const auto roster = session.roster();
  return roster ? roster->flags : 0;
}

platf::coach_draw_event_t stroke_batch(std::uint16_t stroke, bool begin, bool end,
                                       std::vector<platf::coach_point_t> points) {
  platf::coach_draw_event_t event;
  event.kind = 0;
  event.stroke = stroke;
  event.begin = begin;
  event.end = end;
  event.points = std::move(points);
  return event;
}

// Made on the thread's first pass, watched for the hot key, and at stop emptied on screen
// before it goes, on the thread that stopped the coach.
TEST_F(CoachServiceOverlay, IsMadeOnTheFirstPassAndPutAwayAtStop) {
  test::log_capture_t logs;
  auto overlay = coach_test::start_with_fake_overlay();
  EXPECT_TRUE(logs.contains("Coach: hub started (mode draw, host overlay none on this platform)"));
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host screen shows marks"); }));
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host overlay ready"), 1);
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host screen shows marks"), 1);
  EXPECT_TRUE(coach::status().host_screen_supported);
  EXPECT_EQ(overlay->calls_now(), (calls_t{"hotkey"}));

  coach::stop();
  EXPECT_EQ(overlay->calls_now(),
            (calls_t{"hotkey", "hotkey off", "draw off", "show empty", "destroyed"}));
  EXPECT_EQ(overlay->destroyed_on, std::this_thread::get_id());
  const auto status = coach::status();
  EXPECT_FALSE(status.host_screen_supported);
  EXPECT_FALSE(status.drawing);
  EXPECT_FALSE(coach::set_host_draw(true));
}

// What the host screen can show follows the overlay's exclusion from capture, pass by pass,
// and the participants' rosters say so.
TEST_F(CoachServiceOverlay, HostScreenFollowsTheCaptureExclusion) {
  test::log_capture_t logs;
  fake_session_t viewer{"player:v", "Viewer"};
  ASSERT_TRUE(viewer.begin());
  EXPECT_EQ(roster_flags(viewer) & 4, 0);
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(eventually([&] { return (roster_flags(viewer) & 4) != 0; }));

  overlay->set_excluded(false);
  coach::clear_all(); // wakes the thread for a pass
  ASSERT_TRUE(eventually([&] { return !coach::status().host_screen_supported; }));
  EXPECT_TRUE(eventually([&] { return (roster_flags(viewer) & 4) == 0; }));
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host screen can't show marks"), 1);
  EXPECT_FALSE(coach::set_host_draw(true));

  overlay->set_excluded(true);
  coach::clear_all();
  ASSERT_TRUE(eventually([&] { return coach::status().host_screen_supported; }));
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host screen shows marks"), 2);
}

// With the host-screen setting off the overlay is still made and excluded, but the log never
// says the host screen shows marks; turned on, it does, and off again, it says it can't.
TEST_F(CoachServiceOverlay, TheHostScreenSettingOffSaysNoMarksShow) {
  test::log_capture_t logs;
  config::stream.coach_host_screen = false;
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host overlay ready"); }));
  // The pass that saw the overlay excluded has decided its log line under the same lock.
  ASSERT_TRUE(eventually([] { return coach::status().host_screen_supported; }));
  EXPECT_FALSE(logs.contains("Coach: host screen shows marks"));

  auto settings = coach::settings();
  settings.host_screen = true;
  coach::set_settings(settings);
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host screen shows marks"); }));
  settings.host_screen = false;
  coach::set_settings(settings);
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host screen can't show marks"); }));
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host screen shows marks"), 1);
}

// An overlay that is never excluded from capture logs nothing about the host screen: it
// could not show marks before either.
TEST_F(CoachServiceOverlay, NeverExcludedSaysNothingAboutTheScreen) {
  test::log_capture_t logs;
  auto overlay = coach_test::use_fake_overlay();
  overlay->set_excluded(false);
  coach::start();
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host overlay ready"); }));
  coach::clear_all();
  coach::clear_all();
  EXPECT_FALSE(coach::status().host_screen_supported);
  EXPECT_EQ(logs.count("Coach: host screen"), 0);
}

// When set_host_draw touches the overlay, and what it answers.
TEST_F(CoachServiceOverlay, HostDrawAsksTheOverlayOnlyWhenItCan) {
  struct case_t {
    const char* name;
    coach::settings_t settings;
    bool excluded;
    bool accepts;
    bool expected;
    calls_t asked; // of the overlay, after the hot key watch
  };
  const case_t cases[] = {
      {"draws", {coach::mode_e::draw, true, 4000}, true, true, true, {"draw on"}},
      {"point mode draws too", {coach::mode_e::point, true, 4000}, true, true, true, {"draw on"}},
      {"mode off", {coach::mode_e::off, true, 4000}, true, true, false, {}},
      {"host screen off", {coach::mode_e::draw, false, 4000}, true, true, false, {}},
      {"not excluded", {coach::mode_e::draw, true, 4000}, false, true, false, {}},
      {"overlay refuses", {coach::mode_e::draw, true, 4000}, true, false, false, {"draw on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coach_test::reset_service();
    auto overlay = coach_test::start_with_fake_overlay();
    coach::set_settings(c.settings);
    {
      std::lock_guard lg{overlay->mutex};
      overlay->excluded = c.excluded;
      overlay->accepts_draw = c.accepts;
    }
    coach::clear_all();
    ASSERT_TRUE(eventually([&] { return coach::status().host_screen_supported == c.excluded; }));
    auto before = overlay->calls_now();
    EXPECT_EQ(coach::set_host_draw(true), c.expected);
    auto calls = overlay->calls_now();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(calls, c.asked);
    EXPECT_EQ(coach::status().drawing, c.expected);
    EXPECT_EQ(coach::status().marking, c.expected);
    coach::stop();
  }
}

// Once drawing, a second switch-on and, once off, a second switch-off leave the overlay alone.
TEST_F(CoachServiceOverlay, HostDrawTwiceTouchesTheOverlayOnce) {
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(coach::status().host_screen_supported);
  EXPECT_FALSE(coach::set_host_draw(false));
  EXPECT_TRUE(coach::set_host_draw(true));
  EXPECT_TRUE(coach::set_host_draw(true));
  EXPECT_FALSE(coach::set_host_draw(false));
  EXPECT_FALSE(coach::set_host_draw(false));
  EXPECT_EQ(overlay->calls_now(), (calls_t{"hotkey", "draw on", "draw off"}));
  std::lock_guard lg{overlay->mutex};
  EXPECT_FALSE(overlay->draw_mode);
  EXPECT_FALSE(overlay->on_event); // switched off with an empty callback
}

// Settings that take the host screen away also take the host out of draw mode.
TEST_F(CoachServiceOverlay, SettingsThatForbidDrawingEndIt) {
  for (const coach::settings_t settings :
       {coach::settings_t{coach::mode_e::off, true, 4000},
        coach::settings_t{coach::mode_e::draw, false, 4000}}) {
    coach_test::reset_service();
    auto overlay = coach_test::start_with_fake_overlay();
    ASSERT_TRUE(coach::set_host_draw(true));
    coach::set_settings(settings);
    EXPECT_FALSE(coach::status().drawing);
    std::lock_guard lg{overlay->mutex};
    EXPECT_FALSE(overlay->draw_mode);
    EXPECT_EQ(overlay->calls.back(), "draw off");
  }
}

// The hot key toggles the host's drawing through the service.
TEST_F(CoachServiceOverlay, TheHotKeyToggles) {
  auto overlay = coach_test::start_with_fake_overlay();
  overlay->press_hotkey();
  EXPECT_TRUE(coach::status().drawing);
  overlay->press_hotkey();
  EXPECT_FALSE(coach::status().drawing);
  overlay->press_hotkey();
  EXPECT_TRUE(coach::status().drawing);
}

// The host's strokes reach a participant as relays from owner 0 in its frame; the overlay
// leaving draw mode on its own ends the host's marking.
TEST_F(CoachServiceOverlay, DrawEventsBecomeTheHostsStrokes) {
  fake_session_t viewer{"player:v", "Viewer"};
  viewer.show(1920, 1080);
  ASSERT_TRUE(viewer.begin());
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(coach::set_host_draw(true));
  viewer.forget();

  std::vector<platf::coach_point_t> drag;
  for (int i = 0; i < 32; ++i) {
    drag.push_back({480.0 + i, 540.0});
  }
  overlay->report(stroke_batch(1, true, false, {{480.0, 540.0}}));
  overlay->report(stroke_batch(1, false, false, drag));
  overlay->report(stroke_batch(1, false, true, {{960.0, 540.0}}));
  overlay->report({.kind = 7, .stroke = 0, .begin = false, .end = false, .points = {}});

  std::vector<coach::point_t> points;
  bool ended = false;
  for (const auto& message : viewer.sent(coach::message_type::ink_relay)) {
    const auto relay = coach::parse_ink_relay(message.bytes);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->owner, coach::host_id);
    EXPECT_EQ(relay->stroke, 1);
    points.insert(points.end(), relay->points.begin(), relay->points.end());
    ended = ended || (relay->flags & 2) != 0;
  }
  // The viewer's frame is the whole 1920 × 1080 desktop, so a point is its desktop share of
  // 65535.
  std::vector<double> desktop_x{480.0};
  for (const auto& p : drag) {
    desktop_x.push_back(p.x);
  }
  desktop_x.push_back(960.0);
  ASSERT_EQ(points.size(), desktop_x.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(points[i].x, desktop_x[i] / 1920.0 * 65535.0, 2.0) << i;
    EXPECT_NEAR(points[i].y, 32767.5, 2.0) << i;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(coach::status().marking);

  overlay->report({.kind = 1, .stroke = 0, .begin = false, .end = false, .points = {}});
  const auto status = coach::status();
  EXPECT_FALSE(status.drawing);
  EXPECT_FALSE(status.marking);
  // The switch-off came from the overlay, so the service does not ask it again.
  const auto calls = overlay->calls_now();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw off"), 0);
  EXPECT_FALSE(coach::set_host_draw(false));
}

// The overlay is shown scenes while there are marks, then one empty scene, then nothing.
TEST_F(CoachServiceOverlay, ShowsTheEmptySceneOnceAfterTheLastMark) {
  auto overlay = coach_test::start_with_fake_overlay();
  ASSERT_TRUE(coach::set_host_draw(true));
  EXPECT_TRUE(overlay->shown_now().empty()); // nothing to show yet
  overlay->report(stroke_batch(4, true, true, {{100.0, 100.0}, {200.0, 150.0}}));
  ASSERT_TRUE(overlay->wait([](const overlay_record_t& r) {
    return !r.shown.empty() && r.shown.back().strokes.size() == 1;
  }));
  EXPECT_EQ(overlay->shown_now().back().strokes[0].points.size(), 2u);

  coach::clear_all();
  ASSERT_TRUE(overlay->wait([](const overlay_record_t& r) {
    return coach_test::empty_scene(r.shown.back());
  }));
  const auto count = overlay->shown_now().size();
  coach::clear_all();
  coach::clear_all();
  std::this_thread::sleep_for(30ms); // passes run on each wake
  EXPECT_EQ(overlay->shown_now().size(), count);
}

// The shutdown mend: at shutdown stop runs on the main thread, which no longer serves its
// queue, while the service thread may still be waiting for that queue to make the overlay.
TEST_F(CoachServiceOverlay, StopEndsTheWaitForAnUnservedMainQueue) {
  test::log_capture_t logs;
  auto waiting = coach_test::use_unserved_main_queue();
  coach::start();
  ASSERT_TRUE(waiting->wait([](const overlay_record_t& r) { return !r.calls.empty(); }));
  coach::stop();
  EXPECT_EQ(waiting->calls_now(), (calls_t{"waiting", "gave up"}));
  EXPECT_FALSE(coach::status().host_screen_supported);
  // A restart waits again and can be stopped again.
  coach::start();
  ASSERT_TRUE(waiting->wait([](const overlay_record_t& r) { return r.calls.size() == 3; }));
  coach::stop();
  EXPECT_EQ(waiting->calls_now(), (calls_t{"waiting", "gave up", "waiting", "gave up"}));
}

// The platform's own overlay, made from the service thread in a process whose main thread
// serves no main queue (this test program's): after 500 ms the coach runs without one.
TEST_F(CoachServiceOverlay, NoMainQueueMeansNoOverlay) {
  test::log_capture_t logs;
  coach::set_overlay_factory({});
  coach::start();
  ASSERT_TRUE(eventually([&] { return logs.contains("Coach: host overlay"); }));
  EXPECT_EQ(logs.count_exact(::info.severity,
                             "Coach: no main event loop; the host screen can't show marks"),
            1);
  EXPECT_EQ(logs.count_exact(::info.severity, "Coach: host overlay unavailable on this host"), 1);
  EXPECT_FALSE(coach::status().host_screen_supported);
  EXPECT_FALSE(coach::set_host_draw(true));
  coach::stop();
}

// The same wait cut short: a stop while the platform's overlay waits for the main queue ends
// the wait at once, so the wait's own line never comes.
TEST_F(CoachServiceOverlay, StopCutsThePlatformsWaitShort) {
  test::log_capture_t logs;
  coach::set_overlay_factory({});
  coach::start();
  std::this_thread::sleep_for(20ms); // the thread is inside the wait by now
  coach::stop();
  EXPECT_FALSE(logs.contains("Coach: no main event loop"));
  EXPECT_FALSE(logs.contains("Coach: host overlay ready"));
}

// set_host_draw keeps the overlay alive while it uses it: a stop meanwhile does not wait for
// it, and the overlay goes once the call is done, switched back off.
TEST_F(CoachServiceOverlay, StopDuringHostDrawLeavesTheOverlayToTheCall) {
  auto overlay = coach_test::start_with_fake_overlay();
  {
    std::lock_guard lg{overlay->mutex};
    overlay->hold_draw_mode = true;
  }
  auto drawing = std::async(std::launch::async, [] { return coach::set_host_draw(true); });
  ASSERT_TRUE(overlay->wait([](const overlay_record_t& r) { return r.in_draw_mode_call; }));
  coach::stop();
  EXPECT_FALSE(overlay->destroyed);
  {
    std::lock_guard lg{overlay->mutex};
    overlay->hold_draw_mode = false;
    overlay->changed.notify_all();
  }
  EXPECT_FALSE(drawing.get());
  EXPECT_FALSE(coach::status().drawing);
  EXPECT_FALSE(coach::status().marking);
  std::lock_guard lg{overlay->mutex};
  EXPECT_TRUE(overlay->destroyed);
  EXPECT_FALSE(overlay->draw_mode);
  EXPECT_EQ(overlay->calls.back(), "destroyed");
}

} // namespace
