#pragma once
// Reply bytes to text: byte-order-mark detection and UTF-8, UTF-16 and UTF-32 decoding with
// replacement (U+FFFD). Output is always valid UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gs_http::qtext {

enum class ByteOrder : std::uint8_t { Big, Little };

// Each byte that does not start a complete, valid sequence gives one U+FFFD; an incomplete
// sequence at the very end is dropped, or with replace_tail gives one U+FFFD per byte.
std::string utf8(std::span<const std::uint8_t> bytes, bool replace_tail);
std::string utf8(std::string_view bytes, bool replace_tail);

// A partial last unit is ignored; lone surrogates become U+FFFD.
std::string utf16(std::span<const std::uint8_t> bytes, ByteOrder order);

// A partial last unit is ignored; units that are no Unicode scalar value become U+FFFD.
std::string utf32(std::span<const std::uint8_t> bytes, ByteOrder order);

// The reply body as text: UTF-32 or UTF-16 after their byte-order marks, UTF-8 after its mark
// or without one.
std::string body_text(std::span<const std::uint8_t> bytes);
std::string body_text(std::string_view bytes);

// Without a leading UTF-8 byte-order mark, tail replaced.
std::string from_utf8(std::span<const std::uint8_t> bytes);
std::string from_utf8(std::string_view bytes);

// The code points of UTF-8 bytes, decoded with the replacement rules of utf8.
std::u32string code_points(std::string_view bytes, bool replace_tail);

// Appends one code point (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view text);

} // namespace gs_http::qtext
