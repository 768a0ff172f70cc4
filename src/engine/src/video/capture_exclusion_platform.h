#pragma once
// What capture exclusion needs of the screen-capture layer: who owns a window, applying
// the app's list of windows to every display capture, and whether the exclusion as a
// whole (the app's and the coach overlay's windows) worked at its last attempt.
// capture_exclusion_sck.cpp answers these through the screen-capture exclusion.

#include <cstdint>
#include <string>
#include <vector>

namespace capture_exclusion::platform {

struct window_owner_t {
  bool found = false;
  std::string bundle_id; // empty when the owner has none
};

window_owner_t window_owner(std::uint32_t id);
// Leaves `ids` out under the app's owner slot (an empty list clears it); false when they
// could not all be applied.
bool set_app_exclusion(const std::vector<std::uint32_t>& ids);
bool exclusion_intact();

} // namespace capture_exclusion::platform
