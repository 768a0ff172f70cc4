#include "viewer/rtc/rtc_rtp.h"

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

} // namespace viewer_rtc
