#include "viewer/rtc/rtc_gst.h"

#include <mutex>

#include "core/logging.h"
#include "viewer/rtc/rtc_peer.h"

namespace viewer_rtc {
namespace gst {

void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The DTLS elements make one certificate for the whole process when the first of them is
    // made; that takes long enough to delay a browser's first answer, so it happens here.
    if (auto* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
      gst_object_unref(dtls);
    } else {
      TF_LOG(warning) << "WebRTC: the DTLS elements are missing; browsers cannot connect";
    }
    if (auto* factory = gst_element_factory_find("webrtcbin")) {
      gst_object_unref(factory);
    } else {
      TF_LOG(warning) << "WebRTC: webrtcbin is missing; browsers cannot connect";
    }
  });
}

} // namespace gst

void warm_up() { gst::start(); }

} // namespace viewer_rtc
