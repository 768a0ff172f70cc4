#include "kp_types/stats.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace kp_types::stats {

namespace {

// Nearest rank: the ceil(n * p / 100)-th smallest sample, in integers.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t p) {
  const std::uint64_t n = sorted.size();
  std::uint64_t rank = (n * p + 99) / 100;
  rank = std::min(rank, n);
  return sorted[rank == 0 ? 0 : rank - 1];
}

} // namespace

Percentiles Percentiles::from_samples(std::span<std::uint32_t> samples) {
  if (samples.empty()) {
    return {};
  }
  std::sort(samples.begin(), samples.end());
  Percentiles out;
  out.count = static_cast<std::uint32_t>(
      std::min<std::size_t>(samples.size(), std::numeric_limits<std::uint32_t>::max()));
  out.p50_us = percentile(samples, 50);
  out.p95_us = percentile(samples, 95);
  out.p99_us = percentile(samples, 99);
  out.max_us = samples.back();
  return out;
}

std::string Percentiles::debug_text() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const Percentiles& p) {
  return out << "Percentiles { count: " << p.count << ", p50_us: " << p.p50_us
             << ", p95_us: " << p.p95_us << ", p99_us: " << p.p99_us << ", max_us: " << p.max_us
             << " }";
}

} // namespace kp_types::stats
