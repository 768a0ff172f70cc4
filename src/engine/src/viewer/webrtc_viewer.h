#pragma once
// The browser viewer's low state part: what capture, the stream and the host service ask of it.

namespace webrtc_viewer {

// The number of browser viewers currently streaming: 0 unless the viewer manager runs.
int active_viewer_count();

// Installed by the viewer manager at its start, removed (null) at its stop.
using viewer_counter_t = int (*)();
void set_viewer_counter(viewer_counter_t counter);

} // namespace webrtc_viewer
