// WebSocket framing: the accept key, subprotocol entries, server frames and client frame
// parsing.
#include "net/webrtc_transport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <utf8/utf8.h>

#include "core/byte_order.h"

namespace webrtc_transport {

namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls visit(entry) for each trimmed entry of a comma-separated list until it returns true.
template <class visit_t> void each_entry(std::string_view header, visit_t&& visit) {
  while (true) {
    const auto comma = header.find(',');
    if (visit(trim(header.substr(0, comma)))) {
      return;
    }
    if (comma == std::string_view::npos) {
      return;
    }
    header.remove_prefix(comma + 1);
  }
}

// XORs the payload with the 4-byte key, eight bytes at a time: a 64 KiB frame is unmasked
// at memory speed rather than byte by byte.
void unmask(std::string& payload, const char* key) {
  std::uint8_t key8[8];
  for (int i = 0; i < 8; ++i) {
    key8[i] = static_cast<std::uint8_t>(key[i % 4]);
  }
  std::uint64_t word_key = 0;
  std::memcpy(&word_key, key8, sizeof word_key);
  char* p = payload.data();
  const std::size_t n = payload.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, sizeof word);
    word ^= word_key;
    std::memcpy(p + i, &word, sizeof word);
  }
  for (; i < n; ++i) {
    p[i] = static_cast<char>(static_cast<std::uint8_t>(p[i]) ^ key8[i % 4]);
  }
}

} // namespace

std::optional<std::string> token_from_protocols(std::string_view header) {
  bool offered = false;
  std::optional<std::string> token;
  each_entry(header, [&](std::string_view entry) {
    if (entry == viewer_subprotocol) {
      offered = true;
    } else if (entry.size() > 2 && entry.starts_with("t.")) {
      token = std::string{entry.substr(2)};
    }
    return false;
  });
  return offered ? token : std::nullopt;
}

std::optional<std::string> protocol_entry(std::string_view header, std::string_view prefix) {
  std::optional<std::string> value;
  each_entry(header, [&](std::string_view entry) {
    if (entry.size() > prefix.size() && entry.starts_with(prefix)) {
      value = std::string{entry.substr(prefix.size())};
      return true;
    }
    return false;
  });
  return value;
}

std::string websocket_accept_key(std::string_view key) {
  std::string input{trim(key)};
  input += websocket_guid;
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
  const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string{reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n)};
}

std::string encode_frame(opcode_e opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | (static_cast<std::uint8_t>(opcode) & 0x0F));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    frame += static_cast<char>(126);
    char length[2];
    byte_order::store_be16(length, static_cast<std::uint16_t>(size));
    frame.append(length, sizeof length);
  } else {
    frame += static_cast<char>(127);
    char length[8];
    byte_order::store_be64(length, size);
    frame.append(length, sizeof length);
  }
  frame += payload;
  return frame;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  // Never end inside a multi-byte sequence: drop the lead byte whose sequence would be cut.
  const std::size_t keep = utf8::fit_length(reason, 123);
  std::string out(2, '\0');
  byte_order::store_be16(out.data(), code);
  out += reason.substr(0, keep);
  return out;
}

int parse_client_frame(std::string_view bytes, std::size_t max_payload, frame_t& frame,
                       std::size_t& consumed) {
  if (bytes.size() < 2) {
    return parse_incomplete;
  }
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  const std::uint8_t opcode = b0 & 0x0F;
  const bool final = (b0 & 0x80) != 0;
  if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) {
    return parse_error;
  }
  std::uint64_t size = b1 & 0x7F;
  std::size_t header = 2;
  if (size == 126) {
    if (bytes.size() < 4) {
      return parse_incomplete;
    }
    size = byte_order::load_be16(bytes.data() + 2);
    header = 4;
  } else if (size == 127) {
    if (bytes.size() < 10) {
      return parse_incomplete;
    }
    size = byte_order::load_be64(bytes.data() + 2);
    header = 10;
  }
  if (size > max_payload) {
    return parse_error;
  }
  if (opcode >= 8 && (!final || size > 125)) {
    return parse_error;
  }
  // Compared by what remains, so a length near the top of the range cannot wrap the sum.
  if (bytes.size() < header + 4 || bytes.size() - header - 4 < size) {
    return parse_incomplete;
  }
  const std::size_t total = header + 4 + static_cast<std::size_t>(size);
  frame.opcode = opcode;
  frame.final = final;
  frame.payload.assign(bytes.data() + header + 4, static_cast<std::size_t>(size));
  unmask(frame.payload, bytes.data() + header);
  consumed = total;
  return parse_complete;
}

} // namespace webrtc_transport
