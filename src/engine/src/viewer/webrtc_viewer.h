#pragma once
// The browser viewer's low state part: what capture, the stream and the host service ask of it.

namespace webrtc_viewer {
// The number of browser viewers currently streaming.
int active_viewer_count();
} // namespace webrtc_viewer
