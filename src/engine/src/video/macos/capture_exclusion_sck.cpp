// Capture exclusion's platform side: the screen-capture exclusion, under the app's owner.
#include "video/capture_exclusion_platform.h"
#include "video/macos/sc_video.h"

namespace capture_exclusion::platform {

window_owner_t window_owner(std::uint32_t id) {
  const auto owner = platf::sck::window_owner(id);
  return window_owner_t{owner.found, owner.bundle_id};
}

bool set_app_exclusion(const std::vector<std::uint32_t>& ids) {
  return platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, ids);
}

bool exclusion_intact() {
  return platf::sck::exclusion_intact();
}

} // namespace capture_exclusion::platform
