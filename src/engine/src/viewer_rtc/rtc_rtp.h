#pragma once
// RTP header edits the WebRTC stack does not make for us.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace viewer_rtc {

// The packet with a one-byte header extension element `id` (1 to 14) carrying the
// playout-delay extension with minimum and maximum delay 0, so that the browser shows each
// frame as soon as it is decoded. A packet that is not RTP, already carries extensions or gets
// an id out of range comes back unchanged.
std::vector<std::uint8_t> with_zero_playout_delay(std::span<const std::uint8_t> packet, int id);

// When each access unit of one RTP stream went out: its first packet and its last (the one
// with the marker bit), read from the packets as they reach the socket, SRTP or not (the
// header is in the clear). Other streams, RTCP, DTLS and resends of earlier access units are
// passed over, and an access unit is told once.
class sent_units_t {
public:
  using time_point = std::chrono::steady_clock::time_point;
  struct sent_t {
    std::uint32_t rtp_timestamp = 0;
    time_point first;
    time_point last;
  };

  explicit sent_units_t(std::uint32_t ssrc) : ssrc_{ssrc} {}
  // The access unit this packet ends, if it does.
  std::optional<sent_t> packet(std::span<const std::uint8_t> bytes, time_point now);

private:
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> current_; // the access unit going out
  time_point first_;
  bool told_ = false; // the current one ended already
};

} // namespace viewer_rtc
