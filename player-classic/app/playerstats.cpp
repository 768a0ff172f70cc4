#include "playerstats.h"

#include <mutex>
#include <utility>

// The hook is real; the statistics thread and its "stats" line come with the supervised-control
// work. Until then publishing keeps nothing and the thread never starts, so no "stats" line is
// ever written.
namespace PlayerStatus {

std::atomic<std::uint8_t> g_StatsEnabled{0};

namespace {
std::mutex s_HookLock;
StatsWindowHook s_Hook;
} // namespace

void setStatsWindowHook(StatsWindowHook hook)
{
  std::lock_guard lock(s_HookLock);
  s_Hook = std::move(hook);
}

void onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat)
{
  // Called outside the lock so the hook may replace itself.
  StatsWindowHook hook;
  {
    std::lock_guard lock(s_HookLock);
    hook = s_Hook;
  }
  if (hook) {
    hook(stats, nowUs, windowBytes, videoFormat);
  }
}

void publishVideoStats(const _VIDEO_STATS&, std::uint64_t, int, int, int, double, const LatencyWindow&) {}

void startStatsThread() {}

void stopStatsThread() {}

} // namespace PlayerStatus
