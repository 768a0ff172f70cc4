#include "bandwidthtracker.h"

#include <chrono>

BandwidthTracker::BandwidthTracker(uint32_t windowSeconds, uint32_t bucketIntervalMs)
    : m_WindowSeconds(windowSeconds), m_BucketIntervalMs(bucketIntervalMs),
      m_BucketCount(windowSeconds * 1000 / bucketIntervalMs), m_Buckets(m_BucketCount)
{
}

int64_t BandwidthTracker::nowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BandwidthTracker::AddBytes(uint64_t bytes)
{
  AddBytes(bytes, nowNs());
}

double BandwidthTracker::GetAverageMbps()
{
  return GetAverageMbps(nowNs());
}

void BandwidthTracker::AddBytes(uint64_t bytes, int64_t now)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_BucketCount == 0) {
    return;
  }
  const int64_t slot = now / 1000000 / m_BucketIntervalMs;
  Bucket& bucket = m_Buckets[static_cast<size_t>(slot % m_BucketCount)];
  const int64_t slotStart = slot * m_BucketIntervalMs * 1000000;
  const int64_t windowNs = static_cast<int64_t>(m_WindowSeconds) * 1000000000;
  // A bucket from an earlier turn round the ring starts a fresh count.
  if (now - bucket.startNs > windowNs || bucket.startNs != slotStart) {
    bucket.startNs = slotStart;
    bucket.bytes = bytes;
  } else {
    bucket.bytes += bytes;
  }
}

double BandwidthTracker::GetAverageMbps(int64_t now)
{
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_BucketCount < 4) {
    return 0;
  }
  const int64_t slot = now / 1000000 / m_BucketIntervalMs;
  const int64_t windowNs = static_cast<int64_t>(m_WindowSeconds) * 1000000000;
  const int64_t intervalNs = static_cast<int64_t>(m_BucketIntervalMs) * 1000000;

  uint64_t sum = 0;
  int64_t oldest = now;
  // The bucket still being filled is younger than one interval and never counts.
  for (uint32_t i = 0; i < m_BucketCount / 4; i++) {
    const int64_t index = ((slot - i) % m_BucketCount + m_BucketCount) % m_BucketCount;
    const Bucket& bucket = m_Buckets[static_cast<size_t>(index)];
    const int64_t age = now - bucket.startNs;
    if (age <= windowNs && age >= intervalNs) {
      sum += bucket.bytes;
      if (bucket.startNs < oldest) {
        oldest = bucket.startNs;
      }
    }
  }

  const double elapsedSeconds = static_cast<double>(now - oldest) / 1e9;
  if (elapsedSeconds <= 0) {
    return 0;
  }
  return static_cast<double>(sum) * 8.0 / 1000000.0 / elapsedSeconds;
}
