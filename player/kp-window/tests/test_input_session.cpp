// The stream's input session on a real window of the window shell under a private X server:
// its loop runs on the test's thread and pumps the session at every idle step as the player's
// window does, while a script on a second thread hot-plugs SDL virtual joysticks and reads
// what reached the stream's input target.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>
#include <WindowShell/WindowShell.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "input_events.h"
#include "kp_window/input_session.h"
#include "kp_window/test_input.h"
#include "virtual_pad.h"
#include "x_session.h"

namespace {

namespace shell = macsim::shell;
namespace ev = gs_input::stream;
namespace in = kestrove_player::input;
namespace gr = kestrove_player::input::gamepad_request;
using namespace std::chrono_literals;

// What reached the host's side, in order.
struct Target final : in::InputTarget {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ev::InputEvent> sent;
  std::vector<std::uint32_t> marks;

  void send(ev::InputEvent event) override {
    {
      const std::lock_guard lock(mutex);
      sent.push_back(std::move(event));
    }
    cv.notify_all();
  }
  void mark(std::uint32_t number) override {
    {
      const std::lock_guard lock(mutex);
      marks.push_back(number);
    }
    cv.notify_all();
  }
  template <typename P> bool wait(P pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return pred(sent); });
  }
  template <typename T> std::vector<T> of() {
    const std::lock_guard lock(mutex);
    std::vector<T> out;
    for (const auto& e : sent)
      if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }
  void clear() {
    const std::lock_guard lock(mutex);
    sent.clear();
    marks.clear();
  }
};

using kp_window_tests::of_kind;

struct Task final : shell::UserPayload {
  std::function<void()> run;
};

// The window's loop with one input session, started and stopped by the script.
struct Loop final : shell::ApplicationHandler {
  std::unique_ptr<shell::Window> window;
  std::unique_ptr<in::InputSession> session;
  std::optional<shell::Proxy> proxy;
  std::string error;
  // The window asks for the full screen as it is made, as the player's does with --fullscreen.
  bool fullscreen = false;
  bool stopping = false;
  std::atomic<std::uint64_t> pumps{0};
  // Whether the window manager has given the window its focus, as the shell reported it.
  std::atomic<bool> shell_focused{false};
  std::optional<shell::Clock::time_point> last_next;

  void resumed(shell::ActiveLoop& loop) override {
    if (window) return;
    shell::WindowAttributes a;
    a.title = "Input Session Room";
    a.inner_size = std::pair{640u, 480u};
    a.borderless_fullscreen = fullscreen;
    auto made = loop.create_window(a);
    if (auto* e = std::get_if<std::string>(&made)) {
      error = *e;
      loop.exit();
      return;
    }
    window = std::move(std::get<std::unique_ptr<shell::Window>>(made));
  }
  void window_event(shell::ActiveLoop&, std::uint32_t, const shell::WindowEvent& event) override {
    if (const auto* f = std::get_if<shell::window_event::Focused>(&event)) shell_focused = f->focused;
    if (session) session->window_event(*window, event);
  }
  void user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) override {
    if (auto* t = dynamic_cast<Task*>(payload.get()); t && t->run) t->run();
    if (stopping) loop.exit();
  }
  void about_to_wait(shell::ActiveLoop& loop) override {
    if (!session) {
      loop.set_wait_until(std::nullopt);
      return;
    }
    auto pumped = session->pump(*window);
    ++pumps;
    last_next = pumped.next;
    loop.set_wait_until(pumped.next);
  }

  // Runs f on the loop's thread and waits for it.
  void on_loop(const std::function<void()>& f) {
    std::promise<void> done;
    auto task = std::make_unique<Task>();
    task->run = [&] {
      f();
      done.set_value();
    };
    proxy->send(std::move(task));
    done.get_future().wait();
  }
  void start(const in::StreamInput& input) {
    on_loop([&] {
      session = in::InputSession::start(*window, input, 1, [p = *proxy] { p.send(std::make_unique<Task>()); });
    });
  }
  void stop() {
    on_loop([&] {
      if (session) in::InputSession::stop(std::move(session), *window);
    });
  }
};

// Runs the loop on this thread until script returns.
void run_loop(Loop& l, const std::function<void()>& script) {
  auto created = shell::EventLoop::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<shell::EventLoop>>(created)) << std::get<std::string>(created);
  auto& loop = *std::get<std::unique_ptr<shell::EventLoop>>(created);
  l.proxy = loop.proxy();
  std::promise<bool> ready;
  auto started = ready.get_future();
  std::thread scripted([&] {
    if (started.wait_for(20s) == std::future_status::ready && started.get()) script();
    auto done = std::make_unique<Task>();
    done->run = [&] {
      if (l.session) in::InputSession::stop(std::move(l.session), *l.window);
      l.window.reset();
      l.stopping = true;
    };
    l.proxy->send(std::move(done));
  });
  auto first = std::make_unique<Task>();
  first->run = [&] { ready.set_value(l.window != nullptr); };
  l.proxy->send(std::move(first));
  const auto failed = loop.run(l);
  scripted.join();
  EXPECT_TRUE(l.error.empty()) << l.error;
  EXPECT_FALSE(failed) << *failed;
}

class InputSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::unsetenv("KESTROVE_PLAYER_TEST_INPUT");
    ::unsetenv("KESTROVE_PLAYER_TEST_COACH");
    ::unsetenv("KESTROVE_PLAYER_DEBUG");
    x_.emplace(tf::testsupport::x_session_t::options_t{.width = 1280, .height = 720});
    ASSERT_TRUE(x_->ok()) << x_->error();
    x_->use_as_default();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  }
  in::StreamInput input(bool numbering) {
    in::StreamInput i;
    i.target = target_;
    i.width = 1280;
    i.height = 720;
    i.numbering = numbering;
    return i;
  }
  std::optional<tf::testsupport::x_session_t> x_;
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
  const macsim::mtl::workers_ended_guard_t workers_ended_;
};

TEST(InputSessionParts, NumbersCountsAndTheDebugLine) {
  // Numbers run from 1 and wrap past 0xFFFFFFFF to 1, never 0.
  const std::pair<std::uint32_t, std::uint32_t> numbers[] = {
      {0, 1}, {1, 2}, {0xFFFFFFFE, 0xFFFFFFFF}, {0xFFFFFFFF, 1}};
  for (const auto& [n, next] : numbers) EXPECT_EQ(in::next_input_number(n), next) << n;

  EXPECT_EQ(in::debug_line({}, 0), "input: sent {}, last input number 0");
  EXPECT_EQ(in::debug_line({{"mouse_move", 12}, {"gamepad", 3}, {"key", 2}}, 17),
            "input: sent {\"gamepad\": 3, \"key\": 2, \"mouse_move\": 12}, last input number 17");

  // What "off" drops: mouse-and-keys kinds under bit 1, controller kinds under bit 0.
  const std::pair<ev::InputEvent, const char*> kinds[] = {
      {ev::KeyEvent{}, "key"},
      {ev::TextEvent{"x"}, "text"},
      {ev::MouseMoveEvent{}, "mouse_move"},
      {ev::MousePositionEvent{}, "mouse_position"},
      {ev::MouseButtonEvent{}, "mouse_button"},
      {ev::ScrollEvent{}, "scroll"},
      {ev::HScrollEvent{}, "hscroll"},
      {ev::GamepadStateEvent{}, "gamepad"},
      {ev::GamepadArrivalEvent{}, "gamepad_arrival"},
      {ev::GamepadTouchEvent{}, "gamepad_touch"},
      {ev::GamepadMotionEvent{}, "gamepad_motion"},
      {ev::GamepadBatteryEvent{}, "gamepad_battery"},
  };
  for (const auto& [event, name] : kinds) {
    EXPECT_STREQ(in::event_kind_name(event), name);
    const bool controller = std::string(name).rfind("gamepad", 0) == 0;
    EXPECT_EQ(in::is_controller_event(event), controller) << name;
    for (const std::uint8_t off : {0, 1, 2, 3}) {
      auto target = std::make_shared<Target>();
      in::WindowPlatform s({nullptr, target, nullptr, {}, {}, {}});
      s.numbering = true;
      s.inputs_off = off;
      s.send(event);
      const bool dropped = (off & (controller ? 1 : 2)) != 0;
      EXPECT_EQ(target->sent.size(), dropped ? 0u : 1u) << name << " off " << int(off);
      EXPECT_EQ(s.last_input_number, dropped ? 0u : 1u) << name;
      EXPECT_EQ(s.counts.count(name), dropped ? 0u : 1u) << name;
    }
  }
}

struct RecordingPlatform final : kp_input::handler::Platform {
  std::vector<ev::InputEvent> sent;
  bool is_fullscreen() override { return false; }
  std::optional<std::string> clipboard_text() override { return std::nullopt; }
  void cursor_pointer(float, float) override {}
  void minimize_window() override {}
  bool coach_mouse_button(bool, float, float) override { return false; }
  void coach_mouse_motion(float, float) override {}
  void send(const ev::InputEvent& event) override { sent.push_back(event); }
};

// One round of the scripted input on a made-up clock: what each step posts, where, and the
// pad's button and stick on steps 8 and 9; the coach's stroke at a few of its steps.
TEST(InputSessionParts, ScriptedRoundsOfTestInputAndCoach) {
  ::setenv("KESTROVE_PLAYER_TEST_INPUT", "1", 1);
  ::setenv("KESTROVE_PLAYER_TEST_COACH", "1", 1);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto tests = in::TestSchedules::from_environment(t0);
  ::unsetenv("KESTROVE_PLAYER_TEST_INPUT");
  ::unsetenv("KESTROVE_PLAYER_TEST_COACH");
  ASSERT_TRUE(tests.test_input());
  EXPECT_EQ(tests.next(), t0 + 500ms);

  std::vector<std::string> posted;
  in::TestEvents events;
  events.focus = [&] { posted.push_back("focus"); };
  events.key_a = [&](bool down) { posted.push_back(down ? "a down" : "a up"); };
  events.mouse = [&](std::uint64_t type, double x, double y) {
    posted.push_back(std::to_string(type) + " " + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)));
  };
  kp_input::handler::InputHandler handler({}, 1);
  RecordingPlatform platform;
  // Before the first step: only the test pad's arrival.
  tests.pump(t0 + 100ms, handler, platform, 1000, 600, events);
  ASSERT_EQ(platform.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::GamepadArrivalEvent>(platform.sent[0]));
  EXPECT_TRUE(posted.empty());
  // Coach steps every 50 ms from 1 s; input steps every 250 ms from 500 ms; one of each per pump.
  std::vector<std::string> input_posts;
  for (int step = 0; step < 16; ++step) {
    posted.clear();
    tests.pump(t0 + 500ms + step * 250ms, handler, platform, 1000, 600, events);
    input_posts.push_back(posted.empty() ? "" : posted.front());
  }
  const std::vector<std::string> expected = {"focus", "a down", "a up", "5 200,450", "5 300,400", "1 300,400",
                                             "2 300,400", "", "", "", "", "", "", "", "", ""};
  // Steps 2 to 15 also ran a coach step each (posted after the input step's own).
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(input_posts[i], expected[i]) << i;
  // Each of the button and the stick is a state of its own: pressed, then moved; let go, then
  // centred.
  const auto states = of_kind<ev::GamepadStateEvent>(platform.sent);
  ASSERT_EQ(states.size(), 4u);
  const std::pair<std::uint32_t, std::int16_t> seen[] = {{0x1000u, 0}, {0x1000u, 16000}, {0u, 16000}, {0u, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(states[i].button_flags, seen[i].first) << i;
    EXPECT_EQ(states[i].left_x, seen[i].second) << i;
  }

  // The coach schedule alone: step 0 moves to (0.2 W, 0.3 H) from the top, step 20 presses.
  ::setenv("KESTROVE_PLAYER_TEST_COACH", "1", 1);
  auto coach = in::TestSchedules::from_environment(t0);
  ::unsetenv("KESTROVE_PLAYER_TEST_COACH");
  EXPECT_FALSE(coach.test_input());
  std::vector<std::string> strokes;
  in::TestEvents record;
  record.mouse = [&](std::uint64_t type, double x, double y) {
    strokes.push_back(std::to_string(type) + " " + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)));
  };
  for (int k = 0; k <= 61; ++k) coach.pump(t0 + 1s + k * 50ms, handler, platform, 1000, 600, record);
  ASSERT_EQ(strokes.size(), 62u);
  EXPECT_EQ(strokes[0], "5 200,420");
  EXPECT_EQ(strokes[20], "1 200,270");
  EXPECT_EQ(strokes[40], "6 500,270"); // t = 0.5: sin(π) = 0
  EXPECT_EQ(strokes[61], "2 800,270");
  EXPECT_EQ(coach.next(), t0 + 1s + 62 * 50ms);
}

struct QuietPad final : kp_input::gamepad::GamepadDevice {
  bool rumble(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool rumble_triggers(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool set_led(std::uint8_t, std::uint8_t, std::uint8_t) override { return true; }
  bool set_sensor_enabled(bool, bool) override { return false; }
  void set_player_index(std::int32_t) override {}
  bool send_dualsense_effect(const kp_input::gamepad::DualSenseEffect&) override { return false; }
};

// One mouse emulation step per stick position (axes as the pad reports them, y down): the
// cube of a quarter-scaled stick less a dead zone of 2 toward zero, the same both ways.
TEST(InputSessionParts, MouseEmulationStepIsTheSameBothWays) {
  struct Case {
    std::int16_t lx, ly, rx, ry;
    std::int16_t dx, dy;
  };
  const Case cases[] = {
      {16383, 0, 0, 0, 6, 0},   {-16383, 0, 0, 0, -6, 0}, {0, 16383, 0, 0, 0, 6},
      {0, -16383, 0, 0, 0, -6}, {8000, 0, 0, 0, 0, 0},    // (0.98)³ is inside the dead zone
      {0, 0, 16383, 0, 6, 0},   {1000, 0, -16383, 0, -6, 0}, // the stick moved further counts
  };
  for (const auto& c : cases) {
    kp_input::handler::InputHandler handler({}, 0);
    RecordingPlatform platform;
    kp_input::gamepad::GamepadInfo info;
    info.name = "Bench Pad";
    info.guid = "030000005e0400008e02000000007200";
    handler.handle_controller_device_added(platform, 7, info, std::make_unique<QuietPad>());
    const std::pair<std::uint8_t, std::int16_t> axes[] = {{0, c.lx}, {1, c.ly}, {2, c.rx}, {3, c.ry}};
    handler.handle_controller_axis_event(platform, 7, axes);
    platform.sent.clear();
    handler.mouse_emulation_tick(platform, 0);
    const auto moves = of_kind<ev::MouseMoveEvent>(platform.sent);
    if (c.dx == 0 && c.dy == 0) {
      EXPECT_TRUE(moves.empty()) << c.lx;
      continue;
    }
    ASSERT_EQ(moves.size(), 1u) << c.lx << "," << c.ly;
    EXPECT_EQ(moves[0].dx, c.dx) << c.lx << "," << c.ly << " " << c.rx;
    EXPECT_EQ(moves[0].dy, c.dy) << c.lx << "," << c.ly << " " << c.ry;
  }
}

// The scripted test input: the test pad arrives, its button 0 and axis 0 go out on steps 8
// and 9, numbered, with one marker per pump at most and a final one at the stop; the debug
// line tells the counts.
TEST_F(InputSessionTest, ScriptedTestPadNumberedAndMarked) {
  ::setenv("KESTROVE_PLAYER_TEST_INPUT", "1", 1);
  ::setenv("KESTROVE_PLAYER_DEBUG", "1", 1);
  Loop l;
  std::string stderr_text;
  run_loop(l, [&] {
    l.start(input(true));
    ASSERT_TRUE(target_->wait([](const auto& s) { return !of_kind<ev::GamepadArrivalEvent>(s).empty(); }));
    const auto arrival = target_->of<ev::GamepadArrivalEvent>().at(0);
    EXPECT_EQ(arrival.controller, 0);
    // Step 8 comes 500 + 8 × 250 ms after the start: button A and the left stick at 16000.
    ASSERT_TRUE(target_->wait(
        [](const auto& s) {
          for (const auto& g : of_kind<ev::GamepadStateEvent>(s))
            if (g.button_flags == 0x1000u && g.left_x == 16000) return true;
          return false;
        },
        15s));
    ASSERT_TRUE(target_->wait(
        [](const auto& s) {
          const auto g = of_kind<ev::GamepadStateEvent>(s);
          return !g.empty() && g.back().button_flags == 0 && g.back().left_x == 0;
        },
        15s));
    std::this_thread::sleep_for(100ms);
    std::vector<std::uint32_t> marks;
    std::size_t sent = 0;
    {
      const std::lock_guard lock(target_->mutex);
      marks = target_->marks;
      sent = target_->sent.size();
    }
    ASSERT_FALSE(marks.empty());
    // The round's "a" is posted to the window and comes back as its own key events.
    const auto keys = target_->of<ev::KeyEvent>();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key_code, 0x8041);
    EXPECT_EQ(keys[0].action, 0);
    EXPECT_EQ(keys[1].action, 1);
    // Marks rise strictly (never the same number twice) and the last one is the last sent.
    for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_LT(marks[i - 1], marks[i]);
    EXPECT_EQ(marks.back(), sent);
    testing::internal::CaptureStderr();
    l.stop();
    stderr_text = testing::internal::GetCapturedStderr();
  });
  // The counts by kind; the X server may add a pointer motion of its own when the window maps
  // under the pointer, so a mouse_move count is neither required nor refused.
  const auto from = stderr_text.find("input: sent ");
  const auto to = stderr_text.find(", last input number ");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << stderr_text;
  const auto counts = nlohmann::json::parse(
      stderr_text.substr(from + 12, to - from - 12), nullptr, false);
  ASSERT_TRUE(counts.is_object()) << stderr_text;
  EXPECT_GT(counts.value("gamepad", 0), 0) << stderr_text;
  EXPECT_EQ(counts.value("gamepad_arrival", 0), 1) << stderr_text;
  EXPECT_EQ(counts.value("key", 0), 2) << stderr_text;
  for (const auto& [kind, count] : counts.items()) {
    EXPECT_TRUE(kind == "gamepad" || kind == "gamepad_arrival" || kind == "key" || kind == "mouse_move")
        << kind << " in " << stderr_text;
  }
}

// Only "1" starts the scripted input; with nothing scheduled and no pad the session asks for
// no wake-up at all.
TEST_F(InputSessionTest, TestInputOnlyForExactlyOneAndNoWakeUpWhenIdle) {
  for (const char* value : {"yes", "1 ", "10", "true"}) {
    ::setenv("KESTROVE_PLAYER_TEST_INPUT", value, 1);
    Loop l;
    run_loop(l, [&] {
      l.start(input(false));
      std::this_thread::sleep_for(700ms);
      l.on_loop([] {});
      std::optional<shell::Clock::time_point> next;
      l.on_loop([&] { next = l.session->pump(*l.window).next; });
      EXPECT_FALSE(next.has_value()) << value;
      EXPECT_TRUE(target_->of<ev::GamepadArrivalEvent>().empty()) << value;
    });
  }
}

// A pointer already over the window when the session starts, whose entering the window told
// no one, is inside in the pointer share at once, where it rests; one elsewhere is not.
TEST_F(InputSessionTest, PointerAlreadyOverTheWindowIsInsideFromTheStart) {
  Loop l;
  run_loop(l, [&] {
    const auto found = x_->xdotool({"search", "--sync", "--name", "^Input Session Room$"});
    ASSERT_EQ(found.status, 0);
    const std::string w = found.output.substr(0, found.output.find('\n'));
    for (const bool over : {false, true}) {
      x_->xdotool({"mousemove", "--window", w, over ? "600" : "700", over ? "200" : "500"});
      // The window system has seen the pointer arrive (or not) before the session starts.
      bool seen = false;
      for (int i = 0; i < 200 && !seen; ++i) {
        l.on_loop([&] { seen = l.window->pointer_over().has_value() == over; });
        if (!seen) std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(seen) << over;
      auto share = std::make_shared<in::PointerShare>();
      auto i = input(false);
      i.pointer = share;
      l.start(i);
      EXPECT_EQ(share->inside.load(), over);
      if (over) {
        EXPECT_EQ(share->x.load(), 600);
        EXPECT_EQ(share->y.load(), 200);
      }
      l.stop();
    }
  });
}

// A full-screen window appears at its windowed size under a resting pointer and then fills
// the screen, with no pointer event after: the share has the pointer where it rests in the
// window as it is now, not where it was in the window's first place (which, taken for the
// window's bottom edge, panned a fill view).
TEST_F(InputSessionTest, PointerRestingUnderAWindowThatGoesFullScreenIsWhereItRestsNow) {
  // Inside the window's first, centred 640x480, away from where it is in the screen's.
  x_->xdotool({"mousemove", "700", "400"});
  Loop l;
  l.fullscreen = true;
  run_loop(l, [&] {
    bool filled = false;
    ASSERT_TRUE(tf::testsupport::eventually([&] {
      l.on_loop([&] {
        filled = l.window->is_fullscreen() && l.window->inner_size() == std::pair{1280u, 720u} &&
                 l.window->pointer_over().has_value();
      });
      return filled;
    })) << "the window fills the screen under the pointer";
    auto share = std::make_shared<in::PointerShare>();
    auto i = input(false);
    i.pointer = share;
    l.start(i);
    // The full screen's capture, made active as the session starts, may move the pointer to
    // the window's centre, and the share follows it: then it holds where the X server has the
    // pointer now (the window is at 0,0, so the screen's place is the window's). Never the
    // place from the window's first geometry.
    const auto where = x_->xdotool({"getmouselocation", "--shell"}).output;
    int x = -1, y = -1;
    ASSERT_EQ(std::sscanf(where.c_str(), "X=%d\nY=%d", &x, &y), 2) << where;
    EXPECT_TRUE(share->inside.load());
    const auto held = std::pair(share->x.load(), share->y.load());
    EXPECT_TRUE(held == std::pair(700, 400) || held == std::pair(x, y))
        << held.first << "," << held.second << ", the pointer now at " << x << "," << y;
    EXPECT_EQ(std::pair(share->width.load(), share->height.load()), std::pair(1280, 720));
  });
}

// A pad plugged in during the stream is announced and its buttons and sticks go out; the
// host's rumble runs until its 30 seconds pass unrenewed (on an injected clock); controller
// off sends one neutral state per pad, once; opening the tools bar does the same, once.
TEST_F(InputSessionTest, HotPluggedPadRumbleAndNeutralStates) {
  Loop l;
  kp_input::test_support::virtual_pad_t fake;
  auto clock_now = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  run_loop(l, [&] {
    l.start(input(false));
    l.on_loop([&] {
      l.session->gamepads().set_clock([clock_now, base] { return base + std::chrono::seconds(clock_now->load()); });
    });
    const int index = fake.attach(0x045E, 0x02E0, "Porch Pad");
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(target_->wait([](const auto& s) { return !of_kind<ev::GamepadArrivalEvent>(s).empty(); }));
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0x1000u && g.back().left_x > 19000;
    }));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0 && g.back().left_x == 0;
    }));

    // Requests for a controller that is not there do nothing.
    l.on_loop([&] {
      l.session->host_request(gr::Rumble{16, 0xFFFF, 0xFFFF});
      l.session->host_request(gr::Rumble{3, 0xFFFF, 0xFFFF});
    });
    EXPECT_EQ(fake.last_rumble(), std::nullopt);
    l.on_loop([&] { l.session->host_request(gr::Rumble{0, 0x4000, 0x8000}); });
    EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0x4000, 0x8000}));
    clock_now->store(29);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0x4000, 0x8000}));
    // Renewed at 29 s: it now lasts until 59 s.
    l.on_loop([&] { l.session->host_request(gr::Rumble{0, 0x4000, 0x8000}); });
    clock_now->store(31);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0x4000, 0x8000}));
    clock_now->store(60);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (fake.last_rumble() != std::pair<Uint16, Uint16>{0, 0} && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0, 0}));
    // A trigger effect for a pad that is no DualSense is ignored without harm.
    l.on_loop([&] { l.session->host_request(gr::AdaptiveTriggers{0, {}}); });

    // Controller input off: one neutral state for the pad, then nothing more goes out.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0x2000u;
    }));
    target_->clear();
    std::uint64_t counted = 0;
    l.on_loop([&] {
      l.session->set_input_off(*l.window, 1);
      l.session->set_input_off(*l.window, 1);
      counted = l.session->platform().counts.at("gamepad");
    });
    auto states = target_->of<ev::GamepadStateEvent>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].button_flags, 0u);
    EXPECT_EQ(states[0].active_mask, 1u);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_X, 1);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(target_->of<ev::GamepadStateEvent>().size(), 1u);
    l.on_loop([&] { EXPECT_EQ(l.session->platform().counts.at("gamepad"), counted); });
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_X, 0);

    // Controller back on sends nothing by itself; the tools bar's neutral states go out once.
    l.on_loop([&] { l.session->set_input_off(*l.window, 0); });
    std::this_thread::sleep_for(50ms);
    target_->clear();
    l.on_loop([&] {
      l.session->open_tools(*l.window);
      l.session->open_tools(*l.window);
    });
    EXPECT_EQ(target_->of<ev::GamepadStateEvent>().size(), 1u);

    // Unplugged: the host hears the pad go with an empty mask.
    target_->clear();
    SDL_JoystickDetachVirtual(index);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().active_mask == 0;
    }));
  });
}

// Without focus a pad may only let go: a stick pushed further sends nothing, one moving back
// toward the centre sends the smaller value, a release goes out, and a press held since then
// goes out on the first poll after focus returns. Start held past 750 ms turns on mouse
// emulation, which the pump's timer steps every 50 ms: the left stick at 16383 moves the
// mouse 6 to the right each time.
TEST_F(InputSessionTest, UnfocusedPadAndMouseEmulation) {
  Loop l;
  kp_input::test_support::virtual_pad_t fake;
  run_loop(l, [&] {
    l.start(input(false));
    const int index = fake.attach(0x045E, 0x02E0, "Porch Pad");
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(target_->wait([](const auto& s) { return !of_kind<ev::GamepadArrivalEvent>(s).empty(); }));
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 10000);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().left_x == 10000 && g.back().button_flags == 0x1000u;
    }));

    // The window manager's own focus for the new window comes when it comes; a late one would
    // undo the focus loss played here.
    ASSERT_TRUE(tf::testsupport::eventually([&] { return l.shell_focused.load(); }));
    l.on_loop([&] { l.session->window_event(*l.window, shell::window_event::Focused{false}); });
    target_->clear();
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(target_->of<ev::GamepadStateEvent>().empty());
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 5000);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().left_x == 5000;
    }));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0;
    }));
    // B was pressed unfocused and is still held: it goes out once focus is back.
    l.on_loop([&] { l.session->window_event(*l.window, shell::window_event::Focused{true}); });
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0x2000u;
    }));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 0);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);

    // The hold is timed from the press the session has seen (Start alone, B up, the stick
    // centred), so a late poll on a busy machine cannot shorten it below 750 ms.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 1);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0x0010u && g.back().left_x == 0;
    }));
    std::this_thread::sleep_for(900ms);
    // The release goes out as Start coming up, and mouse emulation starts with it: the stick
    // moves only after that, or a poll that saw both would send the stick first.
    target_->clear();
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 0);
    ASSERT_TRUE(target_->wait([](const auto& s) {
      const auto g = of_kind<ev::GamepadStateEvent>(s);
      return !g.empty() && g.back().button_flags == 0;
    }));
    target_->clear();
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 16383);
    ASSERT_TRUE(target_->wait([](const auto& s) { return of_kind<ev::MouseMoveEvent>(s).size() >= 4; }));
    for (const auto& m : target_->of<ev::MouseMoveEvent>()) {
      EXPECT_EQ(m.dx, 6);
      EXPECT_EQ(m.dy, 0);
    }
    // While it emulates the mouse, the stick is no gamepad state for the host.
    EXPECT_TRUE(target_->of<ev::GamepadStateEvent>().empty());
    SDL_JoystickDetachVirtual(index);
  });
}

} // namespace
