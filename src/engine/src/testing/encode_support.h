#pragma once
// Real encoder output for tests: a few synthetic frames through one of FFmpeg's encoders,
// returned as the packets' bytes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct encode_request_t {
  std::string encoder; // e.g. "libx264"
  int width = 64;
  int height = 48;
  int frames = 2;
  int pix_fmt = 0; // AVPixelFormat, yuv420p
  int refs = 0;
  int gop_size = 600;
  int bit_rate = 500000;
  int colour_primaries = 2, transfer = 2, matrix = 2, range = 0; // FFmpeg enum values
  std::vector<std::pair<std::string, std::string>> options;      // private options
};

// Packets in output order; empty when the encoder is missing or fails.
std::vector<std::vector<std::uint8_t>> encode(const encode_request_t& request);

} // namespace test
