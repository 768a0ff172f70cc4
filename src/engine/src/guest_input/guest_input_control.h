#pragma once
// The handshake that scopes a viewer's input (sync request and control state), the viewer's
// capability word, and the timing probes: ping and pong, clock ping and clock pong, and the
// frame tag that ties a video frame to the input injected before it.

#include <cstdint>
#include <optional>

#include "guest_input/guest_input_messages.h"

namespace guest_input {

inline constexpr std::size_t CONTROL_STATE_SIZE = 20;
inline constexpr std::size_t CLOCK_PONG_SIZE = 32;

// Control-state flag bits.
inline constexpr std::uint8_t CONTROL_POINTER_INSIDE = 0x01;
inline constexpr std::uint8_t CONTROL_BLOCKED = 0x02;
inline constexpr std::uint8_t CONTROL_BOUNDS_KNOWN = 0x04;

// The pong for a ping: its token, unchanged.
std::optional<bytes_t> pong_for(bytes_view_t message);
// The sync id of a version-1 sync request.
std::optional<std::uint32_t> parse_sync_request(bytes_view_t message);
// The viewer's capability word (any non-zero version).
std::optional<std::uint32_t> parse_capabilities(bytes_view_t message);
// The ping id of a clock ping (any non-zero version).
std::optional<std::uint32_t> parse_clock_ping(bytes_view_t message);
bytes_t encode_clock_ping(std::uint32_t id);

// Host times in microseconds of the host clock; the anchor maps media timestamps onto it.
bytes_t encode_clock_pong(std::uint32_t id, std::uint64_t receive_us, std::uint64_t send_us,
                          std::int64_t anchor_us);
bytes_t encode_frame_tag(std::uint32_t rtp_timestamp, std::uint32_t input_seq);
// Bounds sides are clamped to 0..65535.
bytes_t encode_control_state(std::uint8_t flags, std::uint8_t reason, std::uint32_t sync_id,
                             std::uint32_t generation, std::uint16_t pointer_x,
                             std::uint16_t pointer_y, int width, int height);

} // namespace guest_input
