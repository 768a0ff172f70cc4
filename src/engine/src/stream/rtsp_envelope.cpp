#include "stream/rtsp_envelope.h"

#include <cstring>

#include "core/byte_order.h"

namespace rtsp_stream::envelope {
header_t parse_header(std::span<const std::uint8_t> bytes) {
  const std::uint32_t word = byte_order::load_be32(bytes.data());
  return {(word & encrypted_bit) != 0, word & ~encrypted_bit,
          byte_order::load_be32(bytes.data() + 4)};
}

crypto::aes_t make_iv(std::uint32_t sequence, direction_e direction) {
  crypto::aes_t iv(12, 0);
  byte_order::store_le32(iv.data(), sequence);
  iv[10] = static_cast<std::uint8_t>(direction);
  iv[11] = 'R';
  return iv;
}

std::optional<std::vector<std::uint8_t>> open(crypto::cipher::gcm_t& cipher,
                                              std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header_size) {
    return std::nullopt;
  }
  const header_t h = parse_header(bytes);
  if (!h.encrypted || bytes.size() - header_size != h.length) {
    return std::nullopt;
  }
  const auto tagged = bytes.subspan(8);
  std::vector<std::uint8_t> plaintext;
  if (cipher.decrypt(std::string_view(reinterpret_cast<const char*>(tagged.data()), tagged.size()),
                     plaintext, make_iv(h.sequence, direction_e::from_client)) != 0) {
    return std::nullopt;
  }
  return plaintext;
}

std::vector<std::uint8_t> seal(crypto::cipher::gcm_t& cipher, std::uint32_t sequence,
                               std::string_view head, std::string_view body,
                               direction_e direction) {
  const std::size_t length = head.size() + body.size();
  if (length > ~encrypted_bit || length < head.size()) {
    return {};
  }
  std::vector<std::uint8_t> out(header_size + length);
  byte_order::store_be32(out.data(), encrypted_bit | static_cast<std::uint32_t>(length));
  byte_order::store_be32(out.data() + 4, sequence);
  std::uint8_t* text = out.data() + header_size;
  if (!head.empty()) {
    std::memcpy(text, head.data(), head.size());
  }
  if (!body.empty()) {
    std::memcpy(text + head.size(), body.data(), body.size());
  }
  if (cipher.encrypt(std::string_view(reinterpret_cast<const char*>(text), length), out.data() + 8,
                     text, make_iv(sequence, direction)) < 0) {
    return {};
  }
  return out;
}

} // namespace rtsp_stream::envelope
