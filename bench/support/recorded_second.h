#pragma once
// One second of 1080p60 as the rewind ring records it: a real key frame from the shared
// stream, padded to a typical size, then fifty-nine delta frames of typical sizes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline constexpr int recorded_interval = 60;
inline constexpr std::uint64_t recorded_frame_us = 16'667;

struct recorded_frames_t {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t total = 0;
};

// Empty when the shared stream could not be encoded.
const recorded_frames_t& recorded_1080p_second();

} // namespace bench
