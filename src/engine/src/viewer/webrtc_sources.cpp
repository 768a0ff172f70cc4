// Placeholder until share sources land: no displays are enumerated and no program is hidden.
#include "viewer/webrtc_sources.h"

#include "core/logging.h"

namespace webrtc_sources {

std::vector<display_t> list_displays() {
  TF_LOG(debug) << "webrtc_sources: placeholder, no displays";
  return {};
}

bool is_hidden_program(std::string_view) {
  return false;
}

} // namespace webrtc_sources
