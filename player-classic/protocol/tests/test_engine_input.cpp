// Input sent through the library reaches our engine and what it drives: keys, text, clicks
// and both wheels at an X client of the test on the engine's private X server, the pointer
// where the player aimed, and controllers as virtual gamepads at a stand-in gamepad broker.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "engine_driver.h"
#include "fake_gamepad_broker.h"
#include "system_broker_place.h"
#include "log_capture.h"
#include "x_session.h"
#include "x_event_recorder.h"

namespace {

using namespace std::chrono_literals;
using conn_test::recorder_t;

constexpr int k_width = 1280;
constexpr int k_height = 720;

std::pair<int, int> pointer(const tf::testsupport::x_session_t& x) {
  const auto out = x.xdotool({"getmouselocation", "--shell"}).output;
  int px = -1;
  int py = -1;
  if (std::sscanf(out.c_str(), "X=%d\nY=%d", &px, &py) != 2) {
    return {-1, -1};
  }
  return {px, py};
}

bool pointer_at(const tf::testsupport::x_session_t& x, std::pair<int, int> want) {
  for (int i = 0; i < 200; ++i) {
    if (pointer(x) == want) {
      return true;
    }
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

class engine_input : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
    x_ = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = k_width, .height = k_height});
    ASSERT_TRUE(x_->ok()) << x_->error();
  }
  void TearDown() override {
    QbStopConnection();
    driver_.reset();
  }

  // The engine on the private X server, a stream running and its first video received (the
  // engine maps pointer positions once it captures).
  void play() {
    driver_ = std::make_unique<engine_test::driver_t>(TF_ENGINE_PATH);
    driver_->host.set_display(x_->display());
    driver_->host.add_option("encoder=software");
    driver_->host.add_option("key_repeat_delay=0");
    ASSERT_TRUE(driver_->launch());
    ASSERT_EQ(driver_->start(), 0) << test_log::text() << "\nthe engine:\n"
                                   << driver_->host.output();
    ASSERT_TRUE(test_log::wait_for("Received first video packet", 60000)) << test_log::text();
  }

  std::unique_ptr<tf::testsupport::x_session_t> x_;
  std::unique_ptr<engine_test::driver_t> driver_;
};

} // namespace

TEST_F(engine_input, pointer_buttons_wheels_keys_and_text_reach_the_x_client) {
  tf::testsupport::x_event_recorder_t recorder{x_->display(), k_width, k_height};
  ASSERT_TRUE(recorder.ok());
  x_->xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  ASSERT_NO_FATAL_FAILURE(play());

  // Absolute positions land on the pixel aimed at, the last row and column included.
  struct point_t {
    short x, y, w, h;
    std::pair<int, int> at;
  };
  for (const point_t& p : {point_t{640, 360, k_width, k_height, {640, 360}},
                          point_t{1279, 719, k_width, k_height, {1279, 719}},
                          point_t{0, 0, k_width, k_height, {0, 0}},
                          point_t{320, 180, k_width / 2, k_height / 2, {640, 360}},
                          point_t{101, 57, k_width, k_height, {101, 57}}}) {
    ASSERT_EQ(QbSendMousePositionEvent(p.x, p.y, p.w, p.h), 0);
    EXPECT_TRUE(pointer_at(*x_, p.at)) << p.x << "," << p.y << " in " << p.w << "x" << p.h
                                       << ": pointer at " << pointer(*x_).first << ","
                                       << pointer(*x_).second;
  }
  // Relative motion from there.
  ASSERT_EQ(QbSendMouseMoveEvent(15, -10), 0);
  EXPECT_TRUE(pointer_at(*x_, {116, 47}));
  ASSERT_EQ(QbSendMousePositionEvent(640, 360, k_width, k_height), 0);
  ASSERT_TRUE(pointer_at(*x_, {640, 360}));
  recorder.take(0);

  QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_RIGHT);
  QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_RIGHT);
  QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_LEFT);
  QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_LEFT);
  EXPECT_EQ(recorder.take(4), (std::vector<std::string>{"button 3 down", "button 3 up",
                                                       "button 1 down", "button 1 up"}));
  // Wheels: a notch each way on both, and two half notches that make one.
  const std::pair<std::function<int()>, std::vector<std::string>> wheels[] = {
      {[] { return QbSendScrollEvent(1); }, {"button 4 down", "button 4 up"}},
      {[] { return QbSendScrollEvent(-1); }, {"button 5 down", "button 5 up"}},
      {[] { return QbSendHScrollEvent(1); }, {"button 7 down", "button 7 up"}},
      {[] { return QbSendHScrollEvent(-1); }, {"button 6 down", "button 6 up"}},
      {[] { return QbSendHighResScrollEvent(60) | QbSendHighResScrollEvent(60); },
       {"button 4 down", "button 4 up"}},
  };
  for (const auto& [send, want] : wheels) {
    ASSERT_EQ(send(), 0);
    EXPECT_EQ(recorder.take(want.size()), want);
  }

  // Keys with modifiers as separate keys.
  QbSendKeyboardEvent(0xA0, KEY_ACTION_DOWN, 0);
  QbSendKeyboardEvent(0x41, KEY_ACTION_DOWN, MODIFIER_SHIFT);
  QbSendKeyboardEvent(0x41, KEY_ACTION_UP, MODIFIER_SHIFT);
  QbSendKeyboardEvent(0xA0, KEY_ACTION_UP, 0);
  QbSendKeyboardEvent(0xA2, KEY_ACTION_DOWN, 0);
  QbSendKeyboardEvent(0x43, KEY_ACTION_DOWN, MODIFIER_CTRL);
  QbSendKeyboardEvent(0x43, KEY_ACTION_UP, MODIFIER_CTRL);
  QbSendKeyboardEvent(0xA2, KEY_ACTION_UP, 0);
  EXPECT_EQ(recorder.take(8),
            (std::vector<std::string>{"press Shift_L", "press A", "release A", "release Shift_L",
                                      "press Control_L", "press c", "release c",
                                      "release Control_L"}));

  // Text longer than one 32-byte piece, with a character of two bytes across byte 32. The
  // engine types characters it has no key for on eight spare keys it remaps in turn; eight
  // different characters keep each spare key on its first symbol, so the recorder names every
  // key right however late it reads.
  const std::string ascii = "abcdefgabcdefgabcdefgabcdefgabc"; // 31 bytes
  const std::string text = ascii + "\xC3\xA9" + "defgab";
  ASSERT_EQ(QbSendUtf8TextEvent(text.data(), static_cast<unsigned>(text.size())), 0);
  std::vector<std::string> typed;
  for (const char c : ascii + "X" + "defgab") {
    const std::string key = c == 'X' ? "eacute" : std::string(1, c);
    typed.push_back("press " + key);
    typed.push_back("release " + key);
  }
  EXPECT_EQ(recorder.take(typed.size()), typed);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0) << test_log::text();
  EXPECT_EQ(driver_->host.output().find("Failed to verify tag"), std::string::npos);
}

// The engine's virtual gamepads live in a broker daemon at a fixed, root-owned place; the test
// stands in for it there.
TEST_F(engine_input, controllers_become_virtual_gamepads_at_the_broker) {
  if (const std::string why = test::system_broker_unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  test::system_broker_place_t place;
  test::fake_gamepad_broker_t broker{test::system_broker_socket};

  ASSERT_NO_FATAL_FAILURE(play());
  // An Xbox controller with trigger motors: the engine makes an Xbox Series pad of it.
  ASSERT_EQ(QbSendControllerArrivalEvent(0, 0x1, LI_CTYPE_XBOX, 0xFFFF,
                                         LI_CCAP_ANALOG_TRIGGERS | LI_CCAP_RUMBLE |
                                             LI_CCAP_TRIGGER_RUMBLE),
            0);
  ASSERT_TRUE(broker.wait_for([&] { return broker.created().size() == 1; }))
      << driver_->host.output();
  const auto pad = broker.created()[0];
  EXPECT_EQ(pad.family, 3u);
  EXPECT_EQ(pad.vendor_id, 0x045Eu);
  EXPECT_EQ(pad.product_id, 0x0B13u);

  // B, RB, back and down, the right trigger full, sticks at their ends: the pad's report has
  // 16-bit sticks (y grows downwards), 10-bit triggers, the hat at south, then the buttons.
  ASSERT_EQ(QbSendMultiControllerEvent(0, 0x1, B_FLAG | RB_FLAG | BACK_FLAG | DOWN_FLAG, 0, 0xFF,
                                       32767, -32768, -32768, 32767),
            0);
  EXPECT_TRUE(broker.wait_for(
      [&] { return test::has_report(broker.reports(), "01 FFFF FFFF 0000 0000 0000 FF03 05 62 00"); }))
      << driver_->host.output();
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
}
