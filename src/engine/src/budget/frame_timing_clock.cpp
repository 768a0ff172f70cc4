// The clock ping and pong of the frame-timing extension.

#include "budget/frame_timing_clock.h"

#include "core/byte_order.h"

namespace frame_timing {

std::optional<clock_ping_t> parse_clock_ping(std::string_view bytes) {
  if (bytes.size() < 16 || bytes[0] == 0) {
    return std::nullopt;
  }
  clock_ping_t ping;
  ping.ping_id = byte_order::load_le16(bytes.data() + 2);
  ping.client_us = byte_order::load_le64(bytes.data() + 8);
  return ping;
}

std::array<std::uint8_t, clock_pong_size> make_clock_pong(const clock_ping_t& ping,
                                                          std::uint64_t host_receive_us,
                                                          std::uint64_t host_send_us) {
  std::array<std::uint8_t, clock_pong_size> out{};
  out[0] = 1;
  byte_order::store_le16(out.data() + 2, ping.ping_id);
  byte_order::store_le64(out.data() + 8, ping.client_us);
  byte_order::store_le64(out.data() + 16, host_receive_us);
  byte_order::store_le64(out.data() + 24, host_send_us);
  return out;
}

} // namespace frame_timing
