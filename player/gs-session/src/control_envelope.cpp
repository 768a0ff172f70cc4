#include "gs_session/control_envelope.h"

#include <algorithm>

#include "control_bytes.h"

namespace gs_session::control {

Nonce control_nonce(std::uint32_t sequence, Direction direction, std::uint32_t features) {
  Nonce n;
  if (features & 0x1u) {
    n.length = 12;
    store_le32(n.bytes.data(), sequence);
    n.bytes[10] = static_cast<std::uint8_t>(direction);
    n.bytes[11] = 'C';
  } else {
    // The older scheme: only the sequence number's low byte varies, so it repeats every 256
    // messages; hosts that speak it know no other.
    n.length = 16;
    n.bytes[0] = static_cast<std::uint8_t>(sequence);
  }
  return n;
}

std::optional<std::vector<std::uint8_t>>
encrypt_control_message(std::uint32_t sequence, std::uint16_t type,
                        std::span<const std::uint8_t> payload, const crypto::Key& key,
                        std::uint32_t features, Direction direction) {
  if (payload.size() > 0xFFFF - 24) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(envelope_overhead + payload.size());
  store_le16(out.data(), envelope_type);
  store_le16(out.data() + 2, static_cast<std::uint16_t>(payload.size() + 24));
  store_le32(out.data() + 4, sequence);
  store_le16(out.data() + 24, type);
  store_le16(out.data() + 26, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + 28);
  const auto nonce = control_nonce(sequence, direction, features);
  const auto tag =
      crypto::gcm_encrypt(key, nonce.view(), std::span<std::uint8_t>{out}.subspan(24));
  if (!tag) {
    return std::nullopt;
  }
  std::copy(tag->begin(), tag->end(), out.begin() + 8);
  return out;
}

std::optional<std::vector<std::uint8_t>>
decrypt_control_message_to_v1(std::span<const std::uint8_t> bytes, const crypto::Key& key,
                              std::uint32_t features, Direction direction) {
  if (bytes.size() < 8 || load_le16(bytes.data()) != envelope_type) {
    return std::nullopt;
  }
  const std::size_t length = load_le16(bytes.data() + 2);
  if (length < 24 || bytes.size() < length + 4) {
    return std::nullopt;
  }
  crypto::Tag tag;
  std::copy_n(bytes.begin() + 8, tag.size(), tag.begin());
  std::vector<std::uint8_t> sealed(bytes.begin() + 24, bytes.begin() + 4 + length);
  const auto nonce = control_nonce(load_le32(bytes.data() + 4), direction, features);
  if (!crypto::gcm_decrypt(key, nonce.view(), tag, sealed)) {
    return std::nullopt;
  }
  // Inner type, then the payload without the inner length field.
  sealed.erase(sealed.begin() + 2, sealed.begin() + 4);
  return sealed;
}

} // namespace gs_session::control
