#pragma once
// The audio send thread's clock: one 10 ms packet further per packet sent, so the browser hears
// even stamps, but set back onto the media time whenever the two part by more than 0.1 s (after
// a pause of the gate, or a burst of packets that waited), so it never drifts away from video.

#include <cstdint>
#include <optional>

namespace webrtc_viewer {

class audio_clock_t {
public:
  static constexpr double packet_seconds = 0.01;
  static constexpr double max_gap_seconds = 0.1;

  // The stamp, in seconds, of the packet sent now, `elapsed` seconds into the viewer's media;
  // the clock then moves on by one packet.
  double next(double elapsed);

private:
  std::optional<double> clock_;
};

// Seconds to whole microseconds, truncated; nothing before the media's start.
std::uint64_t to_micros(double seconds);

} // namespace webrtc_viewer
