// The viewer page's own tools as their users use them, against the engine on an X desktop with a
// sound server, in the browser-room namespace (the test program runs under
// run_in_room_netns.sh), each through the page alone in headless Chromium: the owner, signed in
// to the suite's fake cloud, opens the page at the computer's cloud address, so that its owner
// routes go through the cloud's owner path (which adds the owner ticket) and the link server to
// the engine's owner proxy; there it lets a waiting guest in, gives it the drawing right, which
// the guest's page follows with its draw tools, and refuses another, whose page says so. A
// guest with the gamepad right presses A on the page's on-screen pad under Chromium's touch
// emulation, and the engine's virtual gamepad (a stand-in broker at the system's place) shows
// A pressed and let go. A watcher zooms its page's picture with the buttons and Ctrl and the
// wheel, the host takes the part shown (and crops the watcher's frames to it, or, with no
// encoder to spare, leaves the page to scale them), the preferences panel's goal and data saver
// reach the host's stream budget, and another guest's stroke and the host's cursor stay on their
// picture point while zoomed.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <child_process.h>
#include <cloud_service.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <fake_gamepad_broker.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <system_broker_place.h>
#include <viewer_page_host.h>
#include <x_picture.h>
#include <x_session.h>

#include "driver_result.h"
#include "viewer_page_rig.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

constexpr int desktop_width = 1280;
constexpr int desktop_height = 720;
// The host's address in the room's network, where a friend's browser reaches it.
constexpr const char* room_address = "10.231.0.1";
// The host's computer id at the link server and the cloud.
constexpr const char* computer = "h-1";

// The engine on an X desktop showing the detailed test picture, with a sound server, enrolled
// with the suite's link server under the fake cloud's key.
class viewer_page_tools_e2e : public test::viewer_page_rig_t {
protected:
  void SetUp() override {
    if (const auto missing = cannot_run(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    ASSERT_NO_FATAL_FAILURE(start_desktop(desktop_width, desktop_height));
    picture = desktop->create_window(
        {.x = 0, .y = 0, .width = desktop_width, .height = desktop_height, .rgb = 0x404040, .title = "picture"});
    ASSERT_NE(picture, 0u);
    ASSERT_TRUE(tf::testsupport::show_test_picture(desktop->display(), picture));
    ASSERT_NO_FATAL_FAILURE(start_sound());
    ASSERT_NO_FATAL_FAILURE(make_host(computer));
    start_engine();
  }

  std::string make_invite(bool approval) {
    const auto url = page->make_invite("Friends", approval, room_address);
    EXPECT_FALSE(url.empty());
    return url;
  }

  std::unique_ptr<test::child_process_t> start_driver(const json& steps, const std::string& name) {
    return viewer_page_rig_t::start_driver("chromium", steps, name);
  }

  // Waits for the driver's step and expects it done.
  json step_done(test::child_process_t& driver, int n) {
    auto step = test::viewer_page_host_t::wait_step(driver, n);
    EXPECT_TRUE(step.is_object()) << n << "\n" << why(driver);
    if (step.is_object()) {
      EXPECT_EQ(step.value("ok", true), true) << n << ": " << step.dump() << "\n" << why(driver);
    }
    return step;
  }

  // The driver ran every step and the page reported nothing wrong.
  void ends_clean(test::child_process_t& driver) {
    ASSERT_TRUE(driver.wait(60s).has_value()) << why(driver);
    const auto result = test::driver_result(driver.output());
    ASSERT_TRUE(result.is_object()) << why(driver);
    EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump();
  }

  void go(const std::string& file) { test::write_text(host->home() / file, "go"); }

  unsigned long picture = 0;
};

// A shown element of the selector whose words hold the text, as the page's document has it.
std::string shown_with(const std::string& selector, const std::string& text) {
  return "[...document.querySelectorAll(" + json(selector).dump() +
         ")].some((e) => e.getClientRects().length > 0 && e.innerText.includes(" + json(text).dump() +
         "))";
}

} // namespace

// The owner signs in to the cloud and opens its computer's page there, as the cloud's web app
// opens it; the page's owner panel reads and changes the host's guests through the cloud's
// owner path. A guest waits, the owner's page lets it in and it plays; the owner gives it the
// drawing right and the guest's page shows its draw tools; another guest waits and the owner's
// page refuses it, and that page says so.
TEST_F(viewer_page_tools_e2e, the_owners_page_lets_a_guest_in_gives_it_drawing_and_refuses_another) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  const auto owner_url = owner_page_at(cloud, computer, "jti-owner-panel");
  ASSERT_FALSE(owner_url.empty()) << cloud.output();
  const std::string rows = ".owner-guests li";
  const json owner_steps = json::array({
      {{"do", "join"}, {"url", owner_url}, {"name", "Olga"}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "click"}, {"selector", "details.people summary"}},
      {{"do", "until"}, {"js", shown_with(".owner-guests li.waiting", "Wren")}, {"timeout_ms", 60000}},
      {{"do", "click"}, {"selector", ".owner-guests li.waiting button.allow"}},
      {{"do", "until"}, {"js", shown_with(".owner-guests li.in", "Wren")}},
      {{"do", "go"}, {"file", "wren_plays"}},
      {{"do", "click"}, {"selector", ".owner-guests li.in input[name=point_draw]"}},
      {{"do", "until"}, {"js", "!!document.querySelector('.owner-guests li.in input[name=point_draw]:checked')"}},
      {{"do", "until"}, {"js", shown_with(".owner-guests li.waiting", "Ash")}, {"timeout_ms", 60000}},
      {{"do", "click"}, {"selector", ".owner-guests li.waiting button.deny"}},
      {{"do", "until"}, {"js", "!" + shown_with(rows, "Ash")}},
  });
  const std::string draw_shown =
      "(() => { const b = document.querySelector('button[data-coach=draw]'); "
      "return !!b && b.getClientRects().length > 0; })()";
  const json wren_steps = json::array({
      {{"do", "join"}, {"url", make_invite(true)}, {"name", "Wren"}},
      {{"do", "words"}, {"text", "Waiting for the host"}, {"timeout_ms", 30000}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      // No draw tools before the owner gives the right.
      {{"do", "until"}, {"js", "!" + draw_shown}},
      {{"do", "until"}, {"js", draw_shown}, {"timeout_ms", 60000}},
  });
  auto owner = start_driver(owner_steps, "olga");
  step_done(*owner, 1);
  auto wren = start_driver(wren_steps, "wren");
  step_done(*wren, 1);
  // The owner's page lists the waiting guest and lets it in; the guest plays.
  step_done(*owner, 4);
  step_done(*owner, 5);
  EXPECT_TRUE(page->guest_named("Wren", "admitted", 5s).is_object()) << host->output();
  step_done(*wren, 2);
  step_done(*wren, 3);
  go("wren_plays");
  step_done(*owner, 8);
  json given;
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    given = page->guest_named("Wren", "admitted", 5s);
    return given.is_object() && given["permissions"].value("point_draw", false);
  })) << given.dump();
  step_done(*wren, 4);

  const json ash_steps = json::array({
      {{"do", "join"}, {"url", make_invite(true)}, {"name", "Ash"}},
      {{"do", "words"}, {"text", "Waiting for the host"}, {"timeout_ms", 30000}},
      {{"do", "words"}, {"text", "The host didn't let you in."}, {"timeout_ms", 60000}},
  });
  auto ash = start_driver(ash_steps, "ash");
  step_done(*ash, 1);
  step_done(*owner, 11);
  step_done(*ash, 2);
  // The owner's calls reached the engine by the cloud's owner path, with the ticket it added.
  const auto world = cloud.world();
  int owner_calls = 0;
  for (const auto& c : world.value("calls", json::array())) {
    owner_calls += test::contains(c.value("path", ""), "/_owner/api/tallowfen/guests") ? 1 : 0;
  }
  EXPECT_GE(owner_calls, 3) << world.dump();
  EXPECT_FALSE(test::contains(host->output(), "Owner API: refused")) << host->output();
  ends_clean(*owner);
  ends_clean(*wren);
  ends_clean(*ash);
}

namespace {

// The engine as above with a stand-in gamepad broker where the engine looks for the system's.
class viewer_page_pad_e2e : public viewer_page_tools_e2e {
protected:
  void SetUp() override {
    if (const auto why = test::system_broker_unavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    place = std::make_unique<test::system_broker_place_t>();
    broker = std::make_unique<test::fake_gamepad_broker_t>(test::system_broker_socket);
    viewer_page_tools_e2e::SetUp();
  }
  void TearDown() override {
    viewer_page_tools_e2e::TearDown();
    broker.reset();
    place.reset();
  }

  std::unique_ptr<test::system_broker_place_t> place;
  std::unique_ptr<test::fake_gamepad_broker_t> broker;
};

} // namespace

// On a touch screen (Chromium's touch emulation) a guest with the gamepad right opens the
// page's on-screen pad and taps A: the engine's virtual gamepad, as the broker sees it, shows
// A pressed and then let go.
TEST_F(viewer_page_pad_e2e, the_on_screen_pad_presses_a_on_the_hosts_virtual_gamepad) {
  const json steps = json::array({
      {{"do", "touch_screen"}},
      {{"do", "join"}, {"url", make_invite(true)}, {"name", "Pia"}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "tap"}, {"selector", "button.touch-pad"}},
      {{"do", "until"}, {"js", "document.querySelector('button.touch-pad')?.getAttribute('aria-pressed') === 'true'"}},
      {{"do", "go"}, {"file", "pad_ready"}},
      {{"do", "tap"}, {"selector", ".touch-gamepad button[data-pad=a]"}},
  });
  auto pia = start_driver(steps, "pia");
  ASSERT_NE(page->admit("Pia", "controller"), 0) << host->output();
  for (int n : {2, 3, 4}) {
    step_done(*pia, n);
  }
  // The pad came with its arrival: a virtual gamepad at the broker, nothing pressed.
  EXPECT_TRUE(broker->wait_for([&] { return broker->created().size() == 1; })) << why(*pia);
  EXPECT_FALSE(test::has_report(broker->reports(), "01 0080 0080 0080 0080 0000 0000 00 01"))
      << test::last_report(broker->reports());
  go("pad_ready");
  step_done(*pia, 6);
  // Its Bluetooth report (sticks centred, triggers off, no hat) with A pressed, and its newest
  // one with A let go again.
  EXPECT_TRUE(broker->wait_for([&] {
    return test::has_report(broker->reports(), "01 0080 0080 0080 0080 0000 0000 00 01");
  })) << test::last_report(broker->reports());
  EXPECT_TRUE(broker->wait_for([&] {
    return test::newest_report_is(broker->reports(), 0x01, "01 0080 0080 0080 0080 0000 0000 00 00");
  })) << test::last_report(broker->reports());
  ends_clean(*pia);
}

namespace {

constexpr std::uint32_t mark_background = 0x606060;
constexpr int square_side = 24;

struct found_t {
  int count = 0;
  double x = 0;
  double y = 0;
  int left = 1 << 30;
  int right = -1;
};

// The pixels of the area that the test holds: the desktop's white square (whole rows of it),
// a guest's mark (any strong colour: the desktop is grey) and the host's cursor (black).
void find_marks(const tf::testsupport::rgb_image_t& image, const tf::testsupport::rect_t& area,
                found_t& square, found_t& mark, found_t& cursor) {
  const auto channel = [](std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); };
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, image.height); ++y) {
    found_t row;
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, image.width); ++x) {
      const auto rgb = image.at(x, y);
      const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
      const int high = std::max({r, g, b}), low = std::min({r, g, b});
      if (high - low > 60) {
        ++mark.count;
        mark.x += x;
        mark.y += y;
        mark.left = std::min(mark.left, x);
        mark.right = std::max(mark.right, x);
      } else if (low > 200) {
        ++row.count;
        row.x += x;
      } else if (high < 40) {
        ++cursor.count;
        cursor.x += x;
        cursor.y += y;
      }
    }
    // Words of the page are thin; the square's rows are long.
    if (row.count >= square_side) {
      square.count += row.count;
      square.x += row.x;
      square.y += static_cast<double>(y) * row.count;
    }
  }
  for (auto* f : {&square, &mark, &cursor}) {
    if (f->count > 0) {
      f->x /= f->count;
      f->y /= f->count;
    }
  }
}

// The page's own timing of the frames it showed, where it gives any: each frame shown after
// its capture (on one machine, well within a second), and its last packet in before it shows.
// The totals over their counts say so of all frames, the means of the last seconds (null
// when none was timed then) of the frames just shown, however long the page has played.
// The page knows the host's clock only to within half the round trip of its best clock answer
// so far (`clock_trip_ms`), and on loopback a frame's last packet comes within a millisecond or
// two of its capture: a frame can come out that much early, and more when it was timed with
// one of the first, slower answers of busy cores. A mean below zero by more than that slack is
// the timing's fault (an offset applied the wrong way is off by the whole difference of the two
// clocks).
constexpr double earlier_answers_slack_ms = 20.0;
void expect_plausible_timing(const json& stats, bool some_timed) {
  if (some_timed) {
    EXPECT_GT(stats.value("timed_frames", 0), 0) << stats.dump();
  }
  const std::pair<const char*, const char*> figures[] = {
      {"capture_to_present_ms", "timed_frames"},
      {"capture_to_receive_ms", "received_frames"},
  };
  const auto trip = stats.find("clock_trip_ms");
  const double half_trip =
      trip != stats.end() && trip->is_number() && trip->get<double>() > 0 ? trip->get<double>() / 2 : 0.0;
  const double slack = half_trip + earlier_answers_slack_ms;
  for (const auto& [mean, count] : figures) {
    const int frames = stats.value(count, 0);
    if (frames <= 0) {
      continue;
    }
    const double per_frame = stats.value(std::string{mean} + "_total", 0.0) / frames;
    EXPECT_GT(per_frame, -slack) << mean << " " << stats.dump();
    EXPECT_LT(per_frame, 1000.0) << mean << " " << stats.dump();
    ASSERT_TRUE(stats[mean].is_number() || stats[mean].is_null()) << mean << " " << stats.dump();
    if (stats[mean].is_number()) {
      EXPECT_GT(stats[mean].get<double>(), -slack) << mean << " " << stats.dump();
      EXPECT_LT(stats[mean].get<double>(), 1000.0) << mean << " " << stats.dump();
    }
  }
}

} // namespace

// The host crops the zoomed watcher's frames (an encode of its own), or cannot (one encoder
// session in all, which the other guest's shared encode holds) and the page scales them itself.
struct zoom_case_t {
  std::string name;
  bool host_crops = true;
};

void PrintTo(const zoom_case_t& c, std::ostream* out) {
  *out << c.name;
}

class viewer_page_zoom_e2e : public viewer_page_tools_e2e,
                             public ::testing::WithParamInterface<zoom_case_t> {};

// A watcher zooms its page's picture with the button and with Ctrl and the wheel; the host
// takes the part it shows (the viewer moves to an encode of its own, whose frames the host
// crops to that part), or, with no encoder to spare, the page scales the shared picture. The preferences panel's quality goal and data saver reach the host's
// stream budget for that guest. Another guest draws across the desktop's middle row, through
// its white square, and on the zoomed page the stroke shows through the square, where that
// row of the picture shows; the host's cursor, over the square on the host, shows over it on
// the page.
TEST_P(viewer_page_zoom_e2e, a_zoomed_page_tells_the_host_its_part_and_preferences_and_keeps_marks_on_the_picture) {
  const bool crops = GetParam().host_crops;
  // Without a rewind recording the host leaves its cursor out of the picture for the page to
  // draw.
  host->release_lease();
  host->stop();
  host->add_option("rewind_seconds=0");
  if (!crops) {
    host->add_option("webrtc_max_encoder_sessions=1");
  }
  start_engine();
  ASSERT_TRUE(host->process()->wait_for_output("Coach: host overlay ready", 30s)) << host->output();
  // Marks stay until cleared, and only the pages draw them.
  const auto coach = page->app("POST", "/api/tallowfen/coach",
                               {{"mode", "draw"}, {"host_screen", false}, {"ink_hold_ms", 0}});
  ASSERT_EQ(coach.status, 200) << coach.raw;
  ASSERT_NE(desktop->create_window({.x = 0, .y = 0, .width = desktop_width, .height = desktop_height,
                                    .rgb = mark_background, .title = "plain"}),
            0u);
  ASSERT_NE(desktop->create_window({.x = desktop_width / 2 - square_side / 2,
                                    .y = desktop_height / 2 - square_side / 2, .width = square_side,
                                    .height = square_side, .rgb = 0xFFFFFF, .title = "square"}),
            0u);
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    const auto now = tf::testsupport::grab_window(desktop->display());
    return !now.empty() && now.at(desktop_width / 2, desktop_height / 2) == 0xFFFFFF &&
           now.at(desktop_width / 4, desktop_height / 4) == mark_background;
  }));
  const auto url = make_invite(false);
  const std::string marked =
      "(() => { const c = document.querySelector('canvas.coach-marks'); if (!c || !c.width) return false;"
      " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
      " for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true; return false; })()";
  const json wren_steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Wren"}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "click"}, {"selector", "button[aria-label='Zoom in']"}},
      {{"do", "wheel_picture"}, {"at", {0.5, 0.3}}, {"dy", -200}, {"ctrl", true}},
      {{"do", "go"}, {"file", "zoomed"}},
      {{"do", "click"}, {"selector", "details.stream-prefs summary"}},
      {{"do", "click"}, {"selector", "details.stream-prefs select"}},
      {{"do", "type"}, {"text", "Sh\n"}},
      {{"do", "click"}, {"selector", "details.stream-prefs input[type=checkbox]"}},
      {{"do", "go"}, {"file", "drawn"}},
      {{"do", "until"}, {"js", marked}},
      // The page's own controls folded, so that they cover none of the picture.
      {{"do", "click"}, {"selector", "details.stream-prefs summary"}},
      {{"do", "shot"}, {"file", "zoomed.png"}},
      // The page's timing of what it showed, by then over several clock pongs.
      {{"do", "stats"}},
  });
  const json ivy_steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Ivy"}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "go"}, {"file", "granted"}},
      {{"do", "click"}, {"selector", "button[data-coach=draw]"}},
      {{"do", "drag_picture"}, {"from", {0.3, 0.5}}, {"to", {0.7, 0.5}}, {"steps", 40}},
  });
  auto wren = start_driver(wren_steps, "wren");
  auto ivy = start_driver(ivy_steps, "ivy");
  const auto first_frames = step_done(*wren, 1);
  expect_plausible_timing(first_frames["stats"], false);
  step_done(*ivy, 1);
  const auto ivy_guest = page->guest_named("Ivy", "admitted");
  ASSERT_TRUE(ivy_guest.is_object()) << host->output();
  const auto granted = page->app("POST", "/api/tallowfen/guests/" + ivy_guest["id"].get<std::string>(),
                                 {{"action", "set_permissions"}, {"permissions", {{"point_draw", true}}}});
  ASSERT_EQ(granted.status, 200) << granted.raw;
  go("granted");

  // Zoomed: the host takes the part shown, and moves the viewer to an encode of its own when it
  // has an encoder to spare.
  step_done(*wren, 2);
  step_done(*wren, 3);
  if (crops) {
    EXPECT_TRUE(host->process()->wait_for_output("]: now on encode own:", 30s)) << why(*wren);
  }
  go("zoomed");
  step_done(*wren, 8);
  // The goal and the data saver, as the host's stream budget plans Wren's stream.
  json session;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        const auto budget = page->app("GET", "/api/tallowfen/stream-budget").body;
        for (const auto& s : budget.is_object() ? budget.value("sessions", json::array()) : json::array()) {
          if (s.value("name", "") == "Wren") {
            session = s;
          }
        }
        return session.value("goal", "") == "quality" && session["plan"].value("fps", 0) > 0 &&
               session["plan"].value("fps", 0) <= 30;
      },
      30s, 200ms))
      << session.dump() << "\n" << why(*wren);

  step_done(*ivy, 4);
  go("drawn");
  step_done(*wren, 10);
  const auto shot = step_done(*wren, 12);
  ASSERT_TRUE(shot.is_object());
  // The frames are the part shown, or the whole picture.
  const auto frame_width = shot["place"]["size"][0].get<int>();
  if (crops) {
    EXPECT_LT(frame_width, desktop_width) << shot.dump();
  } else {
    EXPECT_EQ(frame_width, desktop_width) << shot.dump();
  }
  const auto image = test::read_png(shot.value("file", std::string{}));
  ASSERT_FALSE(image.empty()) << shot.dump();
  const auto& clear = shot["place"]["clear"];
  const tf::testsupport::rect_t area{static_cast<int>(std::ceil(clear[0].get<double>())),
                                     static_cast<int>(std::ceil(clear[1].get<double>())),
                                     static_cast<int>(std::floor(clear[2].get<double>())),
                                     static_cast<int>(std::floor(clear[3].get<double>()))};
  found_t square, mark, cursor;
  find_marks(image, area, square, mark, cursor);
  RecordProperty("square_y", std::to_string(square.y));
  RecordProperty("stroke_y", std::to_string(mark.y));
  ASSERT_GT(square.count, square_side * square_side) << "the square zoomed\n" << shot.dump() << "\n" << why(*wren);
  ASSERT_GT(mark.count, 100) << shot.dump();
  // The stroke through the square, along its row.
  EXPECT_NEAR(mark.y, square.y, 6) << "stroke at " << mark.y << ", square at " << square.y;
  EXPECT_LT(mark.left, square.x);
  EXPECT_GT(mark.right, square.x);
  // The host's cursor, which the page draws, over the square's middle, where it is on the host
  // (the black of its shape near the square; the page's own bars are dark too).
  cursor = {};
  found_t unused_square, unused_mark;
  find_marks(image, {static_cast<int>(square.x) - 40, static_cast<int>(square.y) - 40, 80, 80},
             unused_square, unused_mark, cursor);
  ASSERT_GT(cursor.count, 10) << shot.dump();
  EXPECT_NEAR(cursor.x, square.x, 8) << "cursor at " << cursor.x << "," << cursor.y;
  EXPECT_NEAR(cursor.y, square.y, 8) << "cursor at " << cursor.x << "," << cursor.y;
  expect_plausible_timing(step_done(*wren, 13)["stats"], true);
  ends_clean(*wren);
  ends_clean(*ivy);
}

INSTANTIATE_TEST_SUITE_P(hosts, viewer_page_zoom_e2e,
                         ::testing::Values(zoom_case_t{"cropping", true}, zoom_case_t{"scaled_in_the_page", false}),
                         [](const auto& info) { return info.param.name; });
