#pragma once
// kestrove-player as the desktop app runs it: a child process with its standard input on a
// pipe and standard output and error captured apart.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "pulse_session.h"
#include "x_session.h"

namespace kp_test {

std::string player_path();

class PlayerProcess {
public:
  struct Setup {
    std::vector<std::string> args{};
    std::vector<std::string> env{};   // "NAME=value", added to the test's environment (less
                                      // its switch_variables())
    std::vector<std::string> unset{}; // names removed from it
    bool close_stdout = false;      // standard output is a pipe whose reader is gone
    std::string netns{};            // a network namespace under /run/netns to run in; empty:
                                    // the test's own
  };
  explicit PlayerProcess(const Setup& setup);
  ~PlayerProcess();

  void write_stdin(const std::string& text);
  void close_stdin();
  void signal(int sig) const;
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;
  std::vector<std::string> out_lines() const;
  // Polls standard output until it holds text.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const;
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path dir_;
};

// What a user's session may carry that would choose a renderer, a driver, a back end or a test
// path for the player. None of it reaches a player started here from the test's own
// environment; a test about one of them sets it in Setup::env.
const std::vector<std::string>& switch_variables();

// The PulseAudio server the test process's players share, started on first use.
tf::testsupport::pulse_session_t& shared_sound();

// What a user's desktop gives the player: this X display and the shared sound server.
std::vector<std::string> user_env(const std::string& display);

struct Result {
  int code;
  std::string out, err;
};
// Runs to its end (killed after the time-out, code -1).
Result run_player(const PlayerProcess::Setup& setup, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The status lines of this event that the player has printed so far, in order.
std::vector<nlohmann::json> events(const PlayerProcess& p, const std::string& name);

// The window with exactly this title, or "" when none shows up in time.
std::string find_window(const tf::testsupport::x_session_t& x, const std::string& title);

// Asks the window manager to close the window, as a click on its close button does.
void close_window(const tf::testsupport::x_session_t& x, const std::string& id);

// Writes the whole file, replacing what was there.
void write_file(const std::filesystem::path& path, const std::string& text);

} // namespace kp_test
