#include "kp_budget/bandwidth.h"

#include <algorithm>

namespace kestrove_player::bandwidth {

BandwidthTracker::BandwidthTracker(std::uint32_t window_s, std::uint32_t bucket_length_ms)
    : window_us_(static_cast<std::uint64_t>(window_s) * 1'000'000),
      bucket_ms_(bucket_length_ms == 0 ? 250 : bucket_length_ms),
      buckets_(std::max<std::uint64_t>(window_us_ / 1000 / bucket_ms_, 1)) {}

void BandwidthTracker::add_bytes(std::uint64_t bytes, std::uint64_t now_us) {
  const std::uint64_t slot = now_us / 1000 / bucket_ms_;
  const std::uint64_t aligned_us = slot * bucket_ms_ * 1000;
  const std::lock_guard lock(mutex_);
  Bucket& b = buckets_[slot % buckets_.size()];
  if (!b.valid || now_us - b.start_us > window_us_) b = {aligned_us, 0, true};
  if (b.start_us == aligned_us) {
    b.bytes += bytes;
  } else {
    b.start_us = aligned_us; // a bucket left from an earlier lap
    b.bytes = bytes;
  }
}

double BandwidthTracker::average_mbps(std::uint64_t now_us) const {
  const std::uint64_t bucket_us = bucket_ms_ * 1000;
  const std::size_t count = buckets_.size();
  const std::size_t current = static_cast<std::size_t>(now_us / 1000 / bucket_ms_ % count);
  const std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  std::uint64_t oldest = now_us;
  bool any = false;
  for (std::size_t i = 0; i < count / 4; ++i) {
    const Bucket& b = buckets_[(current + count - i) % count];
    if (!b.valid || b.start_us > now_us) continue;
    const std::uint64_t age = now_us - b.start_us;
    // The current bucket is still filling: never counted.
    if (age < bucket_us || age > window_us_) continue;
    sum += b.bytes;
    oldest = any ? std::min(oldest, b.start_us) : b.start_us;
    any = true;
  }
  if (!any || now_us <= oldest) return 0.0;
  return static_cast<double>(sum) * 8.0 / 1e6 / (static_cast<double>(now_us - oldest) / 1e6);
}

} // namespace kestrove_player::bandwidth
