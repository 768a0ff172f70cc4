// The stream window's input under a private X server with a window manager: xdotool types and
// clicks into the real window through XTEST, and what the window sends to the host is read
// from the stream's input target. Keys (Shift let go however its events fall), the click that
// captures, wheel notches, focus loss, mouse and keys switched off by the tools bar's rights,
// and the clip card's clicks with the bar closed.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <array>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input_events.h"
#include "kp_tools/session_tools.h"
#include "kp_window/app.h"
#include "kp_window/input_session.h"
#include "kp_window/video_surface.h"
#include "app_probe.h"
#include "window_loop.h"
#include "x_session.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace shell = macsim::shell;
namespace ev = gs_input::stream;

namespace {

class WaitableRecorder final : public input::InputTarget {
public:
  void send(ev::InputEvent event) override {
    {
      const std::lock_guard lock(mutex_);
      sent_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
  void mark(std::uint32_t) override {}
  std::vector<ev::InputEvent> sent() {
    const std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    sent_.clear();
  }
  bool wait_for(const std::function<bool(const std::vector<ev::InputEvent>&)>& pred, std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, t, [&] { return pred(sent_); });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ev::InputEvent> sent_;
};

using kp_window_tests::of_kind;

template <typename T> auto count_of() {
  return [](std::size_t n) {
    return [n](const std::vector<ev::InputEvent>& sent) { return of_kind<T>(sent).size() >= n; };
  };
}

} // namespace

TEST(WindowInputX, TypingClicksWheelFocusAndSwitchedOffInputs) {
  kp_window_tests::window_loop_t ground{{.width = 1280, .height = 800}};
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& x = ground.x;
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  auto proxy = loop.proxy();
  auto target = std::make_shared<WaitableRecorder>();
  auto tools = std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, nullptr, nullptr,
                                                            nullptr, nullptr);
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  auto pointer = std::make_shared<input::PointerShare>();
  window::App app({"Input Room", std::pair<std::uint32_t, std::uint32_t>{800, 600}, false}, surface, std::nullopt);

  std::thread driver([&] {
    ASSERT_TRUE(surface->target(10s));
    window::ui_event::Stream stream;
    stream.tools = tools;
    stream.coach = coach;
    stream.pointer = pointer;
    stream.target = target;
    stream.width = 800;
    stream.height = 600;
    surface->post(std::move(stream));
    const auto found = x.xdotool({"search", "--sync", "--name", "^Input Room$"});
    ASSERT_EQ(found.status, 0);
    const std::string w = found.output.substr(0, found.output.find('\n'));
    // XTEST keys go to the focused window: wait until it is this one.
    const auto focus_here = [&] {
      for (int i = 0; i < 100; ++i) {
        x.xdotool({"windowactivate", "--sync", w});
        if (x.xdotool({"getwindowfocus"}).output.rfind(w, 0) == 0) return true;
        std::this_thread::sleep_for(50ms);
      }
      return false;
    };
    ASSERT_TRUE(focus_here());
    std::this_thread::sleep_for(300ms);

    // Keys.
    x.xdotool({"type", "--delay", "30", "a"});
    x.xdotool({"type", "--delay", "30", "b"});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(4))) << "a, b and their ups";
    auto keys = of_kind<ev::KeyEvent>(target->sent());
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[0].key_code, 0x8041) << "A, as key packets carry it";
    EXPECT_EQ(keys[0].action, 0);
    EXPECT_EQ(keys[1].key_code, 0x8041);
    EXPECT_EQ(keys[1].action, 1);
    EXPECT_EQ(keys[2].key_code, 0x8042);
    EXPECT_EQ(keys[2].modifiers, 0);
    target->clear();

    // Shift around a capital and alone: each press is let go, however the key events fall
    // among the shell's reads of the window system.
    x.xdotool({"type", "--delay", "80", "Hi"});
    x.xdotool({"keydown", "Shift_L"});
    std::this_thread::sleep_for(200ms);
    x.xdotool({"keyup", "Shift_L"});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(8)));
    std::this_thread::sleep_for(300ms);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> codes;
    for (const auto& k : of_kind<ev::KeyEvent>(target->sent())) codes.emplace_back(k.key_code, k.action);
    EXPECT_EQ(codes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                         {0x80A0, 0}, {0x8048, 0}, {0x80A0, 1}, {0x8048, 1}, {0x8049, 0}, {0x8049, 1}, {0x80A0, 0}, {0x80A0, 1}}));
    std::size_t held = 1;
    kp_window_tests::on_loop(proxy, [&] { held = app.input_session()->handler().pressed_keys().size(); });
    EXPECT_EQ(held, 0u);
    target->clear();

    // The first click captures only; the next goes to the host.
    x.xdotool({"mousemove", "--window", w, "400", "300"});
    x.xdotool({"click", "1"});
    kp_window_tests::on_loop(proxy, [] {});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(of_kind<ev::MouseButtonEvent>(target->sent()).empty());
    bool captured = false;
    kp_window_tests::on_loop(proxy, [&] { captured = app.input_session() && app.input_session()->capture_active(); });
    EXPECT_TRUE(captured);
    x.xdotool({"click", "1"});
    EXPECT_TRUE(target->wait_for(count_of<ev::MouseButtonEvent>()(2)));

    // Wheel: up, down, left, right.
    for (const char* b : {"4", "5", "6", "7"}) x.xdotool({"click", b});
    EXPECT_TRUE(target->wait_for([](const auto& s) {
      return of_kind<ev::ScrollEvent>(s).size() >= 2 && of_kind<ev::HScrollEvent>(s).size() >= 2;
    }));
    const auto sent = target->sent();
    const auto v = of_kind<ev::ScrollEvent>(sent);
    const auto h = of_kind<ev::HScrollEvent>(sent);
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(v[0].amount, 120);
    EXPECT_EQ(v[1].amount, -120);
    EXPECT_EQ(h[0].amount, -120) << "left";
    EXPECT_EQ(h[1].amount, 120) << "right";
    target->clear();

    // Focus loss while a key is held releases it on the host.
    x.xdotool({"keydown", "c"});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(1)));
    const auto other = x.create_window({.x = 900, .y = 100, .width = 200, .height = 150, .title = "other"});
    x.xdotool({"windowactivate", "--sync", std::to_string(other)});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(2)));
    x.xdotool({"keyup", "c"});
    keys = of_kind<ev::KeyEvent>(target->sent());
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[1].key_code, 0x8043);
    EXPECT_EQ(keys[1].action, 1);

    // The host takes mouse and keys away: a held key is released, later typing goes nowhere.
    ASSERT_TRUE(focus_here());
    std::this_thread::sleep_for(300ms);
    target->clear();
    x.xdotool({"keydown", "d"});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(1)));
    // A host that reports input rights grants the controller only.
    tools->connected(session_tools::input_rights_capability, [](std::uint16_t, std::span<const std::uint8_t>) {},
                     nullptr);
    const std::array<std::uint8_t, 4> rights{1, 0x01, 0x00, 0};
    tools->receive(session_tools::input_rights_message, rights);
    surface->post(window::ui_event::Tools{});
    EXPECT_TRUE(target->wait_for(count_of<ev::KeyEvent>()(2)));
    x.xdotool({"keyup", "d"});
    x.xdotool({"type", "--delay", "30", "ef"});
    kp_window_tests::on_loop(proxy, [] {});
    std::this_thread::sleep_for(300ms);
    keys = of_kind<ev::KeyEvent>(target->sent());
    EXPECT_EQ(keys.size(), 2u) << "nothing after the release";
    std::uint8_t off = 0;
    kp_window_tests::on_loop(proxy, [&] { off = app.input_session()->inputs_off(); });
    EXPECT_EQ(off, input::inputs_off::mouse_and_keys);

    surface->post(window::ui_event::Exit{0});
  });
  kp_window_tests::AppProbe probe(app);
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
}

// With the bar closed and the stream holding the pointer, a click on the clip card is the card's
// while the pointer shows (the absolute mouse mode): the host gets nothing of it. A relative
// capture hides the pointer, and there the click is the host's, wherever the window had it.
TEST(WindowInputX, AClickOnTheClipCardIsTheCardsUnlessTheCaptureHidesThePointer) {
  for (const bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "absolute mouse" : "relative mouse");
    kp_window_tests::window_loop_t ground{{.width = 1280, .height = 800}};
    ASSERT_TRUE(ground.ok()) << ground.error();
    auto& loop = ground.loop();
    auto& surface = ground.surface;
    auto proxy = loop.proxy();
    auto target = std::make_shared<WaitableRecorder>();
    window::App app({"Card Room", std::pair<std::uint32_t, std::uint32_t>{800, 600}, false}, surface, std::nullopt,
                    tools_view::ToolsSetup{});
    kp_coach::tools::ClipPhase::Kind phase = kp_coach::tools::ClipPhase::Ready;
    bool captured = false;

    std::thread driver([&] {
      ASSERT_TRUE(surface->target(10s));
      window::ui_event::Stream stream;
      stream.tools = std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, nullptr,
                                                                  nullptr, nullptr, nullptr);
      stream.coach = std::make_shared<coach::CoachStream>();
      stream.coach->client = kp_coach::client::Client::create();
      stream.pointer = std::make_shared<input::PointerShare>();
      stream.target = target;
      stream.width = 800;
      stream.height = 600;
      stream.absolute_mouse = absolute;
      surface->post(std::move(stream));
      const auto found = ground.x.xdotool({"search", "--sync", "--name", "^Card Room$"});
      ASSERT_EQ(found.status, 0);
      const std::string w = found.output.substr(0, found.output.find('\n'));
      ground.x.xdotool({"windowactivate", "--sync", w});
      ground.x.xdotool({"mousemove", "--window", w, "400", "300"});
      // The click that captures in the relative mode; the absolute mode holds the pointer at once.
      if (!absolute) ground.x.xdotool({"click", "1"});
      for (int i = 0; i < 100 && !captured; ++i) {
        kp_window_tests::on_loop(proxy, [&] { captured = app.input_session()->capture_active(); });
        if (!captured) std::this_thread::sleep_for(50ms);
      }
      EXPECT_TRUE(captured);
      // A ready card, laid out at the window's top right; the middle of its Save button.
      double x = 0, y = 0;
      kp_window_tests::on_loop(proxy, [&] {
        auto& ui = app.tools_view()->ui();
        // Shown from the bar's last input on, on the bar's own clock.
        ui.clip = kp_coach::tools::ClipCard{{kp_coach::tools::ClipPhase::Ready, false, {}}, nullptr, ui.last_input, 10000, 0, 10000,
                                            false};
        app.tools_update();
        for (const auto& h : ui.last.hits)
          if (h.target == kp_coach::tools::Target::clip(kp_coach::tools::ClipButton::Save)) {
            x = h.x + h.w / 2;
            y = h.y + h.h / 2;
          }
      });
      ASSERT_GT(x, 0) << "no Save button";
      target->clear();
      macsim::shell::Window* window = app.window();
      for (const auto kind : {macsim::shell::SyntheticMouse::moved, macsim::shell::SyntheticMouse::left_down,
                              macsim::shell::SyntheticMouse::left_up})
        window->post(macsim::shell::SyntheticMouse{kind, x, y});
      if (!absolute) {
        EXPECT_TRUE(target->wait_for(count_of<ev::MouseButtonEvent>()(2)));
      }
      kp_window_tests::on_loop(proxy, [] {});
      std::this_thread::sleep_for(300ms);
      kp_window_tests::on_loop(proxy, [&] {
        phase = app.tools_view()->ui().clip ? app.tools_view()->ui().clip->phase.kind : kp_coach::tools::ClipPhase::Off;
        captured = app.input_session()->capture_active();
      });
      surface->post(window::ui_event::Exit{0});
    });
    kp_window_tests::AppProbe probe(app);
    EXPECT_EQ(loop.run(probe), std::nullopt);
    driver.join();
    EXPECT_TRUE(captured) << "the card leaves the stream its pointer";
    const auto clicks = of_kind<ev::MouseButtonEvent>(target->sent());
    if (absolute) {
      EXPECT_NE(phase, kp_coach::tools::ClipPhase::Ready) << "Save acted on the card";
      EXPECT_TRUE(clicks.empty());
    } else {
      EXPECT_EQ(phase, kp_coach::tools::ClipPhase::Ready);
      EXPECT_EQ(clicks.size(), 2u);
    }
  }
}
