#include "shell/account_ids.h"

#include "cloud/cloud.h"

namespace shell {
namespace {

// The White_Space code point that starts `text` at `at` and its length in bytes, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned first = byte(at);
  if (first == 0x09 || first == 0x0A || first == 0x0B || first == 0x0C || first == 0x0D ||
      first == 0x20) {
    return 1;
  }
  if (first == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) {
    return 2; // U+0085, U+00A0
  }
  if (first == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) {
    return 3; // U+1680
  }
  if (first == 0xE2 && byte(at + 1) == 0x80) {
    const unsigned third = byte(at + 2);
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) {
      return 3;
    }
  }
  if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) {
    return 3; // U+205F
  }
  if (first == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) {
    return 3; // U+3000
  }
  return 0;
}

} // namespace

std::optional<std::string> typed_account_id(std::string_view typed) {
  std::string digits;
  for (std::size_t at = 0; at < typed.size();) {
    if (const auto skip = white_space_at(typed, at)) {
      at += skip;
      continue;
    }
    const char c = typed[at++];
    if (c == '#') {
      continue;
    }
    if (c < '0' || c > '9' || digits.size() == 6) {
      return std::nullopt;
    }
    digits.push_back(c);
  }
  return digits.size() == 6 ? std::optional{digits} : std::nullopt;
}

std::optional<std::string> require_signed_in(const cloud::Cloud* cloud) {
  if (!cloud) {
    return std::nullopt;
  }
  const auto account = cloud->account_snapshot().account;
  return account ? std::optional{account->id} : std::nullopt;
}

} // namespace shell
