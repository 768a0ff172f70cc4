#pragma once
// An upload probe's wire formats and verdicts: bursts of filler packets at rising rates sent
// to a browser viewer, the step ends that close each burst, the page's report of how a burst
// arrived, and whether a step went through clean. Free of state and I/O.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stream_budget::probe {

inline constexpr std::size_t packet_size = 1000;
inline constexpr std::size_t step_end_size = 6;
inline constexpr std::size_t report_size = 20;
inline constexpr std::uint8_t packet_type = 0x8D;
inline constexpr std::uint8_t step_end_type = 0x8E;
inline constexpr std::uint8_t report_type = 0x1A;

// How one step arrived at the page.
struct report_t {
  std::uint8_t probe = 0;
  std::uint8_t step = 0;
  std::uint16_t received = 0;
  std::uint32_t span_us = 0; // first to last packet received
  std::uint32_t bytes = 0;
  std::int32_t delay_rise_us = 0;
  bool operator==(const report_t&) const = default;
};

struct verdict_t {
  int delivered_kbps = 0;
  double loss = 0.0;
  bool congested = false;
};

// The rates to step through from start up to goal, at most 8.
std::vector<int> step_rates(int start_kbps, int goal_kbps);
// Packets of 1000 bytes that carry the rate over 250 ms, at least 2.
int packets_in_step(int rate_kbps);
std::vector<std::uint8_t> encode_packet(std::uint8_t probe, std::uint8_t step, std::uint16_t index,
                                        std::uint16_t count, std::uint64_t send_time_us,
                                        int rate_kbps);
std::vector<std::uint8_t> encode_step_end(std::uint8_t probe, std::uint8_t step,
                                          std::uint16_t count);
// Exactly 20 bytes starting with the report type, else nothing.
std::optional<report_t> parse_report(std::span<const std::uint8_t> bytes);
// Whether a step of count packets at rate_kbps went through clean, from the page's report.
verdict_t evaluate(int rate_kbps, int count, const report_t& report);
// What the upload carried at a step, the probe's filler and the stream it started from.
int carried_kbps(int rate_kbps, int delivered_kbps, int start_kbps);

} // namespace stream_budget::probe
