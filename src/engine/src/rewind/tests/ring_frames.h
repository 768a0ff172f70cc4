#pragma once
// Frames for ring tests: key frames carry the SPS and PPS of a real libx264 stream of the given
// size, so the ring can read their picture size; delta frames are opaque bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

// libx264's first access unit at that size, plus filler to reach at least min_size bytes.
std::vector<std::uint8_t> key_frame(int width, int height, std::size_t min_size = 0);

// A key frame's slice alone, without parameter sets.
std::vector<std::uint8_t> bare_key_frame(std::size_t size);

std::vector<std::uint8_t> delta_frame(std::size_t size, std::uint8_t fill = 0x5a);

}  // namespace test
