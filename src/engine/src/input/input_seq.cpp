#include "input/input_seq.h"

namespace input_seq {

std::array<std::uint8_t, marker_size> make_marker(std::uint32_t seq) {
  return {0,
          0,
          0,
          8,
          static_cast<std::uint8_t>(marker_type),
          static_cast<std::uint8_t>(marker_type >> 8),
          static_cast<std::uint8_t>(marker_type >> 16),
          static_cast<std::uint8_t>(marker_type >> 24),
          static_cast<std::uint8_t>(seq >> 24),
          static_cast<std::uint8_t>(seq >> 16),
          static_cast<std::uint8_t>(seq >> 8),
          static_cast<std::uint8_t>(seq)};
}

std::optional<std::uint32_t> parse_marker(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < marker_size) {
    return std::nullopt;
  }
  const std::uint32_t length = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                               std::uint32_t{bytes[2]} << 8 | bytes[3];
  const std::uint32_t type = std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 |
                             std::uint32_t{bytes[6]} << 16 | std::uint32_t{bytes[7]} << 24;
  if (length != 8 || type != marker_type) {
    return std::nullopt;
  }
  return std::uint32_t{bytes[8]} << 24 | std::uint32_t{bytes[9]} << 16 |
         std::uint32_t{bytes[10]} << 8 | bytes[11];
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
  return std::nullopt;
}

} // namespace input_seq
