#include "viewer_media/viewer_video_pass.h"

#include "viewer_encodes/webrtc_encodes_layers.h"

namespace webrtc_viewer {

video_verdict_t pass_frame(video_pass_t& pass, const video::packet_raw_t& packet, bool paused,
                           bool open) {
  video_verdict_t verdict;
  if (paused) {
    pass.was_paused = true;
    pass.keyframe_needed = true;
    pass.keyframe_asked = false;
    return verdict;
  }
  verdict.ask_keyframe = pass.was_paused;
  if (webrtc_encodes::frame_gap(pass.last_index, packet)) {
    verdict.ask_keyframe = true;
    pass.keyframe_needed = true;
  }
  pass.last_index = packet.frame_index();
  pass.was_paused = false;
  if (!open) {
    // Lost, key frame or not: what the browser gets next must still begin with one.
    pass.keyframe_needed = true;
    pass.keyframe_asked = false; // a key frame asked for now may be lost as well
    return verdict;
  }
  if (packet.is_idr() || !pass.keyframe_needed) {
    verdict.send = true;
    pass.keyframe_needed = false;
    pass.keyframe_asked = false;
    return verdict;
  }
  // A frame the browser could take but cannot decode: the key frame it waits for is asked for
  // now, not left to the encoder's next one or to the browser's own request.
  verdict.ask_keyframe = verdict.ask_keyframe || !pass.keyframe_asked;
  pass.keyframe_asked = true;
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
