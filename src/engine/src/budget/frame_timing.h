#pragma once
// Per-frame timing that players may ask for: the 16-byte timing extension of the video frame
// header and the periodic stage summary sent over the control channel.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace frame_timing {

using time_point = std::chrono::steady_clock::time_point;

inline constexpr std::size_t extension_size = 16;
inline constexpr std::size_t summary_size = 40;

// Microseconds of the host's steady clock.
std::uint64_t host_us(time_point t);
// host time at 0, latency at 8, input sequence at 12, little-endian.
void write_timing_extension(std::uint8_t* buffer, std::uint64_t host_time_us,
                            std::uint32_t latency_us, std::uint32_t input_seq);

struct frame_record_t {
  std::optional<time_point> capture;
  std::optional<time_point> encode_start;
  std::optional<time_point> encode_end;
  time_point packetised; // sending starts
  time_point sent;
};

// Whole microseconds of a duration (truncated), held within 0..4294967295 so that a clock
// step backwards reads as 0 and a stall does not wrap.
std::uint32_t clamp_us(std::chrono::nanoseconds d);

// The stage statistics of one session's video sending, summarised about once a second.
class stats_t {
public:
  struct stage_t {
    std::uint64_t total = 0; // microseconds
    std::uint32_t max = 0;   // microseconds
    std::uint64_t count = 0;

    void add(std::chrono::nanoseconds d);
    std::uint32_t average() const;
  };

  // Counts one sent frame; the first one starts the period.
  void record(const frame_record_t& record);
  // A period with at least one frame that began at least a second ago.
  bool due(time_point now) const;
  // The 0x5632 summary of the period; a new period starts at now.
  std::array<std::uint8_t, summary_size> take_summary(time_point now);

  // Brings the period's skipped frames up to the stream's running totals (the encode loop's
  // counts since the stream started): captured pictures passed over while the encoder was
  // busy, and frames the encoder dropped. The summary has no field for them; they are the
  // host's own figures.
  void count_skips(std::uint32_t busy_total, std::uint32_t by_encoder_total);

  std::optional<time_point> period_start;
  std::uint64_t frames = 0;
  std::uint64_t skipped_busy = 0;
  std::uint64_t dropped_by_encoder = 0;
  std::uint32_t busy_seen = 0;
  std::uint32_t by_encoder_seen = 0;
  stage_t capture_to_encode;
  stage_t encode;
  stage_t packetize;
  stage_t send;
};

} // namespace frame_timing
