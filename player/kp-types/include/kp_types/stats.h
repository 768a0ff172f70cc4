#pragma once
// Nearest-rank percentile summary of the presenter's microsecond samples.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kp_types::stats {

struct Percentiles {
  std::uint32_t count = 0;
  std::uint32_t p50_us = 0;
  std::uint32_t p95_us = 0;
  std::uint32_t p99_us = 0;
  std::uint32_t max_us = 0;

  // Sorts the samples in place (the caller's buffer is left sorted) and summarises them.
  static Percentiles from_samples(std::span<std::uint32_t> samples);

  // "Percentiles { count: 3, p50_us: 2, p95_us: 3, p99_us: 3, max_us: 3 }"
  std::string debug_text() const;

  friend bool operator==(const Percentiles&, const Percentiles&) = default;
};

std::ostream& operator<<(std::ostream& out, const Percentiles& p);

} // namespace kp_types::stats
