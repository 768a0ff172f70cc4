#pragma once
// What the host key tests share: the seed and keys of RFC 8032's first test vector, and a key
// file written with a given content.

#include "link_proto/auth.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace link_test {

// RFC 8032, section 7.1, TEST 1: the seed as the key file holds it, its public key as text,
// and the signature of the empty message in hexadecimal.
inline constexpr std::string_view rfc_seed_text = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
inline constexpr std::string_view rfc_public_text = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
inline constexpr std::string_view rfc_empty_signature_hex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

inline std::string rfc_key_line() {
  return std::string{link_proto::auth::HOST_KEY_TAG} + " " + std::string{rfc_seed_text} + "\n";
}

// Owner-only, as enroll leaves a key file: the reader refuses one that others may read.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// The key read from `path`, which the test expects to be there.
inline link_proto::auth::host_key_t must_read(const std::filesystem::path& path) {
  auto result = link_proto::auth::read_host_key(path);
  if (!result.ok()) {
    throw std::runtime_error{"no key at " + path.string() + ": " + result.error().message};
  }
  return result.key();
}

} // namespace link_test
