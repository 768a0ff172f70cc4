// Placeholder until rewind recording lands: viewers are accepted and forgotten, nothing is
// recorded and no message is answered.
#include "rewind/rewind_track.h"

#include "core/logging.h"

namespace rewind_track {
void serve_coach() {
  TF_LOG(debug) << "rewind_track: placeholder, no recorder for the coach";
}

void attach_viewer(const viewer_info_t& viewer, viewer_sink_t) {
  TF_LOG(debug) << "rewind_track: placeholder, viewer " << viewer.id << " not recorded";
}

void update_viewer(const viewer_info_t&) {}

void detach_viewer(const std::string& id) {
  TF_LOG(debug) << "rewind_track: placeholder, viewer " << id << " detached";
}

std::vector<std::uint8_t> encode_page_message(const page_message_t& message) {
  return {1, message.kind};
}

void page_message(const std::string&, const std::vector<std::uint8_t>&) {}

std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(const std::vector<std::uint8_t>&) {
  return std::nullopt;
}
} // namespace rewind_track
