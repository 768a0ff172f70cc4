#pragma once
// The incoming video bit rate over a sliding window of time buckets: the decoder adds every
// frame's size, and its statistics show the average of the recent full buckets.

#include <cstdint>
#include <mutex>
#include <vector>

class BandwidthTracker {
public:
  // Both above 0, and the window covers at least one interval.
  BandwidthTracker(uint32_t windowSeconds, uint32_t bucketIntervalMs);

  // Counts received bytes at the current time.
  void AddBytes(uint64_t bytes);
  // The average of the recent full buckets in megabits per second.
  double GetAverageMbps();

  // The same with the monotonic time given, in nanoseconds.
  void AddBytes(uint64_t bytes, int64_t nowNs);
  double GetAverageMbps(int64_t nowNs);

private:
  struct Bucket {
    int64_t startNs = 0;
    uint64_t bytes = 0;
  };

  static int64_t nowNs();

  const uint32_t m_WindowSeconds;
  const uint32_t m_BucketIntervalMs;
  const uint32_t m_BucketCount;
  std::vector<Bucket> m_Buckets;
  std::mutex m_Lock;
};
