#pragma once
// The supervision loop's rules that stand apart from the manager.

#include <chrono>
#include <optional>

#include "video/video_probe.h"

namespace webrtc_viewer {

// Whether guests waiting for a screen that cannot be captured warrant probing the encoders
// again now.
bool reprobe_due(video::capture_readiness_e readiness, bool has_guests, bool busy,
                 std::optional<std::chrono::nanoseconds> since_last);

} // namespace webrtc_viewer
