#include "input_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tp_test {

using namespace std::chrono_literals;

namespace {

// The class the player gives its stream window (a pattern for xdotool).
const std::string k_StreamWindowClass = "^invalid\\.tallowfen\\.TallowfenPlayer$";

} // namespace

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

bool InputRig::start()
{
  preparePlayerFolders(cwd, home);
  if (!hostX.ok() || !playerX.ok() || !sharedSound().ok()) {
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
  pairPlayerIdentity(engine, identity, serverCert);
  return true;
}

void InputRig::spawnWith(const std::vector<std::string>& args, Env env)
{
  // Standard input stays open: the player reads commands there and ends at its end.
  pid = spawnWithInput(args, std::move(env), input);
}

void InputRig::spawn(const std::vector<std::string>& extra)
{
  std::vector<std::string> args = playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert);
  args.insert(args.end(), {"--codec", "auto"});
  args.insert(args.end(), extra.begin(), extra.end());
  Env env = userEnv(home, playerX.display());
  // Only the input matters here; the sound library's own allocations at exit do not.
  env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  spawnWith(args, std::move(env));
}

void InputRig::spawnAsUser(const std::string& windowMode, const std::string& soundServer)
{
  std::vector<std::string> args =
      playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert, windowMode);
  args.insert(args.end(), {"--codec", "auto"});
  spawnWith(args, userEnv(home, playerX.display(), soundServer));
}

bool InputRig::waitForEvent(const std::string& event, int timeoutMs) const
{
  return waitForEvents(out, event, 1, timeoutMs);
}

bool InputRig::findWindow()
{
  for (int i = 0; i < 300; i++) {
    // The stream window carries the player's app id as its class, which its page does not:
    // when "connected" is printed the page may still be shown and the stream window not yet
    // made, and the page, hidden a moment later, would be taken for it. Of those, the largest:
    // the renderer's own windows carry the class too, unmapped. Both the process and the class
    // must match (--all): by default xdotool takes a window that matches either.
    const auto found = playerX.xdotool(
        {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--classname", k_StreamWindowClass});
    std::istringstream ids(found.status == 0 ? found.output : std::string());
    long bestArea = 0;
    for (std::string id; std::getline(ids, id);) {
      const std::string geometry = playerX.xdotool({"getwindowgeometry", "--shell", id}).output;
      int x = 0;
      int y = 0;
      int width = 0;
      int height = 0;
      if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &width, &height) == 4 &&
          static_cast<long>(width) * height > bestArea) {
        bestArea = static_cast<long>(width) * height;
        playerWindow = id;
        windowX = x;
        windowY = y;
      }
    }
    if (bestArea > 0) {
      playerX.xdotool({"windowactivate", "--sync", playerWindow});
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void InputRig::clientOrigin()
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

void InputRig::moveInWindow(int x, int y)
{
  // Through the test extension, as a real mouse moves, to the window wherever the window
  // manager has put it by now.
  clientOrigin();
  playerX.xdotool({"mousemove", "--sync", std::to_string(windowX + x), std::to_string(windowY + y)});
}

void InputRig::streamTo(tf::testsupport::x_event_recorder_t& recorder, const std::vector<std::string>& extra)
{
  hostX.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  spawn(extra);
  ASSERT_TRUE(waitForEvent("connected")) << diagnostics();
  ASSERT_TRUE(findWindow()) << diagnostics();
}

void InputRig::streamAsUserTo(tf::testsupport::x_event_recorder_t& recorder, const std::string& windowMode,
                              const std::string& soundServer)
{
  hostX.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  spawnAsUser(windowMode, soundServer);
  ASSERT_TRUE(waitForEvent("connected")) << diagnostics();
  ASSERT_TRUE(findWindow()) << diagnostics();
}

bool InputRig::waitUntilKeysGoThrough(tf::testsupport::x_event_recorder_t& recorder)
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

std::string InputRig::diagnostics() const
{
  // The player's windows as the display has them now, with the one taken for the stream's.
  std::string windows = "stream window " + (playerWindow.empty() ? std::string("none") : playerWindow) + "\n";
  if (pid > 0) {
    std::istringstream ids(playerX.xdotool({"search", "--pid", std::to_string(pid)}).output);
    for (std::string id; std::getline(ids, id);) {
      const std::string info = playerX.run({"xwininfo", "-id", id}).output;
      const size_t state = info.find("Map State: ");
      std::string windowClass = playerX.run({"xprop", "-id", id, "WM_CLASS"}).output;
      windowClass.erase(std::min(windowClass.find('\n'), windowClass.size()));
      windows += id + " " + windowClass + ", " +
                 (state == std::string::npos ? std::string("gone") : info.substr(state, info.find('\n', state) - state)) +
                 "\n";
    }
  }
  return "stdout:\n" + readFile(out) + "\nstderr:\n" + readFile(err) + "\nlog:\n" + log() + "\nengine:\n" +
         engine.output() + "\nwindows:\n" + windows;
}

InputRig::~InputRig()
{
  if (pid > 0) {
    kill(-pid, SIGKILL);
    waitFor(pid, 10000);
  }
}

} // namespace tp_test
