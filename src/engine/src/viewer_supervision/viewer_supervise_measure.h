#pragma once
// What the supervision loop does for a connected viewer: starting its media once, with the
// path it keeps, and measuring the running media every cycle for the bitrate and the budget.
// Both on the supervision thread, under the manager's lock.

#include <chrono>
#include <memory>

namespace webrtc_viewer {

struct viewer_t;

// Decides the path when none is kept yet, then the budget, the starting rate and the media.
void begin_media(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now);

// Send rate, loss, round trip and estimate since the last cycle, fed to the controller (or
// the statistics line when adaptive bitrate is off), the guest registry and the budget.
void measure_media(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now);

} // namespace webrtc_viewer
