#pragma once
// base64url without padding: the text form of keys, signatures and nonces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace link_proto::base64url {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict: white space at both ends is ignored; "=", "+", "/", any other character outside the
// URL-safe alphabet, a length of 4k+1 and leftover low bits that are not zero all fail.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace link_proto::base64url
