#include "ws_frames.h"

namespace test {

std::string ws_masked_frame(std::uint8_t opcode, const std::string& payload, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xffff) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  return out;
}

std::optional<ws_frame_t> ws_take_frame(std::string& bytes) {
  if (bytes.size() < 2) {
    return std::nullopt;
  }
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  std::size_t at = 2;
  std::uint64_t length = b1 & 0x7f;
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < at + extra) {
    return std::nullopt;
  }
  if (extra != 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) {
      length = length << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    at += extra;
  }
  const bool masked = (b1 & 0x80) != 0;
  if (masked) {
    at += 4;
  }
  if (bytes.size() < at || bytes.size() - at < length) {
    return std::nullopt;
  }
  ws_frame_t frame{static_cast<std::uint8_t>(b0 & 0x0f), (b0 & 0x80) != 0, masked,
                   bytes.substr(at, length)};
  bytes.erase(0, at + length);
  return frame;
}

} // namespace test
