// The frame-timing extension as players read it, and the per-second stage summary (0x5632).

#include "budget/frame_timing.h"

#include <algorithm>

#include "core/byte_order.h"

namespace frame_timing {

std::uint64_t host_us(time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 1000);
}

void write_timing_extension(std::uint8_t* buffer, std::uint64_t host_time_us,
                            std::uint32_t latency_us, std::uint32_t input_seq) {
  byte_order::store_le64(buffer, host_time_us);
  byte_order::store_le32(buffer + 8, latency_us);
  byte_order::store_le32(buffer + 12, input_seq);
}

std::uint32_t clamp_us(std::chrono::nanoseconds d) {
  const std::int64_t us = d.count() / 1000; // toward zero
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, 0xFFFFFFFF));
}

void stats_t::stage_t::add(std::chrono::nanoseconds d) {
  const std::uint32_t us = clamp_us(d);
  total += us;
  max = std::max(max, us);
  ++count;
}

std::uint32_t stats_t::stage_t::average() const {
  // The average of 32-bit samples fits 32 bits.
  return count == 0 ? 0 : static_cast<std::uint32_t>(total / count);
}

void stats_t::record(const frame_record_t& r) {
  if (!period_start) {
    period_start = r.packetised;
  }
  ++frames;
  if (r.capture && r.encode_start) {
    capture_to_encode.add(*r.encode_start - *r.capture);
  }
  if (r.encode_start && r.encode_end) {
    encode.add(*r.encode_end - *r.encode_start);
  }
  if (r.encode_end) {
    packetize.add(r.packetised - *r.encode_end);
  }
  send.add(r.sent - r.packetised);
}

void stats_t::count_skips(std::uint32_t busy_total, std::uint32_t by_encoder_total) {
  // Unsigned differences: totals that wrapped still count right.
  skipped_busy += static_cast<std::uint32_t>(busy_total - busy_seen);
  dropped_by_encoder += static_cast<std::uint32_t>(by_encoder_total - by_encoder_seen);
  busy_seen = busy_total;
  by_encoder_seen = by_encoder_total;
}

bool stats_t::due(time_point now) const {
  return period_start && frames > 0 && now - *period_start >= std::chrono::seconds{1};
}

std::array<std::uint8_t, summary_size> stats_t::take_summary(time_point now) {
  std::array<std::uint8_t, summary_size> out{};
  out[0] = 1;
  byte_order::store_le16(out.data() + 2,
                         static_cast<std::uint16_t>(std::min<std::uint64_t>(frames, 65535)));
  const auto length_ns = period_start ? std::chrono::nanoseconds{now - *period_start}.count() : 0;
  byte_order::store_le32(
      out.data() + 4,
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(length_ns / 1000000, 0, 0xFFFFFFFF)));
  std::uint8_t* at = out.data() + 8;
  for (const stage_t* stage : {&capture_to_encode, &encode, &packetize, &send}) {
    byte_order::store_le32(at, stage->average());
    byte_order::store_le32(at + 4, stage->max);
    at += 8;
  }
  period_start = now;
  frames = 0;
  skipped_busy = 0;
  dropped_by_encoder = 0;
  capture_to_encode = encode = packetize = send = stage_t{};
  return out;
}

} // namespace frame_timing
