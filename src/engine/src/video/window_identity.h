#pragma once
// Whether a window still belongs to the process it was chosen for. Window ids are handed to
// other processes once a window closes, and a restarted program may come back with the same
// pid, so the owner's start time is remembered with its pid.

#include <cstdint>
#include <optional>

#include "video/macos/window_sources.h"

namespace webrtc_sources {

struct window_identity_t {
  std::int32_t pid = 0;
  std::uint64_t started_us = 0; // owner's start, microseconds since the epoch
};

// The state when the window exists and its owner is the remembered process (both pids and
// start times known and equal); otherwise nothing.
std::optional<window_state_t> verify_identity(window_state_t state,
                                              const window_identity_t& identity);

} // namespace webrtc_sources
