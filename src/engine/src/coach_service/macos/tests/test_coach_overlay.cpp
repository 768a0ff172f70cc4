// The host overlay on a private X desktop, as the engine's main thread runs it: the test
// body is the main thread and serves the main queue itself.
#include "coach_service/macos/coach_overlay.h"
#include "coach_service/macos/coach_overlay_layers.h"
#include "testing/log_capture.h"
#include "video/macos/sc_video.h"
#include "x_session.h"

#include <AppKit/NSEvent.h>
#include <CoreGraphics/CGEventPost.h>
#include <QuartzCore/CALayer.h>
#include <QuartzDisplayServices/macsim_display_backend.h>
#include <dispatch/dispatch.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace testing_api = platf::coach_overlay_testing;

namespace {

constexpr std::uint64_t shift = NSEventModifierFlagShift;
constexpr std::uint64_t control = NSEventModifierFlagControl;
constexpr std::uint64_t option = NSEventModifierFlagOption;
constexpr std::uint64_t command = NSEventModifierFlagCommand;
constexpr std::uint64_t caps_lock = NSEventModifierFlagCapsLock;

// Draw events as the service would get them, on the main thread.
struct recorder_t {
  std::mutex mutex;
  std::vector<platf::coach_draw_event_t> events;

  std::function<void(const platf::coach_draw_event_t&)> callback() {
    return [this](const platf::coach_draw_event_t& e) {
      std::lock_guard lock{mutex};
      events.push_back(e);
    };
  }
  std::vector<platf::coach_draw_event_t> take() {
    std::lock_guard lock{mutex};
    return std::exchange(events, {});
  }
};

// Serves the main queue until pred holds or the time is up.
template <class Pred> bool run_until(Pred pred, std::chrono::milliseconds timeout = 3000ms) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    testing_api::run_main_loop(20ms);
  }
  return true;
}

// One participant's pointer at (100, 100), on the first screen.
void show_pointer(platf::coach_overlay_t& overlay) {
  platf::coach_scene_t scene;
  scene.pointers.push_back({{100, 100}, 1, "Wren", 1.0f, 1.0f});
  overlay.show(scene);
}

std::uint32_t root_pixel(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0xDEADBEEF;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  std::uint32_t out = 0xDEADBEEF;
  if (image != nullptr) {
    out = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return out;
}

bool window_exists(std::int64_t id) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(d, static_cast<Window>(id), &attributes) != 0;
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return found;
}

void post_key(CGKeyCode key, bool down) {
  static CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  CGEventRef event = CGEventCreateKeyboardEvent(source, key, down);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

class CoachOverlay : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    x.use_as_default();
    // The display services' own connection, closed while the server still runs.
    macsim::display::setBackend(macsim::display::makeXBackend(x.display()));
  }
  void TearDown() override { macsim::display::setBackend(nullptr); }

  // Splits the one output of the server into the monitors given as "NAME WxH+X+Y OUTPUT".
  void monitors(const std::vector<std::vector<std::string>>& list) {
    for (const auto& m : list) {
      const auto r = x.run({"xrandr", "--setmonitor", m[0], m[1], m[2]});
      ASSERT_EQ(r.status, 0) << m[0];
    }
  }

  std::unique_ptr<platf::coach_overlay_t> make_excluded() {
    auto overlay = platf::coach_overlay();
    EXPECT_TRUE(overlay);
    if (overlay) {
      EXPECT_TRUE(testing_api::run_until_excluded(*overlay, 5000ms));
      EXPECT_TRUE(overlay->capture_excluded());
    }
    return overlay;
  }

  void xdotool(const std::vector<std::string>& args) { ASSERT_EQ(x.xdotool(args).status, 0); }

  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
};

TEST_F(CoachOverlay, OnePanelPerScreenButTheVirtualDisplayHiddenAndClickThrough) {
  struct row_t {
    const char* what;
    std::vector<std::vector<std::string>> monitors;
    std::vector<std::array<double, 4>> panels; // desktop x, y, width, height
  };
  const std::vector<row_t> rows = {
      {"one screen", {}, {{0, 0, 1280, 720}}},
      {"two screens", {{"Left", "640/170x720/190+0+0", "screen"}, {"Right", "640/170x720/190+640+0", "none"}},
       {{0, 0, 640, 720}, {640, 0, 640, 720}}},
      {"a screen and the virtual display",
       {{"Left", "800/170x720/190+0+0", "screen"}, {"Tallowfen", "480/170x720/190+800+0", "none"}},
       {{0, 0, 800, 720}}},
      {"the virtual display alone", {{"Tallowfen", "1280/339x720/190+0+0", "screen"}}, {}},
  };
  for (const auto& row : rows) {
    // A fresh process would see a fresh server; here each row sets the monitors from scratch.
    x.run({"xrandr", "--delmonitor", "Left"});
    x.run({"xrandr", "--delmonitor", "Right"});
    x.run({"xrandr", "--delmonitor", "Tallowfen"});
    monitors(row.monitors);
    auto overlay = platf::coach_overlay();
    if (row.panels.empty()) {
      EXPECT_FALSE(overlay) << row.what;
      continue;
    }
    ASSERT_TRUE(overlay) << row.what;
    const auto panels = testing_api::panels(*overlay);
    ASSERT_EQ(panels.size(), row.panels.size()) << row.what;
    for (std::size_t i = 0; i < panels.size(); ++i) {
      EXPECT_EQ(panels[i].x, row.panels[i][0]) << row.what;
      EXPECT_EQ(panels[i].y, row.panels[i][1]) << row.what;
      EXPECT_EQ(panels[i].width, row.panels[i][2]) << row.what;
      EXPECT_EQ(panels[i].height, row.panels[i][3]) << row.what;
      EXPECT_FALSE(panels[i].visible) << row.what;
      EXPECT_TRUE(panels[i].ignores_mouse) << row.what;
      EXPECT_NE(panels[i].window_number, 0) << row.what;
    }
    EXPECT_TRUE(testing_api::run_until_excluded(*overlay, 5000ms)) << row.what;
    EXPECT_TRUE(overlay->capture_excluded()) << row.what;
  }
}

TEST_F(CoachOverlay, DrawModeIsRefusedUntilCaptureIsExcludedAndTakenWithTheTestOverride) {
  auto overlay = platf::coach_overlay();
  ASSERT_TRUE(overlay);
  recorder_t events;
  const bool accepted = overlay->set_draw_mode(true, events.callback());
  ASSERT_FALSE(testing_api::run_until_excluded(*overlay, 0ms)) << "the exclusion finished too early to tell";
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(overlay->draw_mode());
  EXPECT_FALSE(testing_api::panels(*overlay)[0].drawing);

  // Once excluded, capture counts as excluded only while the exclusion holds.
  ASSERT_TRUE(testing_api::run_until_excluded(*overlay, 5000ms));
  EXPECT_TRUE(overlay->capture_excluded());
  EXPECT_FALSE(platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, {0x7FFFFFF0u})); // no such window
  EXPECT_FALSE(overlay->capture_excluded());
  EXPECT_FALSE(overlay->set_draw_mode(true, events.callback()));
  show_pointer(*overlay);
  testing_api::run_main_loop(50ms);
  EXPECT_FALSE(testing_api::panels(*overlay)[0].visible);
  EXPECT_TRUE(platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, {}));
  EXPECT_TRUE(overlay->capture_excluded());

  testing_api::set_test_override(*overlay, true);
  EXPECT_TRUE(overlay->capture_excluded());
  xdotool({"mousemove", "200", "200"});
  EXPECT_TRUE(overlay->set_draw_mode(true, events.callback()));
  EXPECT_TRUE(overlay->draw_mode());
  testing_api::run_main_loop(50ms);
  const auto panel = testing_api::panels(*overlay)[0];
  EXPECT_TRUE(panel.drawing);
  EXPECT_TRUE(panel.visible);
  EXPECT_FALSE(panel.ignores_mouse);
  EXPECT_TRUE(panel.key);
  // Switched off by its owner: no event.
  EXPECT_TRUE(overlay->set_draw_mode(false, events.callback()));
  testing_api::run_main_loop(50ms);
  EXPECT_FALSE(testing_api::panels(*overlay)[0].drawing);
  EXPECT_TRUE(testing_api::panels(*overlay)[0].ignores_mouse);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(CoachOverlay, AFailedExclusionIsLoggedAndTheOverlayShowsNothing) {
  // Another owner's window that no listing has: every exclusion attempt fails while it stays.
  platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, {0x7FFFFFF0u});
  test::log_capture_t logs;
  auto overlay = platf::coach_overlay();
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(testing_api::run_until_excluded(*overlay, 5000ms));
  EXPECT_FALSE(overlay->capture_excluded());
  EXPECT_TRUE(logs.contains(
      "Coach: the overlay could not be left out of screen capture; the host screen shows no marks"));
  recorder_t events;
  EXPECT_FALSE(overlay->set_draw_mode(true, events.callback()));
  show_pointer(*overlay);
  testing_api::run_main_loop(50ms);
  EXPECT_FALSE(testing_api::panels(*overlay)[0].visible);
  platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, {});
}

TEST_F(CoachOverlay, StrokesReachTheCallbackInBatchesOfAtMost32Points) {
  monitors({{"Left", "640/170x720/190+0+0", "screen"}, {"Right", "640/170x720/190+640+0", "none"}});
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  recorder_t events;
  xdotool({"mousemove", "900", "300"});
  ASSERT_TRUE(overlay->set_draw_mode(true, events.callback()));
  testing_api::run_main_loop(50ms);
  const auto panels = testing_api::panels(*overlay);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_FALSE(panels[0].drawing); // only the screen under the pointer takes strokes
  EXPECT_TRUE(panels[1].drawing);
  // The pill says how to leave.
  bool pill = false;
  for (const auto& layer : testing_api::root_layer(*overlay, 1)->sublayers()) {
    pill = pill || layer->name() == "draw-pill";
  }
  EXPECT_TRUE(pill);

  xdotool({"click", "1"});
  ASSERT_TRUE(run_until([&] { return events.events.size() >= 2; }));
  auto click = events.take();
  ASSERT_EQ(click.size(), 2u);
  for (const auto& [i, begin, end] : {std::tuple{0, true, false}, std::tuple{1, false, true}}) {
    EXPECT_EQ(click[i].kind, 0u);
    EXPECT_EQ(click[i].begin, begin);
    EXPECT_EQ(click[i].end, end);
    ASSERT_EQ(click[i].points.size(), 1u);
    EXPECT_EQ(click[i].points[0], (platf::coach_point_t{900, 300}));
  }
  EXPECT_EQ(click[0].stroke, click[1].stroke);

  std::vector<std::string> drag{"mousedown", "1"};
  for (int i = 1; i <= 70; ++i) {
    drag.insert(drag.end(), {"mousemove", std::to_string(900 + i), std::to_string(300 + i % 3)});
  }
  drag.insert(drag.end(), {"mouseup", "1"});
  xdotool(drag);
  ASSERT_TRUE(run_until([&] {
    std::lock_guard lock{events.mutex};
    return !events.events.empty() && events.events.back().end;
  }));
  const auto batches = events.take();
  std::vector<std::size_t> sizes;
  for (const auto& b : batches) {
    sizes.push_back(b.points.size());
    EXPECT_EQ(b.stroke, static_cast<std::uint16_t>(click[0].stroke + 1));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 32, 32, 7}));
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_TRUE(batches[0].begin);
  EXPECT_TRUE(batches[3].end);
  EXPECT_EQ(batches[1].points[0], (platf::coach_point_t{901, 301}));
  EXPECT_EQ(batches[3].points.back(), (platf::coach_point_t{970, 301}));
}

TEST_F(CoachOverlay, EscapeAndIdleTimeEndDrawModeWithAnEvent) {
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  recorder_t events;
  xdotool({"mousemove", "300", "300"});
  ASSERT_TRUE(overlay->set_draw_mode(true, events.callback()));
  testing_api::run_main_loop(50ms);
  xdotool({"key", "Escape"});
  ASSERT_TRUE(run_until([&] { return !overlay->draw_mode(); }));
  auto ended = events.take();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].kind, 1u);
  EXPECT_TRUE(ended[0].points.empty());
  EXPECT_FALSE(testing_api::panels(*overlay)[0].drawing);

  testing_api::set_idle_timeout(*overlay, 150ms);
  ASSERT_TRUE(overlay->set_draw_mode(true, events.callback()));
  testing_api::run_main_loop(60ms);
  EXPECT_TRUE(overlay->draw_mode());
  ASSERT_TRUE(run_until([&] { return !overlay->draw_mode(); }, 2000ms));
  ended = events.take();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].kind, 1u);
}

TEST_F(CoachOverlay, TheHotKeyIsExactlyControlOptionShiftPNotRepeatedNotPostedByUs) {
  auto overlay = platf::coach_overlay();
  ASSERT_TRUE(overlay);
  std::atomic<int> calls{0};
  std::atomic<bool> on_main{true};
  overlay->watch_hotkey([&] {
    on_main = pthread_main_np() != 0;
    ++calls;
  });
  struct row_t {
    const char* what;
    std::uint16_t key;
    std::uint64_t flags;
    bool repeat;
    std::int64_t pid;
    bool counts;
  };
  const std::int64_t us = ::getpid();
  const row_t rows[] = {
      {"the chord", 35, shift | control | option, false, 0, true},
      {"with Caps Lock", 35, shift | control | option | caps_lock, false, 0, true},
      {"from another process", 35, shift | control | option, false, us + 1, true},
      {"with Command", 35, shift | control | option | command, false, 0, false},
      {"without Shift", 35, control | option, false, 0, false},
      {"another key", 34, shift | control | option, false, 0, false},
      {"a repeat", 35, shift | control | option, true, 0, false},
      {"posted by us", 35, shift | control | option, false, us, false},
  };
  for (const auto& row : rows) {
    calls = 0;
    EXPECT_EQ(testing_api::feed_key(*overlay, row.key, row.flags, row.repeat, row.pid), row.counts) << row.what;
    if (row.counts) {
      for (int i = 0; i < 100 && calls == 0; ++i) std::this_thread::sleep_for(5ms);
    } else {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(calls.load(), row.counts ? 1 : 0) << row.what;
  }
  EXPECT_FALSE(on_main.load()) << "the hot key callback runs on a background queue";

  // The X server's own key presses, through the monitors.
  testing_api::run_main_loop(50ms);
  EXPECT_TRUE(testing_api::hotkey_monitors_installed(*overlay));
  struct press_t {
    const char* what;
    std::vector<std::string> keys;
    int calls;
  };
  const press_t presses[] = {
      {"typed", {"key", "ctrl+alt+shift+p"}, 1},
      {"with Command", {"key", "super+ctrl+alt+shift+p"}, 0},
      {"with Caps Lock on", {"key", "Caps_Lock", "key", "ctrl+alt+shift+p", "key", "Caps_Lock"}, 1},
  };
  for (const auto& press : presses) {
    calls = 0;
    xdotool(press.keys);
    run_until([&] { return calls.load() > 0; }, press.calls > 0 ? 2000ms : 300ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), press.calls) << press.what;
  }
  // The same chord posted by the engine itself (a client's input) never counts.
  calls = 0;
  for (CGKeyCode key : {59, 58, 56}) post_key(key, true);
  post_key(35, true);
  post_key(35, false);
  for (CGKeyCode key : {56, 58, 59}) post_key(key, false);
  run_until([&] { return calls.load() > 0; }, 300ms);
  EXPECT_EQ(calls.load(), 0);

  const auto before = testing_api::hotkey_watch_updates(*overlay);
  overlay->watch_hotkey({});
  EXPECT_EQ(testing_api::hotkey_watch_updates(*overlay), before + 1);
  EXPECT_FALSE(testing_api::hotkey_monitors_installed(*overlay));
}

TEST_F(CoachOverlay, AScreenChangeRebuildsThePanelsHiddenAndExcludesThemAgain) {
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  show_pointer(*overlay);
  ASSERT_TRUE(run_until([&] { return testing_api::panels(*overlay)[0].visible; }));
  const auto old_window = testing_api::panels(*overlay)[0].window_number;

  // A new mode: the server reports the change.
  ASSERT_EQ(x.run({"xrandr", "--newmode", "800x600_60", "38.25", "800", "832", "912", "1024", "600", "603", "607",
                   "624", "-hsync", "+vsync"})
                .status,
            0);
  ASSERT_EQ(x.run({"xrandr", "--addmode", "screen", "800x600_60"}).status, 0);
  ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", "800x600_60"}).status, 0);
  ASSERT_TRUE(run_until([&] {
    const auto panels = testing_api::panels(*overlay);
    return panels.size() == 1 && panels[0].window_number != old_window;
  }));
  for (const auto& p : testing_api::panels(*overlay)) {
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    EXPECT_FALSE(p.visible);
    EXPECT_FALSE(p.drawing);
    EXPECT_NE(p.window_number, old_window);
  }
  EXPECT_FALSE(window_exists(old_window));
  // Until the new panels are left out too, capture does not count as excluded. The exclusion runs
  // on a worker of its own and may be done already: capture is read first, so a finished
  // exclusion seen after it leaves nothing to tell.
  const bool excluded_before_done = overlay->capture_excluded();
  if (!testing_api::run_until_excluded(*overlay, 0ms)) {
    EXPECT_FALSE(excluded_before_done);
  }
  EXPECT_TRUE(testing_api::run_until_excluded(*overlay, 5000ms));
  EXPECT_TRUE(overlay->capture_excluded());
}

TEST_F(CoachOverlay, DestructionLeavesNoPanel) {
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  show_pointer(*overlay);
  const auto panels = testing_api::panels(*overlay);
  ASSERT_TRUE(panels[0].visible);
  overlay.reset();
  EXPECT_FALSE(window_exists(panels[0].window_number));
}

TEST_F(CoachOverlay, ARootScreenshotShowsTheMarksInPaletteColoursAndTheWindowBeneath) {
  const auto beneath = x.create_window({.x = 80, .y = 250, .width = 500, .height = 150, .rgb = 0xC01010, .title = "beneath"});
  ASSERT_NE(beneath, 0u);
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  platf::coach_scene_t scene;
  platf::coach_scene_t::stroke_t stroke;
  stroke.points = {{100, 320}, {400, 320}};
  stroke.colour = 1;
  stroke.style = 2; // 9 points wide
  scene.strokes.push_back(stroke);
  scene.pointers.push_back({{700, 200}, 3, "Wren", 1.0f, 1.0f});
  scene.pings.push_back({{900, 500}, 2, 0.3f});
  overlay->show(scene);
  testing_api::run_main_loop(100ms);
  EXPECT_EQ(root_pixel(250, 320), platf::coach_colours[1]);
  EXPECT_EQ(root_pixel(702, 210), platf::coach_colours[3]); // inside the arrow
  EXPECT_EQ(root_pixel(250, 345), 0xC01010u);               // beside the stroke: the window shows
  // An empty scene takes the marks away again.
  overlay->show(platf::coach_scene_t{});
  testing_api::run_main_loop(100ms);
  EXPECT_EQ(root_pixel(250, 320), 0xC01010u);
  EXPECT_FALSE(testing_api::panels(*overlay)[0].visible);
}

// The service hands a scene over at every pass, a few times a second, faster than a busy main
// thread paints one: the scenes that came meanwhile make one show, of the newest, and the host
// screen never trails a growing stroke by a queue of old ones.
TEST_F(CoachOverlay, ScenesThatComeWhileTheMainThreadIsBusyMakeOneShowOfTheNewest) {
  const auto beneath = x.create_window({.x = 0, .y = 0, .width = 1280, .height = 720, .rgb = 0xC01010, .title = "beneath"});
  ASSERT_NE(beneath, 0u);
  auto overlay = make_excluded();
  ASSERT_TRUE(overlay);
  testing_api::run_main_loop(50ms);
  const auto before = testing_api::scenes_shown(*overlay);
  // A stroke growing to the right, one scene a point, while nobody serves the main queue.
  std::thread service{[&] {
    platf::coach_scene_t scene;
    platf::coach_scene_t::stroke_t stroke;
    stroke.colour = 1;
    stroke.style = 2;
    for (int i = 0; i <= 40; ++i) {
      stroke.points.push_back({100.0 + 20 * i, 320});
      scene.strokes = {stroke};
      overlay->show(scene);
    }
  }};
  service.join();
  testing_api::run_main_loop(100ms);
  EXPECT_EQ(testing_api::scenes_shown(*overlay) - before, 1u);
  EXPECT_EQ(root_pixel(150, 320), platf::coach_colours[1]);
  EXPECT_EQ(root_pixel(880, 320), platf::coach_colours[1]); // the stroke's end, 900
  // The next scene is shown too.
  std::thread{[&] { overlay->show(platf::coach_scene_t{}); }}.join();
  testing_api::run_main_loop(100ms);
  EXPECT_EQ(testing_api::scenes_shown(*overlay) - before, 2u);
  EXPECT_EQ(root_pixel(880, 320), 0xC01010u);
}

TEST_F(CoachOverlay, OffTheMainThreadItNeedsTheMainQueueServedWithin500Ms) {
  {
    test::log_capture_t logs;
    std::unique_ptr<platf::coach_overlay_t> made;
    std::thread maker{[&] { made = platf::coach_overlay(); }};
    maker.join(); // nobody serves the main queue meanwhile
    EXPECT_FALSE(made);
    EXPECT_TRUE(logs.contains("Coach: no main event loop; the host screen can't show marks"));
  }
  testing_api::run_main_loop(50ms); // the late handshake
  {
    std::atomic<bool> done{false};
    std::unique_ptr<platf::coach_overlay_t> made;
    std::thread maker{[&] {
      made = platf::coach_overlay();
      done = true;
    }};
    ASSERT_TRUE(run_until([&] { return done.load(); }));
    maker.join();
    ASSERT_TRUE(made);
    EXPECT_EQ(testing_api::panels(*made).size(), 1u);
  }
  {
    // A coach that stops while nobody serves the queue is not held up, and says nothing.
    test::log_capture_t logs;
    std::stop_source stop;
    std::unique_ptr<platf::coach_overlay_t> made;
    const auto start = std::chrono::steady_clock::now();
    std::thread maker{[&] { made = platf::coach_overlay(stop.get_token()); }};
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    maker.join();
    EXPECT_FALSE(made);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_FALSE(logs.contains("no main event loop"));
  }
}

} // namespace
