#pragma once
// A viewer's one path probe, seen from outside its thread (the probe itself is
// manager_t::run_probe).

#include "viewer/server/viewer_media_part.h"

namespace webrtc_viewer {

// Asks the viewer's probe thread to stop, wakes its report wait and joins it; nothing when no
// probe runs. Call without the viewer's lock and the probe mailbox's mutex.
void stop_probe(media_part_t& media);

} // namespace webrtc_viewer
