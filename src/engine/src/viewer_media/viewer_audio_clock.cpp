// The audio send thread's clock.
#include "viewer_media/viewer_audio_clock.h"

#include <cmath>

namespace webrtc_viewer {

double audio_clock_t::next(double elapsed) {
  if (!clock_ || std::abs(*clock_ - elapsed) > max_gap_seconds) {
    clock_ = elapsed;
  }
  const double stamp = *clock_;
  *clock_ += packet_seconds;
  return stamp;
}

std::uint64_t to_micros(double seconds) {
  if (!(seconds > 0)) {
    return 0;
  }
  return static_cast<std::uint64_t>(seconds * 1e6);
}

} // namespace webrtc_viewer
