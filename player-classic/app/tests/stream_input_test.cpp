// The user's keyboard and mouse through the built tallowfen-player to our engine, in the
// absolute and relative mouse modes and across a focus loss (the rig: input_rig.h).

#include "input_rig.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

using tp_test::InputRig;
using tp_test::pointerOf;

constexpr int k_Width = tp_test::k_HostWidth;
constexpr int k_Height = tp_test::k_HostHeight;

} // namespace

// Waits until the host pointer follows the stream window's pointer: the engine maps positions
// once it captures, and the player's event loop is free once its decoder runs. The stream
// fills the window, so a point lands on the same point of the host's screen (a fraction may
// round to a neighbour).
bool near(std::pair<int, int> a, std::pair<int, int> b)
{
  return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1;
}

std::vector<std::string> withoutLeftCtrl(std::vector<std::string> events)
{
  events.erase(std::remove_if(events.begin(), events.end(),
                              [](const std::string& e) { return e.find("Control_L") != std::string::npos; }),
               events.end());
  return events;
}

bool followsTo(InputRig& rig, std::pair<int, int> point, int tries)
{
  for (int i = 0; i < tries; i++) {
    rig.moveInWindow(point.first + i % 2, point.second);
    std::this_thread::sleep_for(250ms);
    if (near(pointerOf(rig.hostX), {point.first + i % 2, point.second})) {
      return true;
    }
  }
  return false;
}

TEST(PlayerInput, AbsoluteClicksKeysAndWheelReachTheEngineDisplayAndFocusLossReleasesKeys)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
  ASSERT_TRUE(recorder.ok());
  ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {"--absolute-mouse"}));
  ASSERT_TRUE(followsTo(rig, {400, 300}, 120)) << pointerOf(rig.hostX).first << "," << pointerOf(rig.hostX).second
                                               << "\n" << rig.diagnostics();

  // The click at the mapped point.
  EXPECT_TRUE(followsTo(rig, {900, 500}, 8)) << pointerOf(rig.hostX).first << "," << pointerOf(rig.hostX).second;
  recorder.take(0);
  rig.playerX.xdotool({"click", "1"});
  EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button 1 down", "button 1 up"}));
  EXPECT_TRUE(near(pointerOf(rig.hostX), {900, 500}));

  // Keys of the scan-code table, Shift held around a capital (in the order the test
  // extension typed them).
  rig.playerX.xdotool({"type", "--delay", "50", "Hi1"});
  EXPECT_EQ(recorder.take(8), (std::vector<std::string>{"press Shift_L", "press H", "release Shift_L", "release h",
                                                        "press i", "release i", "press 1", "release 1"}))
      << rig.diagnostics();
  // Right Ctrl arrives as itself. (The player sends its own Ctrl modifier with it, and the
  // engine as built adds a left Ctrl for that modifier, released with it.)
  rig.playerX.xdotool({"key", "--delay", "50", "Control_R", "Return", "F5", "Up"});
  EXPECT_EQ(withoutLeftCtrl(recorder.take(10)),
            (std::vector<std::string>{"press Control_R", "release Control_R", "press Return", "release Return",
                                      "press F5", "release F5", "press Up", "release Up"}));

  // Other buttons and whole wheel steps.
  rig.playerX.xdotool({"click", "3"});
  EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button 3 down", "button 3 up"}));
  for (const auto& [button, want] : std::vector<std::pair<std::string, std::string>>{
           {"4", "button 4"}, {"5", "button 5"}, {"6", "button 6"}, {"7", "button 7"}}) {
    rig.playerX.xdotool({"click", button});
    EXPECT_EQ(recorder.take(2), (std::vector<std::string>{want + " down", want + " up"})) << "X button " << button;
  }

  // Keys held when the stream window loses the focus are let go at the host.
  rig.playerX.xdotool({"keydown", "Control_R"});
  rig.playerX.xdotool({"keydown", "b"});
  EXPECT_EQ(withoutLeftCtrl(recorder.take(3)), (std::vector<std::string>{"press Control_R", "press b"}));
  const unsigned long other =
      rig.playerX.create_window({.x = 1500, .y = 800, .width = 200, .height = 200, .title = "elsewhere"});
  rig.playerX.xdotool({"windowactivate", "--sync", std::to_string(other)});
  std::vector<std::string> released = withoutLeftCtrl(recorder.take(3));
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"release Control_R", "release b"})) << rig.diagnostics();
  rig.playerX.xdotool({"keyup", "b"});
  rig.playerX.xdotool({"keyup", "Control_R"});
  EXPECT_TRUE(recorder.take(0).empty());
}

TEST(PlayerInput, InTheRelativeModeMotionMovesTheHostPointerByAsMuch)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
  ASSERT_TRUE(recorder.ok());
  ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {}));

  ASSERT_TRUE(rig.waitUntilKeysGoThrough(recorder)) << rig.diagnostics();
  recorder.take(0);

  // A windowed stream in the relative mode captures on the first click, which is not sent.
  rig.playerX.xdotool({"click", "1"});
  std::this_thread::sleep_for(500ms);
  rig.hostX.xdotool({"mousemove", "--sync", "600", "300"});
  const std::pair<int, int> before = pointerOf(rig.hostX);
  rig.playerX.xdotool({"mousemove_relative", "--", "40", "25"});
  std::pair<int, int> after = before;
  for (int i = 0; i < 200 && after != std::pair<int, int>{before.first + 40, before.second + 25}; i++) {
    std::this_thread::sleep_for(50ms);
    after = pointerOf(rig.hostX);
  }
  EXPECT_EQ(after, (std::pair<int, int>{before.first + 40, before.second + 25})) << rig.diagnostics();
  EXPECT_TRUE(recorder.take(0).empty());
}
