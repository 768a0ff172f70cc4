#pragma once
// Our engine and a player as the stream benchmarks run them, as programs the way a user runs
// them: the engine on its synthetic display, paired with a player identity kept in a folder of
// its own, holding the desktop app's lease; a player streaming from it for a number of seconds
// with a home of its own on the benchmark's X display. The browser benchmarks run inside the
// browser-room namespace, which enter_room() goes into.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine_host.h"

namespace bench {

// Runs this program again inside the browser room (Chromium gathers no candidates on
// loopback alone) unless it runs there already: returns only when it does; exits when the
// room's script cannot be run.
void enter_room(const char* room_script, int argc, char** argv);

// Whether $DISPLAY names the X display the players open windows on; says so on stderr when
// not.
bool have_display();

class stream_host_t {
public:
  explicit stream_host_t(const std::string& engine_path);

  // The engine itself, for options before start and its API after.
  test::engine_host_t& engine() { return host_; }
  // Starts the engine and takes the lease; with `viewer`, its browser viewer serves on every
  // address and is waited for. False, with the engine's output on stderr, when it did not come
  // up.
  bool start(bool viewer = false);
  // "stream" with the host's loopback address and ports, the player's identity and the
  // host's certificate: a player's command line without its picture's choices.
  std::vector<std::string> stream_args() const;

private:
  test::engine_host_t host_;
  test::temp_dir_t files_;
};

// A player that streams for `seconds` once it says it is connected and then ends on SIGTERM,
// its home the given folder; its output, or empty (with the output on stderr) when it never
// connected.
std::string stream_player(const std::string& name, const std::string& binary,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& home, int seconds);

} // namespace bench
