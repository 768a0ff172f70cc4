#include "viewer/server/viewer_share_crop.h"

namespace webrtc_viewer {

std::shared_ptr<platf::source_crop_t> share_crop_handle() {
  static const auto handle = std::make_shared<platf::source_crop_t>();
  return handle;
}

} // namespace webrtc_viewer
