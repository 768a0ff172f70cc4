// The user's keyboard and mouse through the built tallowfen-player to our engine: the engine
// captures and drives one private X display, where a window of the test writes down the keys
// and buttons it receives; the player shows the stream on a second display, where the X
// server's test extension types and clicks into the stream window.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"
#include "x_event_recorder.h"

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

constexpr int k_Width = 1280;
constexpr int k_Height = 720;

std::pair<int, int> pointerOf(const tf::testsupport::x_session_t& x)
{
  const std::string out = x.xdotool({"getmouselocation", "--shell"}).output;
  int px = -1;
  int py = -1;
  if (std::sscanf(out.c_str(), "X=%d\nY=%d", &px, &py) != 2) {
    return {-1, -1};
  }
  return {px, py};
}

struct InputRig {
  tp_test::TempDir dir;
  std::string cwd = dir.file("cwd");
  std::string home = dir.file("home");
  tf::testsupport::x_session_t hostX{{.width = k_Width, .height = k_Height}};
  tf::testsupport::x_session_t playerX{{.width = 1920, .height = 1080}};
  test::engine_host_t engine{TF_ENGINE_PATH};
  std::string identity = dir.file("paired");
  std::string serverCert = dir.file("engine.pem");
  std::string out = dir.file("out");
  std::string err = dir.file("err");
  tp_test::InputPipe input;
  int pid = -1;
  std::string playerWindow;
  int windowX = 0;
  int windowY = 0;

  bool start()
  {
    tp_test::preparePlayerFolders(cwd, home);
    if (!hostX.ok() || !playerX.ok()) {
      return false;
    }
    engine.pair_client();
    engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
    engine.set_display(hostX.display());
    engine.add_option("encoder=software");
    engine.add_option("key_repeat_delay=0");
    if (!engine.start() || !engine.hold_lease()) {
      return false;
    }
    tp_test::pairPlayerIdentity(engine, identity, serverCert);
    return true;
  }

  void spawn(const std::vector<std::string>& extra)
  {
    std::vector<std::string> args = tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert);
    args.insert(args.end(), {"--codec", "auto"});
    args.insert(args.end(), extra.begin(), extra.end());
    tp_test::RunOptions o;
    o.cwd = cwd;
    o.env = tp_test::playerEnv(home, playerX.display());
    // Only the input matters here; the sound library's own allocations at exit do not.
    o.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    // Standard input stays open: the player reads commands there and ends at its end.
    o.stdinFd = input.readEnd();
    pid = tp_test::spawn(args, o, out, err);
    input.closeReadEnd();
  }

  bool waitForEvent(const std::string& event, int timeoutMs = 180000) const
  {
    return tp_test::waitForEvents(out, event, 1, timeoutMs);
  }

  // The stream window on the player's display, activated, with its place on the screen.
  bool findWindow()
  {
    for (int i = 0; i < 300; i++) {
      const auto found = playerX.xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
      if (found.status == 0 && !found.output.empty()) {
        playerWindow = found.output.substr(0, found.output.find('\n'));
        playerX.xdotool({"windowactivate", "--sync", playerWindow});
        const std::string geometry = playerX.xdotool({"getwindowgeometry", "--shell", playerWindow}).output;
        if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d", &windowX, &windowY) == 2) {
          return true;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The window's own top left corner on the screen (inside the manager's frame).
  void clientOrigin()
  {
    auto found = playerX.run({"xwininfo", "-id", playerWindow});
    if (found.status != 0 && findWindow()) {
      // The window first found was gone: the player shows others before its stream window.
      found = playerX.run({"xwininfo", "-id", playerWindow});
    }
    const std::string& info = found.output;
    const size_t xAt = info.find("Absolute upper-left X:");
    const size_t yAt = info.find("Absolute upper-left Y:");
    if (xAt != std::string::npos && yAt != std::string::npos) {
      windowX = std::atoi(info.c_str() + xAt + 22);
      windowY = std::atoi(info.c_str() + yAt + 22);
    }
  }

  void moveInWindow(int x, int y)
  {
    // Through the test extension, as a real mouse moves, to the window wherever the window
    // manager has put it by now.
    clientOrigin();
    playerX.xdotool({"mousemove", "--sync", std::to_string(windowX + x), std::to_string(windowY + y)});
  }

  // The player streams with `extra`, its window found, while the host's recorder window has
  // the focus.
  void streamTo(tf::testsupport::x_event_recorder_t& recorder, const std::vector<std::string>& extra)
  {
    hostX.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
    spawn(extra);
    ASSERT_TRUE(waitForEvent("connected")) << diagnostics();
    ASSERT_TRUE(findWindow()) << diagnostics();
  }

  // Keys go through once the player's loop runs (its decoder set-up holds it at first): types
  // "x" into the middle of the window until the host sees it.
  bool waitUntilKeysGoThrough(tf::testsupport::x_event_recorder_t& recorder)
  {
    moveInWindow(640, 360);
    for (int i = 0; i < 60; i++) {
      playerX.xdotool({"key", "x"});
      if (!recorder.take(2, 1s).empty()) {
        return true;
      }
    }
    return false;
  }

  std::string log() const { return tp_test::playerLogs(cwd); }

  std::string diagnostics() const
  {
    return "stdout:\n" + tp_test::readFile(out) + "\nstderr:\n" + tp_test::readFile(err) + "\nlog:\n" + log();
  }

  ~InputRig()
  {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      tp_test::waitFor(pid, 10000);
    }
  }
};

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

// A long run of typed keys reaches the host in order, each key pressed and released once and
// none left held; then the stream ends as the user ends it, through standard input or the
// window's close, with its final status line and exit code.
TEST(PlayerInput, ARunOfTypedKeysReachesTheHostInOrderAndTheUserEndsTheStream)
{
  struct Ending {
    const char* name;
    const char* final;
  };
  for (const Ending ending : {Ending{"quit", "ended quit_requested 0"}, Ending{"close", "ended user_quit 0"}}) {
    SCOPED_TRACE(ending.name);
    InputRig rig;
    ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
    tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
    ASSERT_TRUE(recorder.ok());
    ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {}));

    ASSERT_TRUE(rig.waitUntilKeysGoThrough(recorder)) << rig.diagnostics();
    std::this_thread::sleep_for(500ms);
    recorder.take(0);

    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    std::vector<std::string> want;
    for (size_t i = 0; i < 200; i++) {
      const char c = alphabet[(i * 7) % alphabet.size()];
      text += c;
      want.push_back(std::string("press ") + c);
      want.push_back(std::string("release ") + c);
    }
    rig.playerX.xdotool({"type", "--delay", "15", text});
    EXPECT_EQ(recorder.take(want.size(), 60s), want) << rig.diagnostics();
    // Nothing more: no key still down to repeat or be let go later.
    EXPECT_TRUE(recorder.take(0, 1s).empty());

    if (std::string(ending.name) == "quit") {
      ASSERT_TRUE(rig.input.write("QUIT\n")) << rig.diagnostics();
    } else {
      ASSERT_EQ(rig.playerX.wmctrl({"-i", "-c", rig.playerWindow}).status, 0) << rig.diagnostics();
    }
    const int status = tp_test::waitFor(rig.pid, 120000);
    rig.pid = -1;
    EXPECT_EQ(status, 0) << rig.diagnostics();
    const std::vector<std::string> ended = tp_test::eventLines(rig.out, "ended");
    ASSERT_EQ(ended.size(), 1u) << rig.diagnostics();
    EXPECT_EQ(tp_test::jq(ended.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"), ending.final)
        << rig.diagnostics();
    EXPECT_TRUE(tp_test::eventLines(rig.out, "error").empty()) << rig.diagnostics();
  }
}
