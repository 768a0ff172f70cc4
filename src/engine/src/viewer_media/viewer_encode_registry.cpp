// The registry of shared encodes and a viewer's departure from one.
#include "viewer_media/viewer_encode_registry.h"

#include "viewer_media/viewer_cursor.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

encode_registry_t& encode_registry() {
  static encode_registry_t registry;
  return registry;
}

std::unique_ptr<webrtc_encodes::encode_t> detach(viewer_t& viewer) {
  std::unique_ptr<webrtc_encodes::encode_t> last;
  if (viewer.media.encode_key.empty()) {
    return last;
  }
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  if (const auto found = registry.encodes.find(viewer.media.encode_key);
      found != registry.encodes.end() && found->second->remove(viewer.guest.id) == 0) {
    last = std::move(found->second);
    registry.encodes.erase(found);
  }
  viewer.media.encode_key.clear();
  set_cursor_link(viewer, nullptr);
  return last;
}

} // namespace webrtc_viewer
