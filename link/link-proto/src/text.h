#pragma once
// Text rules the link protocol's readers share.

#include <cstdint>
#include <span>
#include <string_view>

namespace link_proto::text {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> bytes);
bool valid_utf8(std::string_view text);

// Unicode White_Space removed from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

} // namespace link_proto::text
