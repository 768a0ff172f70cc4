// The share sources: the displays come from the display service's enumeration; no program is
// hidden yet.
#include "viewer/webrtc_sources.h"

#include "display/display_device.h"

namespace webrtc_sources {

std::vector<display_t> list_displays() {
  std::vector<display_t> displays;
  for (const auto& device : display_device::enumerate_devices()) {
    // A display without a current mode or a name cannot be captured, so it is not offered.
    if (!device.info || device.display_name.empty()) {
      continue;
    }
    displays.push_back(display_t{
        .id = device.device_id,
        .name = device.display_name,
        .friendly_name = device.friendly_name.empty() ? device.display_name : device.friendly_name,
        .width = device.info->resolution.width,
        .height = device.info->resolution.height,
        .primary = device.info->primary,
    });
  }
  return displays;
}

bool is_hidden_program(std::string_view) {
  return false;
}

} // namespace webrtc_sources
