#pragma once
// One second of the video path's counters, as the decoder thread gathers them for "stats".
// Times in microseconds unless named otherwise; the counters restart with every window.

#include <cstdint>
#include <optional>

#include "gs_session/tallowfen.h"
#include "kp_budget/report.h"
#include "kp_stats/latency.h"

namespace kestrove_player::stats {

struct StatsSnapshot {
  std::optional<gs_session::tallowfen::ClockOffset> clock_offset; // TallowfenSession::clock_offset
  std::optional<budget::BudgetReport> budget;                      // LiveBudget::report
  std::uint64_t reassembly_us_total = 0; // first packet to complete, per received frame
  std::uint64_t decode_us_total = 0;     // complete to decoder output, per decoded frame
  std::uint64_t queue_us_total = 0;      // decoded to render start, per rendered frame
  std::uint64_t render_us_total = 0;     // render start to commit, per rendered frame
  std::uint64_t window_start_us = 0;
  std::uint32_t frames_received = 0;
  std::uint32_t frames_decoded = 0;
  std::uint32_t frames_rendered = 0;
  std::uint32_t frames_expected = 0; // received plus the gaps in their frame numbers
  std::uint32_t frames_lost = 0;     // the gaps
  std::uint32_t frames_dropped = 0;  // decoded, then replaced before rendering
  // The host's per-frame latency in tenths of a millisecond; count and minimum over non-zero.
  std::uint32_t host_latency_sum = 0;
  std::uint32_t host_latency_count = 0;
  std::uint16_t host_latency_min = 0;
  std::uint16_t host_latency_max = 0;
  std::uint64_t window_end_us = 0;
  double bitrate_mbps = 0;                                     // BandwidthTracker::average_mbps
  latency::LatencyWindow latency;                              // LatencyTracker::close_window
  std::optional<gs_session::tallowfen::HostTiming> host_timing; // TallowfenSession::host_timing
  std::uint32_t video_format = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t rtt_ms = 0, rtt_variance_ms = 0; // 0 without an estimate
};

} // namespace kestrove_player::stats
