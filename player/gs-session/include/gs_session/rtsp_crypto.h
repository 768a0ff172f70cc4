#pragma once
// The AES-GCM envelope of RTSP messages, used when the session URL asks for it (rtspenc://):
// a 4-byte big-endian length with bit 31 set, a 4-byte big-endian sequence number, the 16-byte
// tag, then the ciphertext of the message. The nonce is the sequence number little-endian,
// six zero bytes, then "CR" from the player or "HR" from the host.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gs_session/crypto.h"
#include "gs_session/rtsp_parser.h"

namespace gs_session::rtsp {

class RtspCrypto {
public:
  RtspCrypto(const crypto::Key& key, bool enabled) : key_{key}, enabled_{enabled} {}

  bool enabled() const { return enabled_; }
  std::uint32_t sequence() const { return sequence_; }

  // The request's bytes, sealed when enabled (each sealed request takes the next sequence
  // number, from 1); none when it cannot be written or encrypted.
  std::optional<std::vector<std::uint8_t>> seal(const rtsp_parser::RtspMessage& request);
  // The host's reply: opened when enabled (length, top bit and tag must all agree), then
  // parsed; none on any mismatch.
  std::optional<rtsp_parser::RtspMessage> unseal(std::span<const std::uint8_t> bytes) const;

private:
  crypto::Key key_;
  std::uint32_t sequence_ = 0;
  bool enabled_;
};

// The envelope itself, both directions; `from_player` picks the nonce's suffix.
std::optional<std::vector<std::uint8_t>> seal_envelope(const crypto::Key& key,
                                                       std::uint32_t sequence,
                                                       std::span<const std::uint8_t> text,
                                                       bool from_player);
std::optional<std::vector<std::uint8_t>>
open_envelope(const crypto::Key& key, std::span<const std::uint8_t> bytes, bool from_player);

} // namespace gs_session::rtsp
