// Placeholder until the browser viewer server lands: nothing is ever shared.
#include "logging.h"
#include "webrtc_viewer_share.h"

namespace webrtc_viewer {

share_status_t share_status() {
  TF_LOG(debug) << "webrtc_viewer: placeholder, nothing shared";
  return {};
}

} // namespace webrtc_viewer
