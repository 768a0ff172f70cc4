// Control message framing, the AES-GCM envelope and the body checks of the standard messages.

#include "stream/stream_control_envelope.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

namespace stream {

namespace bo = byte_order;

std::optional<control_packet_t> parse_control_packet(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 2) {
    return std::nullopt;
  }
  return control_packet_t{bo::load_le16(data),
                          std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)};
}

std::optional<envelope_t> parse_encrypted_envelope(std::string_view payload) {
  if (payload.size() < 6) {
    return std::nullopt;
  }
  const std::size_t length = bo::load_le16(payload.data());
  // The length covers the sequence number (4), the tag (16) and the cipher text, which holds
  // at least the inner message's 4-byte header.
  if (length < 24 || length - 4 > payload.size() - 6) {
    return std::nullopt;
  }
  return envelope_t{bo::load_le32(payload.data() + 2), payload.substr(6, length - 4)};
}

std::optional<std::string_view> parse_input_data(std::string_view payload) {
  if (payload.size() < 4) {
    return std::nullopt;
  }
  const std::uint32_t length = bo::load_be32(payload.data());
  if (static_cast<std::int32_t>(length) < 16 || length > payload.size() - 4) {
    return std::nullopt;
  }
  return payload.substr(4, length);
}

std::optional<loss_stats_t> parse_loss_stats(std::string_view payload) {
  if (payload.size() < 16) {
    return std::nullopt;
  }
  return loss_stats_t{bo::load_le<std::int32_t>(payload.data()),
                      bo::load_le<std::int32_t>(payload.data() + 4),
                      bo::load_le<std::int32_t>(payload.data() + 12)};
}

std::optional<ref_frame_range_t> parse_invalidate_ref_frames(std::string_view payload) {
  if (payload.size() < 16) {
    return std::nullopt;
  }
  return ref_frame_range_t{bo::load_le<std::int64_t>(payload.data()),
                           bo::load_le<std::int64_t>(payload.data() + 8)};
}

void make_control_iv(crypto::aes_t& iv, bool twelve_byte, std::uint32_t sequence, sender_e sender) {
  if (twelve_byte) {
    iv.assign(12, 0);
    bo::store_le32(iv.data(), sequence);
    iv[10] = static_cast<std::uint8_t>(sender);
    iv[11] = 'C';
  } else {
    // The older scheme: only the low byte of the sequence number varies, so a nonce comes
    // back every 256 messages. Peers that did not agree on control encryption speak only this.
    iv.assign(16, 0);
    iv[0] = static_cast<std::uint8_t>(sequence & 0xFF);
  }
}

std::vector<std::uint8_t> frame_message(std::uint16_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(4 + payload.size());
  bo::store_le16(out.data(), type);
  bo::store_le16(out.data() + 2, static_cast<std::uint16_t>(payload.size()));
  if (!payload.empty()) {
    std::memcpy(out.data() + 4, payload.data(), payload.size());
  }
  return out;
}

std::size_t seal_envelope(crypto::cipher::gcm_t& cipher, crypto::aes_t& iv, bool twelve_byte,
                          std::uint32_t sequence, sender_e sender, std::string_view plaintext,
                          std::uint8_t* out) {
  make_control_iv(iv, twelve_byte, sequence, sender);
  const int c = cipher.encrypt(plaintext, out + 8, out + envelope_overhead, iv);
  if (c <= 0 || c + 20 > 0xFFFF) {
    return 0;
  }
  const auto length = static_cast<std::uint16_t>(c + 20);
  out[0] = 0x01;
  out[1] = 0x00;
  bo::store_le16(out + 2, length);
  bo::store_le32(out + 4, sequence);
  return static_cast<std::size_t>(c) + envelope_overhead;
}

bool open_envelope(crypto::cipher::gcm_t& cipher, crypto::aes_t& iv, bool twelve_byte,
                   const envelope_t& envelope, sender_e sender,
                   std::vector<std::uint8_t>& plaintext) {
  make_control_iv(iv, twelve_byte, envelope.sequence, sender);
  return cipher.decrypt(envelope.tagged, plaintext, iv) == 0;
}

} // namespace stream
