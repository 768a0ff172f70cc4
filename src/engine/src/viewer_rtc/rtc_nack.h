#pragma once
// Resends of lost video packets: every sent RTP packet is kept by its sequence number, and a
// browser's generic NACK gets the kept packet again exactly as it went out (same SSRC, same
// sequence number; no separate retransmission stream), within the viewer's resend budget.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "viewer/webrtc_bitrate.h"
#include "viewer/webrtc_bitrate_rtx.h"

namespace viewer_rtc {

using rtp_packet_t = std::vector<std::uint8_t>;

class nack_responder_t {
public:
  static constexpr std::size_t history_size = 1024;

  // `ssrc` is the video stream whose NACKs are answered; `kbps` the viewer's bitrate target.
  nack_responder_t(std::uint32_t ssrc, int kbps);

  nack_responder_t(const nack_responder_t&) = delete;
  nack_responder_t& operator=(const nack_responder_t&) = delete;

  // Keeps the bytes of one sent RTP packet; anything shorter than an RTP header is not kept.
  // Each slot keeps its buffer, so once the slots have grown to the packet size no call
  // allocates.
  void outgoing(std::span<const std::uint8_t> packet);

  // The packets one RTCP compound from the browser asks for again, in the order it names them.
  // NACKs for another SSRC, for a packet no longer kept, for one resent twice already or
  // beyond the budget give nothing.
  std::vector<rtp_packet_t> incoming(std::span<const std::uint8_t> rtcp,
                                     webrtc_bitrate::steady_time_t now);

  // Kept equal to the viewer's bitrate controller by its owner; the budget follows it.
  void set_bitrate_kbps(int kbps) { bitrate_kbps_.store(kbps, std::memory_order_relaxed); }
  int bitrate_kbps() const { return bitrate_kbps_.load(std::memory_order_relaxed); }

  std::uint32_t ssrc() const { return ssrc_; }

private:
  struct slot_t {
    rtp_packet_t packet; // empty while the slot was never used
    std::uint16_t seq = 0;
    std::uint32_t resends = 0;
  };

  const std::uint32_t ssrc_;
  std::atomic<int> bitrate_kbps_;
  std::mutex mutex_; // guards history_ and limiter_
  std::vector<slot_t> history_;
  webrtc_bitrate::rtx_limiter_t limiter_;
};

} // namespace viewer_rtc
