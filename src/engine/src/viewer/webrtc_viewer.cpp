// Placeholder until the browser viewer server lands: serves nothing, waits for shutdown.
#include "viewer/webrtc_viewer.h"

#include "core/globals.h"
#include "core/logging.h"
#include "platform/common.h"

namespace webrtc_viewer {
void start() {
  platf::set_thread_name("webrtc_viewer");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);
  TF_LOG(debug) << "webrtc_viewer: placeholder, no server runs";
  shutdown_event->view();
}

int active_viewer_count() {
  return 0;
}
} // namespace webrtc_viewer
