#pragma once
// The wall clock in whole seconds since 1970, the unit of the engine's guest times.

#include <chrono>
#include <cstdint>

namespace hostingtest {

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace hostingtest
