#pragma once
// The picture box and frame-rate cap a viewer's encode reads, from its wishes and the budget.

#include "viewer/server/viewer_record.h"

namespace webrtc_viewer {

// Both under the viewer's lock.
void apply_encode_box(viewer_t& viewer);
void apply_fps_cap(viewer_t& viewer);

} // namespace webrtc_viewer
