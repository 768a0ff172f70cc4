#pragma once
// Number reading of the reply fields.

#include <cstdint>
#include <optional>
#include <string_view>

namespace gs_http {

// A whole number in base 10 or 16 after trimming white space: an optional sign, in base 16
// an optional "0x"/"0X", then only digits of the base, within the signed 64-bit range.
std::optional<std::int64_t> qt_to_long_long(std::string_view text, int base);

// The host capability bits: 1 to 8 hexadecimal digits and nothing else.
std::optional<std::uint32_t> parse_tallowfen_caps(std::string_view text);

// A number in the signed 32-bit range, else 0.
std::int32_t i32_or_0(std::string_view text, int base = 10);

// A port from 1 to 65535, else the default (also for no text).
std::uint16_t port_or(std::optional<std::string_view> text, std::uint16_t fallback);

} // namespace gs_http
