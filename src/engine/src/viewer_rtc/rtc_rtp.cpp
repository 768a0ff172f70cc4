#include "viewer_rtc/rtc_rtp.h"

namespace viewer_rtc {

std::vector<std::uint8_t> with_zero_playout_delay(std::span<const std::uint8_t> packet, int id) {
  std::vector<std::uint8_t> out(packet.begin(), packet.end());
  if (packet.size() < 12 || (packet[0] >> 6) != 2 || (packet[0] & 0x10) != 0 || id < 1 ||
      id > 14) {
    return out;
  }
  const std::size_t header = 12 + 4 * std::size_t{packet[0] & 0x0fu};
  if (header > packet.size()) {
    return out;
  }
  // 0xBEDE, one 32-bit word: element header (id, length 3 - 1), three bytes of delays 0.
  const std::uint8_t extension[] = {0xbe, 0xde, 0x00, 0x01,
                                    static_cast<std::uint8_t>(id << 4 | 2), 0x00, 0x00, 0x00};
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(header), std::begin(extension),
             std::end(extension));
  out[0] |= 0x10;
  return out;
}

std::optional<sent_units_t::sent_t> sent_units_t::packet(std::span<const std::uint8_t> bytes,
                                                        time_point now) {
  // RTP version 2, and not RTCP: an RTCP packet type (200 to 206) sits where the marker bit
  // and payload type are, and its SSRC four bytes earlier.
  if (bytes.size() < 12 || (bytes[0] >> 6) != 2 || (bytes[1] >= 192 && bytes[1] <= 223)) {
    return std::nullopt;
  }
  const auto word = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  if (word(8) != ssrc_) {
    return std::nullopt;
  }
  const std::uint32_t timestamp = word(4);
  if (!current_ || static_cast<std::int32_t>(timestamp - *current_) > 0) {
    current_ = timestamp;
    first_ = now;
    told_ = false;
  } else if (timestamp != *current_) {
    return std::nullopt; // a resend of an earlier access unit
  }
  if ((bytes[1] & 0x80) == 0 || told_) {
    return std::nullopt;
  }
  told_ = true;
  return sent_t{timestamp, first_, now};
}

} // namespace viewer_rtc
