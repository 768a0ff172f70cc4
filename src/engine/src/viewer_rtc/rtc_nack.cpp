#include "viewer_rtc/rtc_nack.h"

#include "core/byte_order.h"
#include "viewer/webrtc_bitrate_rtcp.h"

namespace viewer_rtc {

namespace {

constexpr std::size_t rtp_header_size = 12;

} // namespace

nack_responder_t::nack_responder_t(std::uint32_t ssrc, int kbps)
    : ssrc_(ssrc), bitrate_kbps_(kbps), history_(history_size) {}

void nack_responder_t::outgoing(std::span<const std::uint8_t> packet) {
  if (packet.size() < rtp_header_size) {
    return;
  }
  const std::uint16_t seq = byte_order::load_be16(packet.data() + 2);
  std::lock_guard lock(mutex_);
  slot_t& slot = history_[seq % history_size];
  slot.packet.assign(packet.begin(), packet.end());
  slot.seq = seq;
  slot.resends = 0;
}

std::vector<rtp_packet_t> nack_responder_t::incoming(std::span<const std::uint8_t> rtcp,
                                                     webrtc_bitrate::steady_time_t now) {
  std::vector<rtp_packet_t> resend;
  const std::vector<std::uint16_t> lost = webrtc_bitrate::parse_nacks(rtcp, ssrc_);
  if (lost.empty()) {
    return resend;
  }
  const int kbps = bitrate_kbps();
  std::lock_guard lock(mutex_);
  for (const std::uint16_t seq : lost) {
    slot_t& slot = history_[seq % history_size];
    // A slot holding another number was overwritten by a packet 1024 later.
    if (slot.packet.empty() || slot.seq != seq) {
      continue;
    }
    if (!limiter_.allow(kbps, static_cast<int>(slot.resends), slot.packet.size(), now)) {
      continue;
    }
    ++slot.resends;
    resend.push_back(slot.packet);
  }
  return resend;
}

} // namespace viewer_rtc
