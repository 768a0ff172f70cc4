#include "link_proto/auth.h"

#include "base64url.h"
#include "text.h"

#include <openssl/sha.h>

namespace link_proto::auth {

std::string key_fingerprint(const public_key_t& public_key) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(public_key.data(), public_key.size(), digest.data());
  constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (std::size_t i = 0; i < 8; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

std::string public_key_text(const public_key_t& public_key) {
  return base64url::encode(public_key);
}

std::string signature_text(const signature_t& signature) {
  return base64url::encode(signature);
}

std::optional<std::string> normalize_enrollment_code(std::string_view text) {
  std::string out;
  out.reserve(ENROLLMENT_CODE_LENGTH);
  for (const char raw : text) {
    char c = raw;
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c == '\t' || c == ' ' || c == '-') {
      continue;
    }
    if (c == 'I' || c == 'L') {
      c = '1';
    } else if (c == 'O') {
      c = '0';
    }
    // Bytes of non-ASCII characters are never in the alphabet.
    if (ENROLLMENT_ALPHABET.find(c) == std::string_view::npos ||
        out.size() == ENROLLMENT_CODE_LENGTH) {
      return std::nullopt;
    }
    out += c;
  }
  if (out.size() != ENROLLMENT_CODE_LENGTH) {
    return std::nullopt;
  }
  return out;
}

std::string url_authority(std::string_view host, std::optional<std::uint16_t> port) {
  std::string out{host};
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

namespace {

void drop_trailing_stops(std::string& text) {
  while (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
}

bool drop_suffix(std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  text.resize(text.size() - suffix.size());
  return true;
}

} // namespace

std::string normalize_authority(std::string_view authority) {
  std::string out{text::trim_white_space(authority)};
  drop_trailing_stops(out);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // The scheme's default port names the same server as no port; only one is dropped.
  if (!drop_suffix(out, ":443")) {
    drop_suffix(out, ":80");
  }
  drop_trailing_stops(out);
  return out;
}

std::optional<nonce_t> decode_challenge_nonce(std::string_view text) {
  const auto bytes = base64url::decode(text);
  if (!bytes || bytes->size() != nonce_t{}.size()) {
    return std::nullopt;
  }
  nonce_t nonce{};
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  return nonce;
}

} // namespace link_proto::auth
