#pragma once
// Input-sequence markers: a client tags its input with a sequence number so that the host
// can tell, per frame, which input it had injected when the frame was captured.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace input_seq {

inline constexpr std::uint32_t marker_type = 0x54460001;
inline constexpr std::size_t marker_size = 12;

// Length 8 (big-endian), the marker type (little-endian), the number (big-endian).
std::array<std::uint8_t, marker_size> make_marker(std::uint32_t seq);

// The number of a marker packet; nothing when the span is not one. Extra bytes after the
// first 12 are allowed.
std::optional<std::uint32_t> parse_marker(std::span<const std::uint8_t> bytes);

// The latest markers injected, with the time of injection.
class log_t {
public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::size_t capacity = 64;

  void note(std::uint32_t seq, time_point at);
  // The sequence of the newest entry noted at or before the time; 0 when every entry is
  // newer, nothing when the log is empty.
  std::optional<std::uint32_t> at(time_point when) const;

private:
  struct entry_t {
    std::uint32_t seq = 0;
    time_point at{};
  };

  mutable std::mutex mutex_;
  std::array<entry_t, capacity> entries_{};
  std::size_t next_ = 0;  // slot of the next note
  std::size_t count_ = 0; // filled slots, up to capacity
};

} // namespace input_seq
