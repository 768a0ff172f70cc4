#include "kp_types/clock.h"

#include <limits>
#include <time.h>

namespace kp_types::clock {

namespace {

// b - a for a <= b in nanoseconds, exact even when the signed difference would overflow.
std::uint64_t distance_ns(Instant a, Instant b) {
  return static_cast<std::uint64_t>(b.time_since_epoch().count()) -
         static_cast<std::uint64_t>(a.time_since_epoch().count());
}

} // namespace

RawClock::time_point RawClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return time_point{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

std::uint64_t now_us() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::uint64_t instant_us(Instant t) noexcept {
  const Instant now = RawClock::now();
  const std::uint64_t base = now_us();
  if (t <= now) {
    const std::uint64_t elapsed_us = distance_ns(t, now) / 1000u;
    return elapsed_us > base ? 0 : base - elapsed_us;
  }
  const std::uint64_t ahead_us = distance_ns(now, t) / 1000u;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return ahead_us > max - base ? max : base + ahead_us;
}

} // namespace kp_types::clock
