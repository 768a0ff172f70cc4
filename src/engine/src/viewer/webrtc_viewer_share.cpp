// Placeholder until the browser viewer server lands: nothing is ever shared.
#include "core/logging.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

share_status_t share_status() {
  TF_LOG(debug) << "webrtc_viewer: placeholder, nothing shared";
  return {};
}

} // namespace webrtc_viewer
