#include "guest_input/guest_input_control.h"

#include <algorithm>

#include "core/byte_order.h"
#include "guest_input/guest_input_wire.h"

namespace guest_input {

std::optional<bytes_t> pong_for(bytes_view_t m) {
  if (!wire::is_message(m, PING_MESSAGE)) {
    return std::nullopt;
  }
  return bytes_t{PONG_MESSAGE, m[1], m[2], m[3], m[4]};
}

std::optional<std::uint32_t> parse_sync_request(bytes_view_t m) {
  if (!wire::is_message(m, SYNC_REQUEST_MESSAGE) || m[1] != 1) {
    return std::nullopt;
  }
  return byte_order::load_le32(&m[2]);
}

std::optional<std::uint32_t> parse_capabilities(bytes_view_t m) {
  if (!wire::is_message(m, CAPABILITIES_MESSAGE) || m[1] == 0) {
    return std::nullopt;
  }
  return byte_order::load_le32(&m[4]);
}

std::optional<std::uint32_t> parse_clock_ping(bytes_view_t m) {
  if (!wire::is_message(m, CLOCK_PING_MESSAGE) || m[1] == 0) {
    return std::nullopt;
  }
  return byte_order::load_le32(&m[4]);
}

bytes_t encode_clock_ping(std::uint32_t id) {
  wire::writer_t w{8};
  w.u8(CLOCK_PING_MESSAGE).u8(1).zeros(2).le32(id);
  return w.take();
}

bytes_t encode_clock_pong(std::uint32_t id, std::uint64_t receive_us, std::uint64_t send_us,
                          std::int64_t anchor_us) {
  wire::writer_t w{CLOCK_PONG_SIZE};
  w.u8(CLOCK_PONG_MESSAGE).u8(1).zeros(2).le32(id).le64(receive_us).le64(send_us);
  w.le64(static_cast<std::uint64_t>(anchor_us));
  return w.take();
}

bytes_t encode_frame_tag(std::uint32_t rtp_timestamp, std::uint32_t input_seq) {
  wire::writer_t w{9};
  w.u8(FRAME_TAG_MESSAGE).le32(rtp_timestamp).le32(input_seq);
  return w.take();
}

bytes_t encode_control_state(std::uint8_t flags, std::uint8_t reason, std::uint32_t sync_id,
                             std::uint32_t generation, std::uint16_t pointer_x,
                             std::uint16_t pointer_y, int width, int height) {
  wire::writer_t w{CONTROL_STATE_SIZE};
  w.u8(CONTROL_STATE_MESSAGE).u8(1).u8(flags).u8(reason).le32(sync_id).le32(generation);
  w.le16(pointer_x)
      .le16(pointer_y)
      .le16(wire::to_wire_side(width))
      .le16(wire::to_wire_side(height));
  return w.take();
}

} // namespace guest_input
