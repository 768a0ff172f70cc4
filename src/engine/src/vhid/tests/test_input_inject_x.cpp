// Input packets of a client drive a real X desktop: the pointer lands where the touch port
// maps it, and a small X client of the test sees the clicks, both wheels, keys, modifiers and
// text in order, the engine's key repeat, and the release of held keys when the client goes.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "guest_input/guest_input_translator.h"
#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"
#include "vhid/macos/morrowdeck_input.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;

struct x_event_t {
  std::string what; // "press a", "release Shift_L", "button 1 down", "text é"...
};

// A window of the test that records what the X server delivers to it.
class recorder_t {
public:
  explicit recorder_t(const std::string& display) : display_{XOpenDisplay(display.c_str())} {
    if (!display_) {
      return;
    }
    const int screen = DefaultScreen(display_);
    // Most of the desktop, so that the pointer targets below fall inside it wherever the
    // window manager puts it.
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1200, 650, 0, 0,
                                  WhitePixel(display_, screen));
    XStoreName(display_, window_, "input recorder");
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | ExposureMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~recorder_t() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }

  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }

  // Everything delivered until nothing came for `quiet`.
  std::vector<std::string> collect(std::chrono::milliseconds quiet = 300ms) {
    std::vector<std::string> out;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        last = std::chrono::steady_clock::now();
        if (auto text = describe(event); !text.empty()) {
          out.push_back(text);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

private:
  std::string describe(XEvent& event) {
    switch (event.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      return {};
    case KeyPress:
    case KeyRelease: {
      char text[16]{};
      KeySym sym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
      const char* name = XKeysymToString(sym);
      return (event.type == KeyPress ? "press " : "release ") + std::string{name ? name : "?"};
    }
    case ButtonPress:
    case ButtonRelease:
      return "button " + std::to_string(event.xbutton.button) +
             (event.type == ButtonPress ? " down" : " up");
    default:
      return {};
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

class input_inject_x : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = 1280, .height = 720});
    ASSERT_TRUE(session_->ok()) << session_->error();
    session_->use_as_default();
    // The main display's bounds as the X server has them, from a scripted display list:
    // the automatic one would outlive this X server.
    auto displays = std::make_shared<macsim::display::fake_backend_t>();
    macsim::display::fake_backend_t::display_t main_display;
    main_display.id = 1;
    main_display.main = true;
    main_display.modes = {{1, 1280, 720, 1280, 720, 60.0, true}};
    main_display.current_mode = 1;
    displays->addDisplay(std::move(main_display));
    macsim::display::setBackend(displays);
    saved_ = config::input;
    desktop_ = std::make_shared<platf::morrowdeck::desktop_input_backend_t>(ovk::BackendKind::platform);
    previous_ = platf::set_input_backend(desktop_);
    guard_ = input::init();
    mail_ = std::make_shared<safe::mail_raw_t>();
    recorder_ = std::make_unique<recorder_t>(session_->display());
    ASSERT_TRUE(recorder_->ok());
    session_->xdotool({"windowactivate", "--sync", std::to_string(recorder_->window())});
    recorder_->collect(200ms);
  }

  void TearDown() override {
    input_.reset();
    guard_.reset();
    drain_all();
    platf::set_input_backend(previous_);
    config::input = saved_;
    macsim::display::setBackend(nullptr);
  }

  std::shared_ptr<input::input_t>& client(std::uint32_t permissions = 0x1F) {
    input_ = input::alloc(mail_, "x-player", permissions, "");
    input::touch_port_t port;
    port.client_width = 1280;
    port.client_height = 720;
    port.logical_width = 1280;
    port.logical_height = 720;
    port.desktop_width = 1280;
    port.desktop_height = 720;
    port.screen_width = 1280;
    port.screen_height = 720;
    port.display_width = 1280;
    port.display_height = 720;
    mail_->event<input::touch_port_t>(mail::touch_port)->raise(port);
    return input_;
  }

  void send(std::vector<std::uint8_t> packet) { input::passthrough(input_, std::move(packet)); }

  // Runs what is due, for the task pool's worker the test stands in for.
  void drain() {
    while (auto task = task_pool.pop()) {
      (*task)->run();
    }
  }
  // Also waits for delayed tasks, up to `limit`.
  void drain_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      std::this_thread::sleep_for(5ms);
    }
  }
  void drain_all() {
    for (int i = 0; i < 1000; ++i) {
      drain();
      if (!task_pool.next()) {
        return;
      }
      std::this_thread::sleep_until(*task_pool.next());
    }
  }

  std::string mouse_location() { return session_->xdotool({"getmouselocation", "--shell"}).output; }

  std::unique_ptr<tf::testsupport::x_session_t> session_;
  std::shared_ptr<platf::morrowdeck::desktop_input_backend_t> desktop_;
  std::unique_ptr<recorder_t> recorder_;
  std::shared_ptr<input::input_t> input_;
  safe::mail_t mail_;

private:
  config::input_t saved_;
  std::shared_ptr<platf::input_backend_t> previous_;
  std::unique_ptr<platf::deinit_t> guard_;
};

std::vector<std::uint8_t> abs_move(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  return test::packet_builder_t{5, 14}
      .be16(static_cast<std::uint16_t>(x))
      .be16(static_cast<std::uint16_t>(y))
      .zeros(2)
      .be16(static_cast<std::uint16_t>(w))
      .be16(static_cast<std::uint16_t>(h))
      .build();
}

std::vector<std::uint8_t> text(const std::string& utf8) {
  test::packet_builder_t b{23, static_cast<std::uint32_t>(4 + utf8.size())};
  for (char c : utf8) {
    b.u8(static_cast<std::uint8_t>(c));
  }
  return b.build();
}

TEST_F(input_inject_x, pointer_lands_on_the_mapped_point_and_clicks_and_scrolls_reach_a_window) {
  client();
  // A quarter-size stream: (160, 130) of 640x360 is (320, 260) on the desktop.
  send(abs_move(160, 130, 640, 360));
  drain();
  EXPECT_NE(mouse_location().find("X=320\nY=260"), std::string::npos) << mouse_location();

  send(test::rel_move(15, -10));
  drain();
  EXPECT_NE(mouse_location().find("X=335\nY=250"), std::string::npos) << mouse_location();

  send(test::button(true, 3));
  send(test::button(false, 3));
  drain();
  send(test::scroll(120));  // one detent up
  drain();                  // (queued together, the two would merge)
  send(test::scroll(-240)); // two down
  drain_for(50ms);
  EXPECT_EQ(
      recorder_->collect(),
      (std::vector<std::string>{"button 3 down", "button 3 up", "button 4 down", "button 4 up",
                                "button 5 down", "button 5 up", "button 5 down", "button 5 up"}));
}

// Players and browsers send a positive horizontal distance for a scroll to the right,
// which X names button 7.
TEST_F(input_inject_x, horizontal_scroll_goes_the_way_the_client_scrolls) {
  client();
  send(abs_move(320, 180, 640, 360));
  drain();
  send(test::hscroll(120));
  drain(); // (queued together, the two would cancel out)
  send(test::hscroll(-120));
  drain();
  EXPECT_EQ(recorder_->collect(), (std::vector<std::string>{"button 7 down", "button 7 up",
                                                            "button 6 down", "button 6 up"}));

  guest_input::translator_t guest;
  for (const auto& message : {std::vector<std::uint8_t>{6, 120, 0},        // +120
                              std::vector<std::uint8_t>{6, 0x88, 0xFF}}) { // -120
    const auto packets = guest.translate(message);
    ASSERT_TRUE(packets && packets->size() == 1);
    send(packets->front());
    drain();
  }
  EXPECT_EQ(recorder_->collect(), (std::vector<std::string>{"button 7 down", "button 7 up",
                                                            "button 6 down", "button 6 up"}));
}

// The user's wheel scaling, kept in the preferences of every application, sets how far one
// detent scrolls: at its top (1.0, as a number or as text) a detent is 14 lines where the
// default is 5. Written before the input back end starts, as a user's setting is there before
// a stream.
class input_inject_x_scaled : public input_inject_x,
                              public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    saved_home_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    home_ = std::filesystem::temp_directory_path() /
            ("tf-scroll-home-" + std::to_string(::getpid()));
    const auto folder = home_ / ".config" / "macsim" / "defaults";
    std::filesystem::create_directories(folder);
    std::ofstream{folder / ".GlobalPreferences.json"}
        << R"({"com.apple.scrollwheel.scaling": )" << GetParam() << "}";
    ::setenv("HOME", home_.c_str(), 1);
    input_inject_x::SetUp();
  }
  void TearDown() override {
    input_inject_x::TearDown();
    ::setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(home_);
  }

private:
  std::string saved_home_;
  std::filesystem::path home_;
};

TEST_P(input_inject_x_scaled, the_users_wheel_scaling_sets_the_step_of_a_detent) {
  client();
  send(abs_move(320, 180, 640, 360));
  drain();
  send(test::scroll(120)); // one detent: 14 lines of 10 pixels, two clicks and 40 left over
  drain();
  send(test::scroll(-120)); // and back: 40 - 140 pixels, two clicks down
  drain();
  EXPECT_EQ(recorder_->collect(),
            (std::vector<std::string>{"button 4 down", "button 4 up", "button 4 down",
                                      "button 4 up", "button 5 down", "button 5 up",
                                      "button 5 down", "button 5 up"}));
}

INSTANTIATE_TEST_SUITE_P(kept, input_inject_x_scaled, ::testing::Values("1.0", R"("1")"),
                         [](const auto& info) { return info.index == 0 ? "as_a_number" : "as_text"; });

// The side buttons have no CoreGraphics event here: each press says so once, its release
// adds nothing, and the buttons the mouse has still work.
TEST_F(input_inject_x, side_buttons_the_mouse_cannot_post_log_once_per_press) {
  client();
  send(abs_move(320, 180, 640, 360));
  drain();
  test::log_capture_t logs;
  for (int round = 0; round < 2; ++round) {
    for (std::uint8_t b : {4, 5}) {
      send(test::button(true, b));
      send(test::button(false, b));
      drain();
    }
  }
  send(test::button(true, 2));
  send(test::button(false, 2));
  drain();
  EXPECT_EQ(logs.count("supports only left, middle, and right buttons"), 4);
  EXPECT_EQ(logs.count_severity(::warning.severity) + logs.count_severity(::error.severity), 4)
      << testing::PrintToString(logs.messages());
  EXPECT_EQ(recorder_->collect(), (std::vector<std::string>{"button 2 down", "button 2 up"}));
}

TEST_F(input_inject_x, keys_modifiers_and_text_arrive_in_order) {
  config::input.key_repeat_delay = 0ms; // no engine repeat in this test
  client();
  send(test::key(true, 0xA0)); // left Shift
  send(test::key(true, 0x41)); // A
  send(test::key(false, 0x41));
  send(test::key(false, 0xA0));
  send(test::key(true, 0x42, 0, 0x01)); // B with Shift only in the modifiers
  send(test::key(false, 0x42));
  send(text("h\xC3\xA9"));
  drain();
  EXPECT_EQ(recorder_->collect(),
            (std::vector<std::string>{"press Shift_L", "press A", "release A", "release Shift_L",
                                      "press Shift_L", "press B", "release Shift_L", "release b",
                                      "press h", "release h", "press eacute", "release eacute"}));
}

TEST_F(input_inject_x, a_held_key_repeats_and_is_released_when_the_client_goes) {
  config::input.key_repeat_delay = 100ms;
  config::input.key_repeat_period = std::chrono::duration<double>{0.03};
  client();
  send(test::key(true, 0x43)); // C, held
  // Run the repeat tasks until a few repeats arrived; a loaded machine may need longer.
  std::vector<std::string> events;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (std::count(events.begin(), events.end(), "press c") < 3 &&
         std::chrono::steady_clock::now() < give_up) {
    drain_for(100ms);
    const auto more = recorder_->collect(50ms);
    events.insert(events.end(), more.begin(), more.end());
  }
  // X hands repeats on as release and press pairs, as its own key repeat does.
  ASSERT_GE(std::count(events.begin(), events.end(), "press c"), 3) << events.size();
  EXPECT_EQ(events.front(), "press c");
  EXPECT_EQ(events.back(), "press c");
  for (const auto& e : events) {
    EXPECT_TRUE(e == "press c" || e == "release c") << e;
  }
  input::reset(input_);
  drain_for(100ms);
  EXPECT_EQ(recorder_->collect(), (std::vector<std::string>{"release c"}));
  // Released means no more repeats.
  drain_for(200ms);
  EXPECT_TRUE(recorder_->collect().empty());
}

TEST_F(input_inject_x, a_refresh_releases_the_desktop_and_makes_a_new_keyboard_and_mouse) {
  config::input.key_repeat_delay = 100ms;
  client();
  send(abs_move(640, 360, 1280, 720));
  send(test::key(true, 0xA0)); // left Shift
  send(test::key(true, 0x44)); // D, whose repeat waits
  send(test::button(true, 1));
  drain();
  EXPECT_EQ(recorder_->collect(),
            (std::vector<std::string>{"press Shift_L", "press D", "button 1 down"}));
  auto* context = desktop_->context();
  ASSERT_NE(context, nullptr);
  // The absolute move gave the mouse the port's viewports.
  ASSERT_GT(context->target_viewport.width, 0);

  input::refresh_virtual_input();
  drain_for(300ms); // a repeat that was not stopped would come meanwhile
  auto events = recorder_->collect();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front(), "button 1 up");
  // The keys in the engine's table order: D reads as d once Shift is up.
  std::replace(events.begin(), events.end(), std::string{"release D"}, std::string{"release d"});
  std::sort(events.begin() + 1, events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"button 1 up", "release Shift_L", "release d"}));
  // A new keyboard and a new mouse, the mouse on the main display's viewports.
  ASSERT_NE(context->keyboard, nullptr);
  ASSERT_NE(context->mouse, nullptr);
  EXPECT_EQ(context->target_viewport.width, 0);
  EXPECT_EQ(context->desktop_viewport.width, 0);

  // Both work: the client's next press arrives.
  send(test::key(true, 0x45)); // E
  send(test::key(false, 0x45));
  send(test::button(true, 3));
  send(test::button(false, 3));
  drain();
  EXPECT_EQ(recorder_->collect(),
            (std::vector<std::string>{"press e", "release e", "button 3 down", "button 3 up"}));
  input::reset(input_);
  drain_for(100ms);
  EXPECT_FALSE(session_->anything_held());
}

} // namespace
