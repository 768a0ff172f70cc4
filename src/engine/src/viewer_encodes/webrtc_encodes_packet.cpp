#include "viewer_encodes/webrtc_encodes_packet.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace webrtc_encodes {

namespace {

// The same rule a sender applies to the encoder's own packet, so that every member sends the
// same bytes: an empty old string prefixes the new one, otherwise only the first occurrence
// changes.
void apply_rewrite(std::vector<std::uint8_t>& bytes, const video::packet_raw_t::replace_t& pair) {
  if (pair.old_bytes.empty()) {
    if (!bytes.empty()) {
      bytes.insert(bytes.begin(), pair.new_bytes.begin(), pair.new_bytes.end());
    }
    return;
  }
  if (pair.old_bytes.size() > bytes.size()) {
    return;
  }
  const auto at = std::search(
      bytes.begin(), bytes.end(), pair.old_bytes.begin(), pair.old_bytes.end(),
      [](std::uint8_t byte, char wanted) { return byte == static_cast<std::uint8_t>(wanted); });
  if (at == bytes.end()) {
    return;
  }
  const auto offset = at - bytes.begin();
  bytes.erase(at, at + static_cast<std::ptrdiff_t>(pair.old_bytes.size()));
  bytes.insert(bytes.begin() + offset, pair.new_bytes.begin(), pair.new_bytes.end());
}

} // namespace

video::packet_t copy_packet(video::packet_raw_t& packet) {
  const std::uint8_t* data = packet.data();
  std::vector<std::uint8_t> bytes;
  if (data && packet.data_size() > 0) {
    bytes.assign(data, data + packet.data_size());
  }
  if (packet.is_idr() && packet.rewrites) {
    for (const auto& pair : *packet.rewrites) {
      apply_rewrite(bytes, pair);
    }
  }
  auto copy = std::make_unique<video::packet_raw_generic>(std::move(bytes), packet.frame_index(),
                                                          packet.is_idr());
  copy->capture_time = packet.capture_time;
  copy->layer_id = packet.layer_id;
  copy->layer_count = packet.layer_count;
  return copy;
}

} // namespace webrtc_encodes
