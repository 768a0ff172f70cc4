// The input part's channels.
#include "viewer_record/viewer_input_part.h"

namespace webrtc_viewer {

std::shared_ptr<viewer_rtc::data_channel_t> input_part_t::open_channel(
    std::string_view label) const {
  for (const auto& channel : channels) {
    if (channel && channel->label() == label && channel->is_open()) {
      return channel;
    }
  }
  return nullptr;
}

} // namespace webrtc_viewer
