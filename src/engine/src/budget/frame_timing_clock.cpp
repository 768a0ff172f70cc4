// The clock ping and pong of the frame-timing extension.

#include "budget/frame_timing_clock.h"

namespace frame_timing {

namespace {

void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

} // namespace

std::optional<clock_ping_t> parse_clock_ping(std::string_view bytes) {
  if (bytes.size() < 16 || bytes[0] == 0) {
    return std::nullopt;
  }
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  clock_ping_t ping;
  ping.ping_id = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
  for (int i = 7; i >= 0; --i) {
    ping.client_us = (ping.client_us << 8) | b[8 + i];
  }
  return ping;
}

std::array<std::uint8_t, clock_pong_size> make_clock_pong(const clock_ping_t& ping,
                                                          std::uint64_t host_receive_us,
                                                          std::uint64_t host_send_us) {
  std::array<std::uint8_t, clock_pong_size> out{};
  out[0] = 1;
  out[2] = static_cast<std::uint8_t>(ping.ping_id);
  out[3] = static_cast<std::uint8_t>(ping.ping_id >> 8);
  put_u64(out.data() + 8, ping.client_us);
  put_u64(out.data() + 16, host_receive_us);
  put_u64(out.data() + 24, host_send_us);
  return out;
}

} // namespace frame_timing
