// Posting synthesized mouse events into a private X desktop: the "other" buttons and both
// wheels arrive as the X buttons a Mac mouse's would, and the record of posts is kept only
// while a test asks for it, and only the latest posts.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreGraphics/macsim_event_log.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x_session.h"

namespace {

using namespace std::chrono_literals;

// A window of the test that names the buttons the X server delivers to it.
class button_recorder_t {
public:
  explicit button_recorder_t(const std::string& name) : display_{XOpenDisplay(name.c_str())} {
    if (!display_) {
      return;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 600, 400, 0, 0,
                                  WhitePixel(display_, screen));
    XSelectInput(display_, window_, ButtonPressMask | ButtonReleaseMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~button_recorder_t() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }
  button_recorder_t(const button_recorder_t&) = delete;
  button_recorder_t& operator=(const button_recorder_t&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned long window() const { return window_; }

  // What arrived until nothing more came for a while.
  std::vector<std::string> collect() {
    std::vector<std::string> out;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < 300ms) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ButtonPress || event.type == ButtonRelease) {
          out.push_back("button " + std::to_string(event.xbutton.button) +
                        (event.type == ButtonPress ? " down" : " up"));
          last = std::chrono::steady_clock::now();
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

void post_other_button(CGEventSourceRef source, std::int64_t number) {
  CGEventRef event = CGEventCreate(source);
  ASSERT_NE(event, nullptr);
  CGEventSetLocation(event, CGPoint{200.0, 150.0});
  CGEventSetIntegerValueField(event, kCGMouseEventButtonNumber, number);
  for (const CGEventType type : {kCGEventOtherMouseDown, kCGEventOtherMouseUp}) {
    CGEventSetType(event, type);
    CGEventPost(kCGHIDEventTap, event);
  }
  CFRelease(event);
}

void post_wheels(CGEventSourceRef source, std::int32_t vertical, std::int32_t horizontal) {
  CGEventRef event =
      CGEventCreateScrollWheelEvent(source, kCGScrollEventUnitPixel, 2, vertical, horizontal);
  ASSERT_NE(event, nullptr);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

TEST(coregraphics_post, other_buttons_and_wheels_arrive_as_x_buttons) {
  tf::testsupport::x_session_t x{{.width = 800, .height = 600}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  button_recorder_t recorder{x.display()};
  ASSERT_TRUE(recorder.ok());
  x.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  x.xdotool({"mousemove", "--sync", "200", "150"});
  recorder.collect();

  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  post_other_button(source, 3); // back
  post_other_button(source, 4); // forward
  post_other_button(source, 2); // middle
  // 50 pixels is one wheel click; a positive second wheel scrolls left.
  post_wheels(source, 0, 50);
  post_wheels(source, 0, -50);
  post_wheels(source, 50, 0);
  CFRelease(source);
  EXPECT_EQ(
      recorder.collect(),
      (std::vector<std::string>{"button 8 down", "button 8 up", "button 9 down", "button 9 up",
                                "button 2 down", "button 2 up", "button 6 down", "button 6 up",
                                "button 7 down", "button 7 up", "button 4 down", "button 4 up"}));
}

TEST(coregraphics_post, posts_are_kept_only_when_asked_and_only_the_latest) {
  // Nothing to deliver to: only the record is under test.
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved =
      display ? std::optional<std::string>{display} : std::nullopt;
  ::unsetenv("DISPLAY");

  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStatePrivate);
  const auto post_keys = [&](int count) {
    for (int i = 0; i < count; ++i) {
      CGEventRef key = CGEventCreateKeyboardEvent(source, static_cast<CGKeyCode>(i % 128), true);
      CGEventPost(kCGSessionEventTap, key);
      CFRelease(key);
    }
  };

  post_keys(100);
  CGWarpMouseCursorPosition(CGPoint{1.0, 2.0});
  EXPECT_TRUE(macsim::cg::posted_events().empty());

  macsim::cg::record_posted_events(true);
  CGWarpMouseCursorPosition(CGPoint{3.0, 4.0});
  post_keys(3);
  auto kept = macsim::cg::posted_events();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_TRUE(kept[0].warp);
  EXPECT_EQ(kept[0].location.x, 3.0);
  EXPECT_EQ(kept[3].type, kCGEventKeyDown);
  EXPECT_EQ(kept[3].key_code, 2);

  // Past the maximum the oldest go: the four above and the first seven of these.
  post_keys(static_cast<int>(macsim::cg::max_recorded_events) + 7);
  kept = macsim::cg::posted_events();
  ASSERT_EQ(kept.size(), macsim::cg::max_recorded_events);
  EXPECT_FALSE(kept.front().warp);
  EXPECT_EQ(kept.front().key_code, 7);

  macsim::cg::record_posted_events(false);
  EXPECT_TRUE(macsim::cg::posted_events().empty());
  post_keys(5);
  EXPECT_TRUE(macsim::cg::posted_events().empty());
  CFRelease(source);

  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  }
}

// Each delivered press can be told apart once from the presses of others (typed or
// injected by another client), whether or not posts are recorded.
TEST(coregraphics_post, delivered_presses_are_recognised_once_each) {
  tf::testsupport::x_session_t x{{.width = 320, .height = 240, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned p = XKeysymToKeycode(display, XK_p);
  const unsigned q = XKeysymToKeycode(display, XK_q);
  XCloseDisplay(display);

  EXPECT_FALSE(macsim::cg::take_posted_key_press(p));
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  for (const bool down : {true, false, true, false}) {
    CGEventRef event = CGEventCreateKeyboardEvent(source, 35, down); // P, twice
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
  }
  CFRelease(source);
  EXPECT_FALSE(macsim::cg::take_posted_key_press(q));
  EXPECT_TRUE(macsim::cg::take_posted_key_press(p));
  EXPECT_TRUE(macsim::cg::take_posted_key_press(p));
  EXPECT_FALSE(macsim::cg::take_posted_key_press(p));

  EXPECT_EQ(macsim::cg::mac_key_code(XK_p), 35);
  EXPECT_EQ(macsim::cg::mac_key_code(XK_P), 35);
  EXPECT_EQ(macsim::cg::mac_key_code(XK_Escape), 53);
  EXPECT_EQ(macsim::cg::mac_key_code(0x10FFFF), -1);
}

} // namespace
