// Placeholder until the browser viewer server lands: nothing is ever shared.
#include "core/logging.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"

namespace webrtc_viewer {

share_status_t share_status() {
  TF_LOG(debug) << "webrtc_viewer: placeholder, nothing shared";
  return {};
}

std::shared_ptr<share_crop_t> share_crop_handle() {
  static const auto handle = std::make_shared<share_crop_t>();
  return handle;
}

bool share_available() {
  const auto handle = share_crop_handle();
  std::lock_guard lg{handle->mutex};
  return handle->shown && !handle->window_unavailable;
}

} // namespace webrtc_viewer
