#pragma once
// One player run: the `stream` process, its standard input in the session's control slot,
// its status lines handed one at a time to the handlers, the watches on it, and the one
// outcome answered when the process is gone.

#include "session/record.h"
#include "shell/player_prefs.h"
#include "webshell/app.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {
class WaitClock;
}

namespace player {

struct RunContext {
  std::filesystem::path program;
  std::vector<std::string> arguments; // the whole `stream` command line, first word "stream"
  // 8 s when the first-picture watch is armed, else none.
  std::optional<std::chrono::steady_clock::duration> picture_watch;
  std::shared_ptr<session::Session> session;
  webshell::App app;
  std::string route;    // the chosen endpoint's kind: "lan", "tailscale", ...
  bool classic = false; // which player runs
  shell::PlayerPrefs host_prefs; // the player preferences for this host
  std::uint64_t generation = 0;  // this run's number among the session's runs
  bool marks = false;
  bool own_inputs = false;
  bool clip_editor = false;
  std::filesystem::path clip_edits; // clip_edits_folder() of the identity folder
  std::string host_name;            // the card's host name
  core::WaitClock* clock = nullptr; // what the watches' times go by; none: the steady clock

  std::string entry_word() const { return std::string{session::entry_word(session->request.entry)}; }
};

enum class OutcomeKind : std::uint8_t { normal = 0, failed = 1, lost = 2 };

// How a new player broke: 0 stopped unexpectedly, 1 its decoder or display failed, 2 it
// couldn't start the stream, 3 no picture.
enum class BreakReason : std::uint8_t {
  stopped = 0,
  decoder = 1,
  start = 2,
  no_picture = 3,
  none = 255
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::normal;
  std::string message;
  bool connected = false;
  BreakReason reason = BreakReason::none;
  bool operator==(const Outcome&) const = default;
};

// Runs the player until its process is gone; blocks the calling task meanwhile.
Outcome run(RunContext context);

// The user's text for a failed exit: `code` of a normal exit, or a signal.
std::string exit_message(bool exited_normally, std::uint8_t code,
                         const std::optional<std::string>& last_error);

} // namespace player
