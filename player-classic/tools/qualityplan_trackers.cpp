// The connection and decoder trackers and the reconnect switcher; every time is passed in.

#include "qualityplan.h"

#include <algorithm>
#include <cmath>

namespace QualityPlan {

namespace {

constexpr std::uint64_t k_WarmUpMs = 5000;
constexpr int k_FloorKbps = 1000;

// now − then, 0 when the clock went backwards.
std::uint64_t since(std::uint64_t now, std::uint64_t then)
{
  return now > then ? now - then : 0;
}

} // namespace

void ConnectionTracker::reset()
{
  *this = ConnectionTracker();
}

double ConnectionTracker::cleanRecentKbps(std::uint64_t now) const
{
  double best = 0.0;
  for (const Sample& s : m_Samples) {
    if (s.at != 0 && now >= s.at && now - s.at <= 10000) {
      best = std::max(best, s.kbps);
    }
  }
  return best;
}

bool ConnectionTracker::add(const Window& window, int currentKbps, std::uint64_t now)
{
  if (!m_Started) {
    m_Started = true;
    m_StartedAt = now;
    m_LastLossAt = now;
    m_LastRaiseAt = now;
  }
  if (window.frames < 5 || since(now, m_StartedAt) < k_WarmUpMs) {
    return false;
  }

  const bool lossy = static_cast<std::uint64_t>(window.lost) * 100 > static_cast<std::uint64_t>(window.frames) * 2;
  if (lossy) {
    m_LastLossAt = now;
    m_HealthySince = 0;
    m_LossyWindows++;
    const double previous = m_LastLossyKbps;
    m_LastLossyKbps = window.kbps;
    // One lossy window may be a burst; two in a row are the connection.
    if (m_LossyWindows < 2) {
      return false;
    }
    if (m_BackedOff && since(now, m_BackoffAt) < 4000) {
      return false;
    }
    const bool recent = m_BackedOff && since(now, m_BackoffAt) < 30000;
    const double average = (previous + window.kbps) / 2.0;
    m_LossyWindows = 0;
    m_BackedOff = true;
    m_LastLossyKbps = 0.0;
    m_BackoffAt = now;
    m_LastRaiseAt = now;

    int base = minPositive(m_CapKbps, currentKbps);
    if (base == 0) {
      base = static_cast<int>(std::lround(average));
    }
    const double estimate = cleanRecentKbps(now) < average ? 0.85 * average : average;
    int cap = static_cast<int>(std::lround(std::max(estimate, base / 2.0)));
    cap = std::max(std::min(cap, base), k_FloorKbps);
    const int climbTo = recent ? static_cast<int>(std::lround(0.9 * base)) : base;
    m_CeilingKbps = std::max(cap, climbTo);
    const bool changed = cap != m_CapKbps;
    m_CapKbps = cap;
    return changed;
  }

  m_LossyWindows = 0;
  m_LastLossyKbps = 0.0;
  m_Samples[m_NextSample] = Sample{window.kbps, now};
  m_NextSample = (m_NextSample + 1) % static_cast<int>(std::size(m_Samples));
  if (m_CapKbps <= 0 || since(now, m_LastLossAt) < 3000) {
    return false;
  }
  if (m_CapKbps < m_CeilingKbps) {
    if (since(now, m_LastRaiseAt) < 2000) {
      return false;
    }
    m_LastRaiseAt = now;
    const int raised = std::max(m_CapKbps + 250, static_cast<int>(std::lround(1.25 * m_CapKbps)));
    m_CapKbps = std::min(raised, m_CeilingKbps);
    if (m_CapKbps == m_CeilingKbps) {
      m_HealthySince = now;
    }
    return true;
  }
  if (m_HealthySince == 0) {
    m_HealthySince = now;
  }
  if (since(now, m_HealthySince) >= 4000) {
    // Back at the ceiling long enough: the connection no longer limits.
    m_CapKbps = 0;
    m_CeilingKbps = 0;
    m_HealthySince = 0;
    return true;
  }
  return false;
}

void DecoderTracker::restart(std::uint64_t now)
{
  m_Since = now;
  m_BadWindows = 0;
}

bool DecoderTracker::add(const Window& window, int height, int fps, std::uint64_t now)
{
  if (height <= 0 || fps <= 0 || window.frames < 10 || now < m_Since || now - m_Since < k_WarmUpMs) {
    return false;
  }
  const bool healthy = window.decodeMs <= 0.8 * 1000.0 / fps &&
                       static_cast<std::uint64_t>(window.decoded) * 10 >= static_cast<std::uint64_t>(window.frames) * 9;
  if (healthy) {
    m_BadWindows = 0;
    return false;
  }
  if (++m_BadWindows < 3) {
    return false;
  }
  m_BadWindows = 0;
  if (fps > 60) {
    m_FpsCap = 60;
    return true;
  }
  for (int step : {2160, 1440, 1080, 720, 540, 360}) {
    if (step < height) {
      m_HeightCap = step;
      return true;
    }
  }
  return false;
}

void Switcher::reset(std::uint64_t now)
{
  m_ResetAt = now;
  m_DirectionSince = now;
  m_Direction = 0;
}

bool Switcher::update(int currentHeight, int currentFps, int newHeight, int newFps, std::uint64_t now)
{
  int direction = 0;
  if (newHeight < currentHeight) {
    direction = -1;
  } else if (newHeight > currentHeight || (newHeight == currentHeight && newFps > currentFps)) {
    direction = 1;
  }
  if (direction != m_Direction) {
    m_Direction = direction;
    m_DirectionSince = now;
  }
  if (direction == 0) {
    return false;
  }
  // Going down hurts less to wait for than a wrong step up.
  const std::uint64_t hold = direction < 0 ? 10000 : 30000;
  return since(now, m_ResetAt) >= 20000 && since(now, m_DirectionSince) >= hold;
}

} // namespace QualityPlan
