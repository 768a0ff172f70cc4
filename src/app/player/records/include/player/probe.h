#pragma once
// Asking a player what it can do: `<player> capabilities`, read within a time limit.

#include "core/wait_clock.h"
#include "player/capabilities.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace player {

// Runs `<path> capabilities` with no standard input and both outputs collected; the first
// line of its standard output that reads as a capabilities document. None when the player
// can't start, runs past `time_limit` on `time` (it is killed then), exits with a failure or
// prints no such line.
std::optional<Capabilities> probe_capabilities(const std::filesystem::path& path,
                                               std::chrono::nanoseconds time_limit,
                                               core::WaitClock& time = core::WaitClock::steady());

// The standard output of a short tool run (no input, its errors discarded); none when it
// can't start or doesn't end within `time_limit`.
std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::nanoseconds time_limit = std::chrono::seconds(10));

} // namespace player
