// The viewer count the host service reads; the viewer server keeps it once viewers stream.
#include "viewer/webrtc_viewer.h"

namespace webrtc_viewer {
int active_viewer_count() {
  return 0;
}
} // namespace webrtc_viewer
