#pragma once
// A WebSocket client's frame codec: frames out masked, as a client's must be, and whole frames
// taken off the front of what has come in.

#include <cstdint>
#include <optional>
#include <string>

namespace test {

struct ws_frame_t {
  std::uint8_t opcode = 0;
  bool fin = false;
  bool masked = false;
  std::string payload;
};

// One client frame, masked as a browser masks it.
std::string ws_masked_frame(std::uint8_t opcode, const std::string& payload, bool fin = true);

// The whole frame at the front of bytes, taken out of it; none while it is incomplete. A masked
// frame's payload is given as sent, still masked.
std::optional<ws_frame_t> ws_take_frame(std::string& bytes);

} // namespace test
