#pragma once
// Streams from our engine to the built player for the tests that drive it as a user does: the
// engine captures and drives one private X display, where a window of the test writes down the
// keys and buttons it receives; the player shows the stream on a second display, where the X
// server's test extension types and clicks into the stream window.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_event_recorder.h"
#include "x_session.h"

#include <string>
#include <utility>
#include <vector>

namespace tp_test {

constexpr int k_HostWidth = 1280;
constexpr int k_HostHeight = 720;

// The host pointer's place, {-1, -1} when it cannot be read.
std::pair<int, int> pointerOf(const tf::testsupport::x_session_t& x);

struct InputRig : tp_test::PlayerFiles {
  tf::testsupport::x_session_t hostX{{.width = k_HostWidth, .height = k_HostHeight}};
  tf::testsupport::x_session_t playerX{{.width = 1920, .height = 1080}};
  test::engine_host_t engine{TF_ENGINE_PATH};
  InputPipe input;
  int pid = -1;
  std::string playerWindow;
  int windowX = 0;
  int windowY = 0;

  bool start();

  // The player streams as a user starts it (with the shared sound server), windowed, with
  // `extra`.
  void spawn(const std::vector<std::string>& extra);
  // The player as a user starts it: only the display, the sound server, the home and XDG
  // folders are set, and the window mode is the given flag ("" for the player's own default).
  void spawnAsUser(const std::string& windowMode, const std::string& soundServer);

  bool waitForEvent(const std::string& event, int timeoutMs = 180000) const;

  // The stream window on the player's display, activated, with its place on the screen.
  bool findWindow();
  // The window's own top left corner on the screen (inside the manager's frame).
  void clientOrigin();
  void moveInWindow(int x, int y);

  // The player streams with `extra`, its window found, while the host's recorder window has
  // the focus.
  void streamTo(tf::testsupport::x_event_recorder_t& recorder, const std::vector<std::string>& extra);
  // The same for a player started as a user starts it.
  void streamAsUserTo(tf::testsupport::x_event_recorder_t& recorder, const std::string& windowMode,
                      const std::string& soundServer);

  // Keys go through once the player's loop runs (its decoder set-up holds it at first): types
  // "x" into the middle of the window until the host sees it.
  bool waitUntilKeysGoThrough(tf::testsupport::x_event_recorder_t& recorder);

  std::string log() const { return playerLogs(cwd); }
  std::string diagnostics() const;

  InputRig() = default;
  InputRig(const InputRig&) = delete;
  InputRig& operator=(const InputRig&) = delete;
  ~InputRig();

private:
  void spawnWith(const std::vector<std::string>& args, Env env);
};

} // namespace tp_test
