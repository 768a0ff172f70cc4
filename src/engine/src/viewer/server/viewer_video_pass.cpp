#include "viewer/server/viewer_video_pass.h"

#include "viewer/encodes/webrtc_encodes_layers.h"

namespace webrtc_viewer {

video_verdict_t pass_frame(video_pass_t& pass, const video::packet_raw_t& packet, bool paused,
                           bool open) {
  video_verdict_t verdict;
  if (paused) {
    pass.was_paused = true;
    pass.keyframe_needed = true;
    return verdict;
  }
  verdict.ask_keyframe = pass.was_paused;
  if (webrtc_encodes::frame_gap(pass.last_index, packet)) {
    verdict.ask_keyframe = true;
    pass.keyframe_needed = true;
  }
  if (packet.is_idr() || !pass.keyframe_needed) {
    verdict.send = open;
    pass.keyframe_needed = false;
  }
  pass.last_index = packet.frame_index();
  pass.was_paused = false;
  return verdict;
}

std::uint64_t media_time_us(std::optional<std::chrono::steady_clock::time_point> capture_time,
                            std::chrono::steady_clock::time_point epoch,
                            std::chrono::steady_clock::time_point now) {
  const auto since = capture_time.value_or(now) - epoch;
  if (since.count() <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

} // namespace webrtc_viewer
