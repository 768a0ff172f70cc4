#pragma once
// The once-a-second "stats" status event: the decoder hands each closed statistics window to
// the launcher's hook and, while statistics are wanted, publishes a snapshot of it into a
// one-slot mailbox; the statistics thread turns the latest snapshot into the line and writes
// it, so the decoder thread never builds JSON or waits for standard output.

#include "latencytracker.h"
#include "playerbudget.h"
#include "streaming/video/decoder.h"

#include <protocol/tf_extension.h>

#include <atomic>
#include <cstdint>

class QJsonObject;

namespace PlayerStatus {

// 1 while "stats" events are wanted; the decoder publishes windows only then.
extern std::atomic<std::uint8_t> g_StatsEnabled;

using StatsWindowHook = void (*)(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes,
                                 int videoFormat);

// Installs, or with nullptr removes, the one hook called with each closed window.
void setStatsWindowHook(StatsWindowHook hook);
// Forwards a closed window to the hook; nothing without one.
void onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat);

// What the decoder thread hands the statistics thread, copied whole.
struct StatsSnapshot {
  VIDEO_STATS stats{};
  std::uint64_t nowUs = 0;
  int videoFormat = 0;
  int width = 0;
  int height = 0;
  double averageMbps = 0.0;
  std::uint32_t rttMs = 0;
  std::uint32_t rttVarianceMs = 0;
  LatencyWindow latency;
  bool clockSynced = false;
  std::uint32_t clockUncertaintyUs = 0;
  bool hostTimingValid = false;
  TF_HOST_TIMING hostTiming{};
  bool budgetPresent = false;
  BudgetReport budget;
};

// Fills a snapshot of the window with the clock, host timing, budget and round-trip facts of
// this moment, puts it in the mailbox (replacing one not yet written) and wakes the thread.
void publishVideoStats(const _VIDEO_STATS& stats, std::uint64_t nowUs, int videoFormat, int width, int height,
                       double averageReceivedMbps, const LatencyWindow& latency);

// Start (once) and stop the thread that writes the "stats" event. Stopping drops a snapshot
// not yet written; both are harmless when repeated.
void startStatsThread();
void stopStatsThread();

// The "stats" event's members for one snapshot.
QJsonObject statsJson(const StatsSnapshot& snapshot);
// Two decimals, halves away from zero.
double round2(double value);

// Whether a published snapshot waits in the mailbox (for tests that hold the writer).
bool statsPending();

} // namespace PlayerStatus
