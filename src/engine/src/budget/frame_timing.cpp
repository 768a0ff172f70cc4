// The frame-timing extension as players read it. The stage statistics come with the viewer
// media service; until then nothing is collected and no summary is ever due.

#include "budget/frame_timing.h"

#include <atomic>

#include "core/byte_order.h"
#include "core/logging.h"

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

void stats_t::record(const frame_record_t&) {
  static std::atomic_flag told;
  if (!told.test_and_set()) {
    TF_LOG(debug) << "frame_timing: stage statistics not collected (placeholder)";
  }
}

bool stats_t::due(time_point) const {
  return false;
}

std::array<std::uint8_t, summary_size> stats_t::take_summary(time_point) {
  std::array<std::uint8_t, summary_size> summary{};
  summary[0] = 1;
  return summary;
}

} // namespace frame_timing
