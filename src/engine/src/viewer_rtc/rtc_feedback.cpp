#include "viewer_rtc/rtc_feedback.h"

#include <algorithm>
#include <utility>

namespace viewer_rtc {

void rtcp_stats_t::add(const webrtc_bitrate::rtcp_feedback_t& feedback) {
  std::lock_guard lock(mutex_);
  if (feedback.loss) {
    fraction_lost_ = std::max(fraction_lost_.value_or(0.0), *feedback.loss);
  }
  if (feedback.remb_bps && *feedback.remb_bps >= 0) {
    remb_bps_ = static_cast<std::uint64_t>(*feedback.remb_bps);
  }
}

std::optional<double> rtcp_stats_t::take_fraction_lost() {
  std::lock_guard lock(mutex_);
  return std::exchange(fraction_lost_, std::nullopt);
}

std::optional<std::uint64_t> rtcp_stats_t::remb_bps() const {
  std::lock_guard lock(mutex_);
  return remb_bps_;
}

rtcp_feedback_handler_t::rtcp_feedback_handler_t(std::uint32_t ssrc,
                                                 std::shared_ptr<rtcp_stats_t> stats,
                                                 std::function<void()> on_keyframe_request)
    : ssrc_(ssrc), stats_(std::move(stats)), on_keyframe_request_(std::move(on_keyframe_request)) {}

void rtcp_feedback_handler_t::incoming(std::span<const std::uint8_t> rtcp) const {
  const webrtc_bitrate::rtcp_feedback_t feedback = webrtc_bitrate::parse_rtcp(rtcp, ssrc_);
  if (stats_) {
    stats_->add(feedback);
  }
  if (feedback.keyframe_request && on_keyframe_request_) {
    on_keyframe_request_();
  }
}

} // namespace viewer_rtc
