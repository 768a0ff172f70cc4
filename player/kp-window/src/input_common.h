#pragma once
// What the window's input files share: where the controller's kinds of input event begin, and
// the steady clock in milliseconds their time stamps and timers use.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrove_player::input {

// Kinds 0 to 8 are mouse and keys, 9 and up the controller's.
inline constexpr std::size_t first_controller_kind = 9;

inline std::uint64_t uptime_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

} // namespace kestrove_player::input
