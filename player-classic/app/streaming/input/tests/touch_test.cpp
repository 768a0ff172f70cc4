// Touch through the session's event routing, in a 1000 × 1000 window of a private X server
// showing a 1920 × 1080 stream (video region 0, 218, 1000, 563): touch packets when the host
// takes them, else the emulated mouse with its double tap and long press; the trackpad mode
// with real touches that SDL makes from the X pointer.

#include "input_capture.h"
#include "input_test_support.h"

#include "streamingpreferences.h"
#include "x_session.h"

#include <QByteArrayView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using input_test::capture_t;
using input_test::pump;

class touch_input : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    setenv("DISPLAY", x.display().c_str(), 1);
    // SDL's mouse then also reports as a direct touch device, the one a test can drive.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // That pointer stands in for a touch screen: its own mouse events are no user's mouse.
    SDL_SetEventFilter(dropPointerMouse, nullptr);
    SDL_AddEventWatch(noteFinger, this);
    window = SDL_CreateWindow("tallowfen touch test", 0, 0, 1000, 1000, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &session;
  }

  void TearDown() override {
    SDL_DelEventWatch(noteFinger, this);
    SDL_SetEventFilter(nullptr, nullptr);
    handler.reset();
    SessionTestAccess::setInputHandler(session, nullptr);
    Session::s_ActiveSession = nullptr;
    if (window != nullptr) {
      SDL_DestroyWindow(window);
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  static int SDLCALL dropPointerMouse(void*, SDL_Event* event) {
    switch (event->type) {
    case SDL_MOUSEMOTION:
      return event->motion.which == SDL_TOUCH_MOUSEID ? 1 : 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return event->button.which == SDL_TOUCH_MOUSEID ? 1 : 0;
    case SDL_MOUSEWHEEL:
      return event->wheel.which == SDL_TOUCH_MOUSEID ? 1 : 0;
    default:
      return 1;
    }
  }

  // The times SDL gave the emulated finger's touches and lifts as it read them from the X
  // server; the handler judges a tap on these.
  static int SDLCALL noteFinger(void* self, SDL_Event* event) {
    if ((event->type == SDL_FINGERDOWN || event->type == SDL_FINGERUP) &&
        event->tfinger.touchId == SDL_MOUSE_TOUCHID) {
      auto* test = static_cast<touch_input*>(self);
      const std::lock_guard lock(test->fingerMutex);
      (event->type == SDL_FINGERDOWN ? test->touchedAt : test->liftedAt) = event->tfinger.timestamp;
    }
    return 0;
  }

  // How long SDL had the finger down from its last touch to its last lift.
  Uint32 lastTouchMs() {
    const std::lock_guard lock(fingerMutex);
    return liftedAt - touchedAt;
  }

  // The handler's timers run on SDL's unless `scheduler` is given.
  void startHandler(bool absolute, InputTimers::Scheduler* scheduler = nullptr) {
    prefs.absoluteTouchMode = absolute;
    handler = std::make_unique<SdlInputHandler>(prefs, 1920, 1080, SDL_GetTicks, scheduler);
    handler->setWindow(window);
    SessionTestAccess::setInputHandler(session, handler.get());
    pump(session);
  }

  void finger(Uint32 type, SDL_FingerID id, float fx, float fy, Uint32 timestamp) {
    SDL_Event event{};
    event.tfinger.type = type;
    event.tfinger.timestamp = timestamp;
    event.tfinger.touchId = SDL_MOUSE_TOUCHID;
    event.tfinger.fingerId = id;
    event.tfinger.x = fx;
    event.tfinger.y = fy;
    event.tfinger.pressure = 1.0f;
    SessionTestAccess::handleEvent(session, event);
    // The library merges a position into one still waiting to go; let each go on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  tf::testsupport::x_session_t x{{.width = 1280, .height = 1024}};
  SDL_Window* window = nullptr;
  StreamingPreferences prefs;
  Session session;
  input_test::virtual_timers_t timers;
  std::unique_ptr<SdlInputHandler> handler;
  std::mutex fingerMutex;
  Uint32 touchedAt = 0;
  Uint32 liftedAt = 0;
};

TEST_F(touch_input, touch_packets_when_the_host_takes_them) {
  capture_t capture(LI_FF_PEN_TOUCH_EVENTS);
  startHandler(true);
  EXPECT_EQ(handler->videoRegion().y, 218);
  EXPECT_EQ(handler->videoRegion().h, 563);

  const SDL_FingerID wide = static_cast<SDL_FingerID>(0x100000005LL);
  char bytes[sizeof wide];
  std::memcpy(bytes, &wide, sizeof bytes);
  const unsigned crc = qChecksum(QByteArrayView(bytes, sizeof bytes));

  finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f, 100);
  finger(SDL_FINGERMOTION, 5, 0.25f, 0.05f, 110);
  finger(SDL_FINGERUP, 5, 0.25f, 0.05f, 120);
  finger(SDL_FINGERDOWN, wide, 1.0f, 1.0f, 130);
  const auto lines = capture.settle();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "touch 1 pointer 5 at 0.500 0.501 pressure 1.00 rotation ffff",
                       // Above the picture: clamped to its top edge.
                       "touch 3 pointer 5 at 0.250 0.000 pressure 1.00 rotation ffff",
                       "touch 2 pointer 5 at 0.250 0.000 pressure 1.00 rotation ffff",
                       "touch 1 pointer " + std::to_string(crc) +
                           " at 1.000 1.000 pressure 1.00 rotation ffff",
                   }));
}

TEST_F(touch_input, one_finger_drives_the_mouse_without_the_touch_feature) {
  capture_t capture;
  startHandler(true, &timers);

  // A tap: position and left press; on lift position, left and right release.
  finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f, 1000);
  finger(SDL_FINGERUP, 1, 0.5f, 0.5f, 1050);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"position 500 282 in 1000 563", "press 1",
                                      "position 500 282 in 1000 563", "release 1", "release 3"}));

  // A second tap soon and close by sends no position: it clicks where the first one did.
  finger(SDL_FINGERDOWN, 1, 0.51f, 0.5f, 1200);
  finger(SDL_FINGERUP, 1, 0.51f, 0.5f, 1250);
  EXPECT_EQ(capture.settle(), (std::vector<std::string>{"press 1", "position 510 282 in 1000 563",
                                                        "release 1", "release 3"}));

  // Held still for 650 ms: the press becomes a right press until the finger lifts.
  finger(SDL_FINGERDOWN, 1, 0.2f, 0.5f, 5000);
  timers.advance(649);
  EXPECT_EQ(capture.settle(), (std::vector<std::string>{"position 200 282 in 1000 563", "press 1"}));
  timers.advance(1);
  EXPECT_EQ(capture.settle(), (std::vector<std::string>{"release 1", "press 3"}));
  timers.advance(250);
  finger(SDL_FINGERUP, 1, 0.2f, 0.5f, 5900);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"position 200 282 in 1000 563", "release 1", "release 3"}));

  // A finger that moves away at once is no long press; other fingers are not followed.
  finger(SDL_FINGERDOWN, 1, 0.2f, 0.5f, 9000);
  finger(SDL_FINGERMOTION, 7, 0.9f, 0.9f, 9010);
  finger(SDL_FINGERMOTION, 1, 0.3f, 0.5f, 9020);
  timers.advance(900);
  finger(SDL_FINGERUP, 1, 0.3f, 0.5f, 9900);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"position 200 282 in 1000 563", "press 1",
                                      "position 300 282 in 1000 563",
                                      "position 300 282 in 1000 563", "release 1", "release 3"}));
}

TEST_F(touch_input, long_press_timer_stops_with_the_handler) {
  capture_t capture;
  startHandler(true, &timers);
  finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f, 1000);
  handler.reset();
  timers.advance(900);
  EXPECT_EQ(capture.settle(),
            (std::vector<std::string>{"position 500 282 in 1000 563", "press 1"}));
}

// The screen as a trackpad, with real touches: SDL makes them from the X pointer's left button.
TEST_F(touch_input, trackpad_taps_drags_and_motion) {
  capture_t capture;
  startHandler(false);
  const std::string window = std::to_string(input_test::x11Window(this->window));
  ASSERT_NE(window, "0") << SDL_GetError();
  x.xdotool({"mousemove", "--window", window, "500", "500"});
  pump(session, 200);
  capture.settle();

  const auto hold = [&](int ms) {
    x.xdotool({"mousedown", "1"});
    pump(session, ms);
    x.xdotool({"mouseup", "1"});
    pump(session, 300);
    return capture.settle();
  };

  // A short tap clicks the left button for 100 ms. One xdotool run makes the tap, so that a
  // loaded machine does not stretch it, while the events are taken as they come. A tap is one
  // that SDL had down for less than 250 ms, as it read its touch and its lift; where a machine
  // so busy held SDL back longer than that, the handler rightly saw a finger held (no click
  // below 650 ms), and the tap is made again.
  for (int tapped = 1;; ++tapped) {
    std::atomic<bool> done{false};
    std::thread tap([&] {
      x.xdotool({"mousedown", "1", "sleep", "0.05", "mouseup", "1"});
      done = true;
    });
    while (!done) {
      pump(session, 10);
    }
    tap.join();
    pump(session, 200);
    const auto lines = capture.settle();
    const Uint32 downMs = lastTouchMs();
    if (downMs < 250) {
      EXPECT_EQ(lines, (std::vector<std::string>{"press 1", "release 1"}))
          << "SDL had the finger down for " << downMs << " ms";
      break;
    }
    ASSERT_LT(tapped, 5) << "SDL had each of five taps down for 250 ms or more, the last "
                         << downMs << " ms";
    pump(session, 700);
    capture.settle();
  }
  // Held still past 650 ms: the left button stays down until the finger lifts.
  EXPECT_EQ(hold(1000), (std::vector<std::string>{"press 1", "release 1"}));

  // A finger that moves moves the pointer (by its share of the stream's size) and clicks nothing.
  x.xdotool({"mousedown", "1"});
  pump(session, 30);
  x.xdotool({"mousemove", "--window", window, "600", "500"});
  pump(session, 100);
  x.xdotool({"mouseup", "1"});
  pump(session, 300);
  const auto lines = capture.settle();
  ASSERT_FALSE(lines.empty());
  int dx = 0;
  for (const std::string& line : lines) {
    int x1 = 0;
    int y1 = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "move %d %d", &x1, &y1), 2) << line;
    dx += x1;
    EXPECT_EQ(y1, 0) << line;
  }
  // 100 of 1000 window points is a tenth of the 1920-pixel stream.
  EXPECT_NEAR(dx, 192, 2);
}

} // namespace
