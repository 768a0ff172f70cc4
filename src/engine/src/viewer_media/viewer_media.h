#pragma once
// A connected viewer's media start: its threads, its input context, and its place on a
// shared encode (or one of its own).

#include <memory>
#include <optional>

#include "video/video.h"
#include "viewer_encodes/webrtc_encodes_placement.h"

namespace webrtc_viewer {

struct viewer_t;

// Once, on the supervision thread.
void start_media(const std::shared_ptr<viewer_t>& viewer);
webrtc_encodes::placement_t place_viewer(viewer_t& viewer, std::optional<bool> may_own = std::nullopt);
void attach(const std::shared_ptr<viewer_t>& viewer, const webrtc_encodes::placement_t& placement);
// The request a new encode for this placement is made with.
video::config_t encode_config(const webrtc_encodes::placement_t& placement);

// The video send thread's body ("webrtc::video"): until the viewer's video queue stops.
void video_send_loop(const std::shared_ptr<viewer_t>& viewer);

} // namespace webrtc_viewer
