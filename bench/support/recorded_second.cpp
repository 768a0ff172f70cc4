#include "recorded_second.h"

#include <algorithm>
#include <iterator>

#include "h264_stream.h"

namespace bench {

const recorded_frames_t& recorded_1080p_second() {
  static const recorded_frames_t made = [] {
    recorded_frames_t out;
    const auto& stream = h264_1080p_stream();
    if (stream.empty()) {
      return out;
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < recorded_interval; ++i) {
      std::vector<std::uint8_t> frame;
      std::size_t size = 0;
      if (i == 0) {
        frame = *stream.front();
        size = 150'000;
        const std::uint8_t filler[] = {0, 0, 0, 1, 0x0c};
        frame.insert(frame.end(), std::begin(filler), std::end(filler));
      } else {
        seed = seed * 1'103'515'245u + 12'345u;
        size = 40'000 + (seed >> 8) % 40'000;
        frame = {0, 0, 0, 1, 0x41};
      }
      frame.resize(std::max(size, frame.size()), static_cast<std::uint8_t>(0x80 + i));
      out.total += frame.size();
      out.frames.push_back(std::move(frame));
    }
    return out;
  }();
  return made;
}

} // namespace bench
