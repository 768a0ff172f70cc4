#pragma once
// The AES-GCM envelope around one RTSP message. Big-endian header:
//   [0] u32  bit 31 set (encrypted) + length L of the cipher text
//   [4] u32  sequence number S
//   [8] 16   authentication tag
//   [24] L   cipher text
// The 12-byte IV is S (little-endian), six zero bytes, 'C' (from the client) or 'H' (from
// the host), and 'R'. No I/O here: the server reads the bytes, these functions check them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto.h"

namespace rtsp_stream::envelope {

constexpr std::size_t header_size = 24;
constexpr std::uint32_t encrypted_bit = 0x80000000u;

enum class direction_e : char {
  from_client = 'C',
  from_host = 'H',
};

struct header_t {
  bool encrypted;
  std::uint32_t length; // of the cipher text
  std::uint32_t sequence;
};

// Reads the first 8 bytes of a header (the caller has checked there are 24).
header_t parse_header(std::span<const std::uint8_t> bytes);
crypto::aes_t make_iv(std::uint32_t sequence, direction_e direction);
// The plaintext of a whole client envelope (header, tag and exactly `length` cipher-text
// bytes), or empty when it is not an encrypted envelope, its length does not match or its
// tag does not verify.
std::optional<std::vector<std::uint8_t>> open(crypto::cipher::gcm_t& cipher,
                                              std::span<const std::uint8_t> bytes);
// An envelope around `head` followed by `body` (one message text) with sequence number
// `sequence`, encrypted in place in one buffer; empty on failure.
std::vector<std::uint8_t> seal(crypto::cipher::gcm_t& cipher, std::uint32_t sequence,
                               std::string_view head, std::string_view body, direction_e direction);

} // namespace rtsp_stream::envelope
