#include "input/input_seq.h"

#include "core/byte_order.h"

namespace input_seq {

std::array<std::uint8_t, marker_size> make_marker(std::uint32_t seq) {
  std::array<std::uint8_t, marker_size> marker{};
  byte_order::store_be32(marker.data(), 8);
  byte_order::store_le32(marker.data() + 4, marker_type);
  byte_order::store_be32(marker.data() + 8, seq);
  return marker;
}

std::optional<std::uint32_t> parse_marker(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < marker_size) {
    return std::nullopt;
  }
  const std::uint32_t length = byte_order::load_be32(bytes.data());
  const std::uint32_t type = byte_order::load_le32(bytes.data() + 4);
  if (length != 8 || type != marker_type) {
    return std::nullopt;
  }
  return byte_order::load_be32(bytes.data() + 8);
}

void log_t::note(std::uint32_t seq, time_point at) {
  std::lock_guard lg{mutex_};
  entries_[next_] = {seq, at};
  next_ = (next_ + 1) % capacity;
  if (count_ < capacity) {
    ++count_;
  }
}

std::optional<std::uint32_t> log_t::at(time_point when) const {
  std::lock_guard lg{mutex_};
  // Newest first: the first entry at or before the time wins.
  for (std::size_t i = 0; i < count_; ++i) {
    const auto& entry = entries_[(next_ + capacity - 1 - i) % capacity];
    if (entry.at <= when) {
      return entry.seq;
    }
  }
  // Input was noted, but none of it before this time: nothing reflected yet.
  if (count_ > 0) {
    return 0u;
  }
  return std::nullopt;
}

} // namespace input_seq
