#pragma once
// The user's answers to the system's privacy prompts, per service ("screen", "microphone",
// "accessibility", ...). A service nobody has scripted counts as granted.
//
// Scripted from the environment, read on every query:
//   TALLOWFEN_MACSIM_PERMISSIONS="screen=denied,microphone=not_determined"
// Entries are separated by commas, semicolons or blanks; the states are granted, denied and
// not_determined. A state set in-process (a prompt answered, a test) wins over the
// environment.

#include <optional>
#include <string>
#include <string_view>

namespace macsim::tcc {

enum class state_e { not_determined, denied, granted };

inline constexpr const char* environment_variable = "TALLOWFEN_MACSIM_PERMISSIONS";

state_e get(std::string_view service);
void set(std::string_view service, state_e state);
// Drops every in-process state; the environment applies again.
void reset();

// "granted", "denied", "not_determined"; empty for any other text.
std::optional<state_e> parse_state(std::string_view text);

} // namespace macsim::tcc
