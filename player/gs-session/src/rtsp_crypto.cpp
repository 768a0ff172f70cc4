#include "gs_session/rtsp_crypto.h"

#include <algorithm>
#include <array>

#include <byte_order/byte_order.h>

namespace gs_session::rtsp {

namespace {

constexpr std::size_t header_size = 24;

std::array<std::uint8_t, 12> nonce(std::uint32_t sequence, bool from_player) {
  std::array<std::uint8_t, 12> n{};
  byte_order::store_le32(n.data(), sequence);
  n[10] = from_player ? 'C' : 'H';
  n[11] = 'R';
  return n;
}

} // namespace

std::optional<std::vector<std::uint8_t>> seal_envelope(const crypto::Key& key,
                                                       std::uint32_t sequence,
                                                       std::span<const std::uint8_t> text,
                                                       bool from_player) {
  if (text.size() > 0x7FFFFFFFu) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(header_size + text.size());
  std::copy(text.begin(), text.end(), out.begin() + header_size);
  const auto n = nonce(sequence, from_player);
  const auto tag = crypto::gcm_encrypt(key, n, std::span{out}.subspan(header_size));
  if (!tag) {
    return std::nullopt;
  }
  byte_order::store_be32(out.data(), static_cast<std::uint32_t>(text.size()) | 0x80000000u);
  byte_order::store_be32(out.data() + 4, sequence);
  std::copy(tag->begin(), tag->end(), out.begin() + 8);
  return out;
}

std::optional<std::vector<std::uint8_t>>
open_envelope(const crypto::Key& key, std::span<const std::uint8_t> bytes, bool from_player) {
  if (bytes.size() <= header_size || (bytes[0] & 0x80) == 0) {
    return std::nullopt;
  }
  const std::uint32_t length = byte_order::load_be32(bytes.data()) & 0x7FFFFFFFu;
  if (std::size_t{length} + header_size != bytes.size()) {
    return std::nullopt;
  }
  crypto::Tag tag;
  std::copy(bytes.begin() + 8, bytes.begin() + 24, tag.begin());
  std::vector<std::uint8_t> text(bytes.begin() + header_size, bytes.end());
  if (!crypto::gcm_decrypt(key, nonce(byte_order::load_be32(bytes.data() + 4), from_player), tag, text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> RtspCrypto::seal(const rtsp_parser::RtspMessage& request) {
  auto text = request.serialize();
  if (!text || !enabled_) {
    return text;
  }
  return seal_envelope(key_, ++sequence_, *text, true);
}

std::optional<rtsp_parser::RtspMessage>
RtspCrypto::unseal(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (!enabled_) {
    return rtsp_parser::parse_rtsp_message(bytes);
  }
  const auto text = open_envelope(key_, bytes, false);
  if (!text) {
    return std::nullopt;
  }
  return rtsp_parser::parse_rtsp_message(*text);
}

} // namespace gs_session::rtsp
