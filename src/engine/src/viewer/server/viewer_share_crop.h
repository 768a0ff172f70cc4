#pragma once
// The one crop handle of the share: through it capture and the viewers' media threads learn
// whether the shared window is showing. Made once and never replaced.

#include <memory>

#include "video/video_capture.h"

namespace webrtc_viewer {

// A handle's `active` flag holds the picture to the share, `visible` clear hides it.
std::shared_ptr<platf::source_crop_t> share_crop_handle();

} // namespace webrtc_viewer
