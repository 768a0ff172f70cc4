#pragma once
// The `stream` command line both players start with: built from the chosen endpoint and the
// player preferences for the host, then cut to what the starting player says it accepts, so
// an older player never sees an option it doesn't know; and what that player can do during
// the run (marks, own inputs, clip editing, live quality).

#include "player/capabilities.h"
#include "shell/player_prefs.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {
class App;
}

namespace player {

struct CommandLineInputs {
  // The chosen endpoint.
  std::string address;
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;
  std::string app; // the pairing answer's app
  std::filesystem::path identity_dir;
  std::filesystem::path server_cert;
  std::string host_name;        // for the window
  shell::PlayerPrefs prefs;     // for this host, its own picture applied
  std::uint32_t native_fps = 0; // the host's own rate, 0 when unknown
  bool host_offers_mic = false;
  std::optional<Capabilities> capabilities; // of the player starting; none from an older one
  std::optional<Capabilities> classic_capabilities; // of the classic player, when known
  bool classic = false;                             // the classic player starts
  std::string entry;                                // the session's entry word, for the log
};

// What the started player can do during the run.
struct SessionFlags {
  bool marks = false;
  bool own_inputs = false;
  bool clip_editor = false;
  bool live_quality = false;
  bool operator==(const SessionFlags&) const = default;
};

struct CommandLine {
  std::vector<std::string> arguments; // "stream" first
  SessionFlags flags;
  // Set when the microphone was asked for but this player can't send it.
  std::optional<std::string> mic_notice;
};

CommandLine build_command_line(const CommandLineInputs& inputs);

// Tells the user (an `info` toast) and the log that this stream plays without the microphone.
void tell_mic_notice(const webshell::App& app, const CommandLineInputs& inputs,
                     const std::string& notice);

} // namespace player

namespace session {

// Some argument is exactly "--stats".
bool has_stats_option(const std::vector<std::string>& arguments);

} // namespace session
