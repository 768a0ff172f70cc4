#pragma once
// The browser viewer server: what the engine's entry needs of it.

namespace webrtc_viewer {
// Runs the server on the calling thread until the process-wide "shutdown" event.
void start();
// The number of browser viewers currently streaming.
int active_viewer_count();
} // namespace webrtc_viewer
