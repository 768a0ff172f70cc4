#pragma once
// Clock alignment between a player and the host: the player's ping (0x5630) and the host's
// pong (0x5631).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace frame_timing {

struct clock_ping_t {
  std::uint16_t ping_id = 0;
  std::uint64_t client_us = 0;
};

inline constexpr std::size_t clock_pong_size = 32;

// At least 16 bytes and a non-zero version byte.
std::optional<clock_ping_t> parse_clock_ping(std::string_view bytes);
// Version 1, 0, ping id, four zero bytes, client time, host receive and send times.
std::array<std::uint8_t, clock_pong_size> make_clock_pong(const clock_ping_t& ping,
                                                          std::uint64_t host_receive_us,
                                                          std::uint64_t host_send_us);

} // namespace frame_timing
