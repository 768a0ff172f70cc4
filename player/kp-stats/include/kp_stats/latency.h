#pragma once
// Per-frame latency from the host's capture to the commit of the rendering (and to the glass
// when the display reports it), split into stages, summarised per one-second window and
// optionally logged as one CSV line per frame.
//
// The assembly, per live connector:
//   open_log(path) once at the first connection attempt (a failure is ignored);
//   reset() and set_reports_display_time(true) when it starts each connection's presenter;
//   on_decoded() from the decoder thread after each successful decode;
//   on_rendered() / on_displayed() from the presenter's report callback;
//   close_window() then flush_log() from the decoder thread once a second;
//   flush_log() when the stream stops, close_log() when the connector is dropped.
// Every call is thread-safe. All times are microseconds of kp_types::clock::now_us.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace kestrove_player::latency {

struct DecodeTiming {
  std::uint64_t capture_us = 0; // the host's capture, in the player's clock; 0 = unknown
  std::uint64_t first_packet_us = 0;
  std::uint64_t complete_us = 0;
  std::uint64_t decoded_us = 0;
  std::uint32_t host_processing_us = 0; // 0 without the extended frame header
};

enum Stage : std::uint8_t { host, network, receive, decode, queue, render, display, stage_count };

struct StageFigures {
  double avg_ms = 0;
  double max_ms = 0;
};

struct LatencyWindow {
  std::array<StageFigures, stage_count> stages{};
  // Capture to commit of the rendering.
  double total_avg_ms = 0, total_min_ms = 0, total_max_ms = 0, total_p95_ms = 0;
  // Capture to the display's presentation.
  double glass_avg_ms = 0, glass_max_ms = 0;
  std::uint32_t frames = 0;
  std::uint32_t displayed_frames = 0;
};

// The log's first line (110 bytes).
inline constexpr const char* log_header =
    "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,render_us,display_us,"
    "total_us\n";

class LatencyTracker {
public:
  LatencyTracker();
  ~LatencyTracker();
  LatencyTracker(const LatencyTracker&) = delete;
  LatencyTracker& operator=(const LatencyTracker&) = delete;

  void on_decoded(std::uint32_t rtp, const DecodeTiming& timing);
  void on_rendered(std::uint32_t rtp, std::uint64_t render_start_us, std::uint64_t committed_us);
  // display_us 0: the frame was not presented (dropped, or the display gave no time).
  void on_displayed(std::uint32_t rtp, std::uint64_t display_us);
  void set_reports_display_time(bool reports);
  void reset();

  LatencyWindow close_window();
  // A copy of what the last close_window returned.
  LatencyWindow last_window() const;

  std::error_code open_log(const std::string& path);
  void flush_log();
  void close_log();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kestrove_player::latency
