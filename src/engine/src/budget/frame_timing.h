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
  time_point first_send;
  time_point last_send;
};

// The stage statistics of one session.
class stats_t {
public:
  void record(const frame_record_t& record);
  bool due(time_point now) const;
  std::array<std::uint8_t, summary_size> take_summary(time_point now);
};

} // namespace frame_timing
