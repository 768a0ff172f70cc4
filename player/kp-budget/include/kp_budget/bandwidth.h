#pragma once
// The sliding-window meter of received video bytes behind "bitrate_mbps". Thread-safe: the
// decoder thread adds bytes per frame and reads the average once a second.

#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrove_player::bandwidth {

class BandwidthTracker {
public:
  // The player uses a 10 s window of 250 ms buckets; a bucket length of 0 means 250 ms.
  BandwidthTracker(std::uint32_t window_s, std::uint32_t bucket_length_ms);

  void add_bytes(std::uint64_t bytes, std::uint64_t now_us);
  // Over complete buckets of the last quarter window; 0 until one is complete.
  double average_mbps(std::uint64_t now_us) const;

private:
  struct Bucket {
    std::uint64_t start_us = 0;
    std::uint64_t bytes = 0;
    bool valid = false;
  };
  mutable std::mutex mutex_;
  std::uint64_t window_us_;
  std::uint64_t bucket_ms_;
  std::vector<Bucket> buckets_;
};

} // namespace kestrove_player::bandwidth
