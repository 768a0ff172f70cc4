#include "budget/stream_budget_messages.h"

#include <algorithm>

#include "core/byte_order.h"

namespace stream_budget {

namespace {

std::uint32_t unsigned_kbps(int kbps) {
  return static_cast<std::uint32_t>(std::max(kbps, 0));
}

std::uint16_t held_u16(int value) {
  return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

} // namespace

bool gamestream_congested(bool recovery_requested, std::optional<int> rtt_ms,
                          std::optional<int> min_rtt_ms, std::chrono::nanoseconds elapsed,
                          double loss) {
  if (elapsed < std::chrono::seconds(5)) {
    return false;
  }
  if (rtt_ms && min_rtt_ms && *min_rtt_ms * 3 / 2 + 20 < *rtt_ms) {
    return true;
  }
  return loss > 0.02 || recovery_requested;
}

std::array<std::uint8_t, budget_message_size> encode_budget_message(path_e path,
                                                                    const plan_t& plan,
                                                                    goal_e goal, int capacity_kbps,
                                                                    int reserved_kbps) {
  std::array<std::uint8_t, budget_message_size> out{};
  out[0] = 1;
  out[1] = to_wire(path);
  out[2] = to_wire(goal);
  out[3] = to_wire(plan.limit);
  // A bitrate is advised only to a stream held to the upload budget.
  byte_order::store_le32(out.data() + 4, plan.remote ? unsigned_kbps(plan.advertised_kbps) : 0);
  byte_order::store_le16(out.data() + 8, held_u16(plan.rung.height));
  byte_order::store_le16(out.data() + 10, held_u16(plan.rung.fps));
  byte_order::store_le32(out.data() + 12, unsigned_kbps(capacity_kbps));
  byte_order::store_le32(out.data() + 16, unsigned_kbps(reserved_kbps));
  return out;
}

} // namespace stream_budget
