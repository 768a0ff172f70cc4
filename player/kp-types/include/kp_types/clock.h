#pragma once
// The player's microsecond clock: the raw monotonic uptime clock (not slewed, not advancing
// while the machine sleeps), on which every player time stamp is taken.

#include <chrono>
#include <cstdint>

namespace kp_types::clock {

// A std::chrono clock over the raw monotonic clock, so time points and now_us agree.
struct RawClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<RawClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Instant = RawClock::time_point;

// Seconds × 1,000,000 + nanoseconds / 1000 of the raw clock.
std::uint64_t now_us() noexcept;

// A time point of the raw clock on the now_us scale (0 below zero, saturated above).
std::uint64_t instant_us(Instant t) noexcept;

} // namespace kp_types::clock
