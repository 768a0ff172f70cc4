#pragma once
// A viewer's one path probe: the body of its thread, and its stop from outside.

#include <memory>
#include <stop_token>

#include "viewer_record/viewer_media_part.h"

namespace webrtc_viewer {

struct viewer_t;

// The body of the one path probe thread: steps from start_kbps (at least 1000) up to
// goal_kbps on the fast channel, each ended on the reliable one and answered by the page
// within rtt_ms + 400 ms; the verdict goes to the upload budget. Releases probe_running().
void run_probe(const std::shared_ptr<viewer_t>& viewer,
               const std::shared_ptr<viewer_rtc::data_channel_t>& fast,
               const std::shared_ptr<viewer_rtc::data_channel_t>& reliable, int goal_kbps,
               int start_kbps, int rtt_ms, std::stop_token stop);

// Asks the viewer's probe thread to stop, wakes its report wait and joins it; nothing when no
// probe runs. Call without the viewer's lock and the probe mailbox's mutex.
void stop_probe(media_part_t& media);

} // namespace webrtc_viewer
