#pragma once
// The control stream's encrypted envelope, both ways: type 0x0001, the length of the rest,
// the sender's sequence number, the AES-128-GCM tag, then the sealed inner type, inner length
// and payload. The nonce is 12 bytes (sequence, six zeros, direction letter, 'C') with the
// encryption feature bit 0, else 16 bytes of zeros but the sequence number's low byte.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gs_session/crypto.h"

namespace gs_session::control {

inline constexpr std::uint16_t envelope_type = 0x0001;
inline constexpr std::size_t envelope_overhead = 28; // header, tag, inner type and length

// Who encrypted the message.
enum class Direction : char { Player = 'C', Host = 'H' };

struct Nonce {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t length = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
};
Nonce control_nonce(std::uint32_t sequence, Direction direction, std::uint32_t features);

// The envelope of one message from the player; none when the payload does not fit the 16-bit
// length field or encryption fails.
std::optional<std::vector<std::uint8_t>>
encrypt_control_message(std::uint32_t sequence, std::uint16_t type,
                        std::span<const std::uint8_t> payload, const crypto::Key& key,
                        std::uint32_t features, Direction direction = Direction::Player);

// A host's envelope opened to the plain form (inner type, then payload): none unless it is at
// least 8 bytes of type 0x0001, its length field L is 24 or more and L + 4 bytes arrived, and
// the tag verifies. Bytes after L + 4 are ignored; so is the inner length field.
std::optional<std::vector<std::uint8_t>>
decrypt_control_message_to_v1(std::span<const std::uint8_t> bytes, const crypto::Key& key,
                              std::uint32_t features, Direction direction = Direction::Host);

} // namespace gs_session::control
