#include "viewer_record/viewer_video_timing.h"

#include <cstdio>

namespace webrtc_viewer {

namespace {

// Frames handed and never sent (a closed track, a frame the payloader dropped) are forgotten
// beyond this many.
constexpr std::size_t pending_limit = 120;

std::string stage_text(const char* name, const frame_timing::stats_t::stage_t& stage) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %.2f / %.2f ms", name, stage.average() / 1000.0,
                stage.max / 1000.0);
  return text;
}

} // namespace

std::optional<std::string> video_timing_t::handed(std::uint32_t rtp_timestamp,
                                                  const video::packet_raw_t& packet,
                                                  time_point now) {
  std::lock_guard lg{mutex_};
  pending_t frame{rtp_timestamp,
                  {packet.capture_time, packet.submit_time, packet.output_time, {}, {}},
                  now};
  // Frames go out in the order handed: those sent before this one were never handed.
  while (!early_.empty() && early_.front().rtp_timestamp != rtp_timestamp) {
    early_.pop_front();
  }
  if (!early_.empty()) {
    const auto sent = early_.front();
    early_.pop_front();
    return complete(frame, sent.first, sent.last);
  }
  if (pending_.size() >= pending_limit) {
    pending_.pop_front();
  }
  pending_.push_back(frame);
  return std::nullopt;
}

std::optional<std::string> video_timing_t::sent(std::uint32_t rtp_timestamp, time_point first,
                                                time_point last) {
  std::lock_guard lg{mutex_};
  // Frames go out in the order handed: those handed before this one went unseen.
  while (!pending_.empty() && pending_.front().rtp_timestamp != rtp_timestamp) {
    pending_.pop_front();
  }
  if (pending_.empty()) {
    if (early_.size() >= pending_limit) {
      early_.pop_front();
    }
    early_.push_back({rtp_timestamp, first, last});
    return std::nullopt;
  }
  const auto frame = pending_.front();
  pending_.pop_front();
  return complete(frame, first, last);
}

std::optional<std::string> video_timing_t::complete(pending_t frame, time_point first,
                                                    time_point last) {
  frame.record.packetised = first;
  frame.record.sent = last;
  stats_.record(frame.record);
  if (frame.record.encode_end) {
    handover_.add(frame.handed - *frame.record.encode_end);
  }
  if (!stats_.due(last)) {
    return std::nullopt;
  }
  const auto line = "frame timing of " + std::to_string(stats_.frames) + " frames: " +
                    stage_text("capture to encode", stats_.capture_to_encode) + ", " +
                    stage_text("encode", stats_.encode) + ", " +
                    stage_text("packetize", stats_.packetize) + " (" +
                    stage_text("to the peer connection", handover_) + "), " +
                    stage_text("send", stats_.send) + " (average / most)";
  stats_ = {};
  handover_ = {};
  return line;
}

} // namespace webrtc_viewer
