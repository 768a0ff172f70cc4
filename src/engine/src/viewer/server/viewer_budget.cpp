// To be built: starting bitrate, the upload budget, picture box and frame-rate cap.
#include "viewer/server/viewer_budget.h"

#include "viewer/server/viewer_manager.h"

namespace webrtc_viewer {

void apply_encode_box(viewer_t&) {}
void apply_fps_cap(viewer_t&) {}
void manager_t::start_bitrate(viewer_t&) {}
void manager_t::budget_update(const std::shared_ptr<viewer_t>&, std::chrono::steady_clock::time_point,
                              bool) {}
void manager_t::maybe_probe(const std::shared_ptr<viewer_t>&, std::chrono::steady_clock::time_point,
                            std::int64_t) {}

} // namespace webrtc_viewer
