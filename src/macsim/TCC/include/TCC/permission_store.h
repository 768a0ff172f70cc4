#pragma once
// The user's answers to the system's privacy prompts, per service ("screen", "microphone",
// "accessibility", "notifications", "system_audio", ...). A service nobody has scripted
// counts as granted.
//
// Scripted from the environment, read on every query:
//   TALLOWFEN_MACSIM_PERMISSIONS="screen=denied,microphone=not_determined"
// Entries are separated by commas, semicolons or blanks; the states are granted, denied,
// restricted and not_determined; the last entry for a service wins.
//
// The user's own changes (a prompt answered, a switch flipped in System Settings, a test)
// are kept in the writable layer, which wins over the environment: a file named by
// TALLOWFEN_MACSIM_PERMISSIONS_FILE (same syntax, re-read on every query, so another
// process may flip a permission while this one runs), or the process's memory when no
// file is named.

#include <optional>
#include <string>
#include <string_view>

namespace macsim::tcc {

enum class state_e { not_determined, denied, granted, restricted };

inline constexpr const char* environment_variable = "TALLOWFEN_MACSIM_PERMISSIONS";
inline constexpr const char* file_variable = "TALLOWFEN_MACSIM_PERMISSIONS_FILE";

state_e get(std::string_view service);
// Writes into the writable layer (the file when one is named).
void set(std::string_view service, state_e state);
// Drops every in-process state, prompt count and prompt answer; the file is left alone.
void reset();

// "granted", "denied", "restricted", "not_determined"; empty for any other text.
std::optional<state_e> parse_state(std::string_view text);
const char* state_name(state_e state);

// The system's prompt for service. It is counted; when the user has not decided yet and
// a test scripted an answer, that answer becomes the state. Without a scripted answer the
// user dismisses the prompt and nothing changes. Returns the state afterwards.
state_e prompt(std::string_view service);
int prompt_count(std::string_view service);
void set_prompt_answer(std::string_view service, state_e answer);
// Test control: while set, a prompt that gets no scripted answer stays on a screen nobody
// watches: the callers that wait for the user's answer never get one. reset() clears it.
void leave_prompts_open(bool open);
bool prompts_left_open();

} // namespace macsim::tcc
