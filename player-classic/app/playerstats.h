#pragma once
// The once-a-second "stats" status event: the decoder hands each closed statistics window to
// the launcher's hook and, while statistics are wanted, publishes it for the statistics thread.

#include <atomic>
#include <cstdint>
#include <functional>

struct _VIDEO_STATS;
struct LatencyWindow;

namespace PlayerStatus {

// 1 while "stats" events are wanted; the decoder publishes windows only then.
extern std::atomic<std::uint8_t> g_StatsEnabled;

using StatsWindowHook =
    std::function<void(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat)>;

// Installs, or with an empty function removes, the one hook called with each closed window.
void setStatsWindowHook(StatsWindowHook hook);
// Forwards a closed window to the hook; nothing without one.
void onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat);

// Stores the latest window for the statistics thread and wakes it.
void publishVideoStats(const _VIDEO_STATS& stats, std::uint64_t nowUs, int videoFormat, int width, int height,
                       double averageReceivedMbps, const LatencyWindow& latency);

// Start (once) and stop the thread that writes the "stats" event.
void startStatsThread();
void stopStatsThread();

} // namespace PlayerStatus
