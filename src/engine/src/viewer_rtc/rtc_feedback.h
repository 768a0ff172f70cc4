#pragma once
// What a browser's RTCP says to the bitrate control and the encoder: the largest fraction lost
// since the supervision last looked, the last REMB estimate, and requests for a keyframe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "viewer/webrtc_bitrate_rtcp.h"

namespace viewer_rtc {

// Written from the WebRTC transport's thread, read by the supervision thread; the lock is held
// only to copy values.
class rtcp_stats_t {
public:
  // Adds one compound's facts: the larger fraction lost of it and the one held, and its REMB
  // estimate when it holds one (a "too large" REMB is no estimate).
  void add(const webrtc_bitrate::rtcp_feedback_t& feedback);

  // The largest fraction lost (0 to 1) since the last call; nothing until the next report.
  std::optional<double> take_fraction_lost();

  std::optional<std::uint64_t> remb_bps() const;

private:
  mutable std::mutex mutex_;
  std::optional<double> fraction_lost_;
  std::optional<std::uint64_t> remb_bps_;
};

// The video track's reader of the browser's RTCP.
class rtcp_feedback_handler_t {
public:
  rtcp_feedback_handler_t(std::uint32_t ssrc, std::shared_ptr<rtcp_stats_t> stats,
                          std::function<void()> on_keyframe_request);

  // One compound from the browser: reports about our SSRC go to the stats, and a picture-loss
  // or full-intra request calls on_keyframe_request once, outside the stats' lock.
  void incoming(std::span<const std::uint8_t> rtcp) const;

private:
  const std::uint32_t ssrc_;
  const std::shared_ptr<rtcp_stats_t> stats_;
  const std::function<void()> on_keyframe_request_;
};

} // namespace viewer_rtc
