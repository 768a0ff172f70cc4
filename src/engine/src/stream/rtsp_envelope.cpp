#include "stream/rtsp_envelope.h"

#include <cstring>

namespace rtsp_stream::envelope {
namespace {

std::uint32_t get_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

} // namespace

header_t parse_header(std::span<const std::uint8_t> bytes) {
  const std::uint32_t word = get_be32(bytes.data());
  return {(word & encrypted_bit) != 0, word & ~encrypted_bit, get_be32(bytes.data() + 4)};
}

crypto::aes_t make_iv(std::uint32_t sequence, direction_e direction) {
  crypto::aes_t iv(12, 0);
  for (int i = 0; i < 4; ++i) {
    iv[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  }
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
  put_be32(out.data(), encrypted_bit | static_cast<std::uint32_t>(length));
  put_be32(out.data() + 4, sequence);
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
