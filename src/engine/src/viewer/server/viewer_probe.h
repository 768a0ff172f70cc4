#pragma once
// A viewer's one path probe, seen from outside its thread (the probe itself is
// manager_t::run_probe).


namespace webrtc_viewer {

struct viewer_t;

// Asks the viewer's probe thread to stop, wakes its report wait and joins it; nothing when no
// probe runs. Call without the viewer's lock and the probe mailbox's mutex.
void stop_probe(viewer_t& viewer);

} // namespace webrtc_viewer
