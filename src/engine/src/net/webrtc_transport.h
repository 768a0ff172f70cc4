#pragma once
// WebSocket framing (RFC 6455) shared by the engine's WebSocket endpoints: the handshake
// accept key, the viewer's subprotocol entries, server frames, close payloads and client
// frame parsing. Pure functions: the sockets and the upgrade reply are the servers' own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc_transport {

enum class opcode_e : std::uint8_t {
  continuation = 0,
  text = 1,
  binary = 2,
  close = 8,
  ping = 9,
  pong = 10,
};

// One parsed client frame; the payload is already unmasked.
struct frame_t {
  std::uint8_t opcode = 0;
  bool final = false;
  std::string payload;
};

enum parse_result_e : int {
  parse_complete = 0,
  parse_incomplete = 1,
  parse_error = 2,
};

// The "Sec-WebSocket-Accept" value for a client's "Sec-WebSocket-Key" (trimmed first).
std::string websocket_accept_key(std::string_view key);

// The subprotocol the browser viewer's media fallback offers beside its entries.
inline constexpr std::string_view viewer_subprotocol = "brindlow-viewer";

// The invite token of a Sec-WebSocket-Protocol list: the last non-empty "t." entry, and only
// when the list offers the viewer's subprotocol.
std::optional<std::string> token_from_protocols(std::string_view header);

// The value after prefix of the first entry that starts with prefix and is longer than it.
std::optional<std::string> protocol_entry(std::string_view header, std::string_view prefix);

// One final, unmasked server frame.
std::string encode_frame(opcode_e opcode, std::string_view payload);

// The code (big-endian) and the reason cut to at most 123 bytes without splitting a UTF-8
// sequence.
std::string close_payload(std::uint16_t code, std::string_view reason);

// Parses one client frame from the front of bytes. On parse_complete, frame and consumed
// are filled. A reserved bit, a missing mask, a payload above max_payload, or a control
// frame that is fragmented or longer than 125 bytes is a protocol error.
int parse_client_frame(std::string_view bytes, std::size_t max_payload, frame_t& frame,
                       std::size_t& consumed);

} // namespace webrtc_transport
