#include "rewind/tests/ring_frames.h"

#include "testing/encode_support.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace test {
namespace {

// A filler NAL unit (type 12) padding the frame without touching its parameter sets.
void pad(std::vector<std::uint8_t>& frame, std::size_t min_size) {
  if (frame.size() + 5 >= min_size) {
    return;
  }
  const std::uint8_t start[] = {0, 0, 0, 1, 0x0c};
  frame.insert(frame.end(), std::begin(start), std::end(start));
  frame.resize(min_size, 0xff);
}

}  // namespace

std::vector<std::uint8_t> key_frame(int width, int height, std::size_t min_size) {
  static std::map<std::pair<int, int>, std::vector<std::uint8_t>> cache;
  auto& cached = cache[{width, height}];
  if (cached.empty()) {
    encode_request_t request;
    request.encoder = "libx264";
    request.width = width;
    request.height = height;
    request.frames = 1;
    const auto packets = encode(request);
    if (packets.empty()) {
      throw std::runtime_error("libx264 gave no packet");
    }
    cached = packets.front();
  }
  std::vector<std::uint8_t> frame = cached;
  pad(frame, min_size);
  return frame;
}

std::vector<std::uint8_t> bare_key_frame(std::size_t size) {
  std::vector<std::uint8_t> frame = {0, 0, 0, 1, 0x65};
  frame.resize(size < 6 ? 6 : size, 0x88);
  return frame;
}

std::vector<std::uint8_t> delta_frame(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> frame = {0, 0, 0, 1, 0x41};
  frame.resize(size < 6 ? 6 : size, fill);
  return frame;
}

}  // namespace test
