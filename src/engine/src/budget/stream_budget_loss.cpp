#include "budget/stream_budget_loss.h"

#include <algorithm>

#include "core/byte_order.h"

namespace stream_budget {

std::optional<int> frame_fec_lost_data_packets(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 20) {
    return std::nullopt;
  }
  const int data = byte_order::load_be16(payload.data() + 10);
  const int received = byte_order::load_be16(payload.data() + 14);
  return std::max(0, data - received);
}

} // namespace stream_budget
