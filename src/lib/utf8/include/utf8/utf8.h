#pragma once
// UTF-8 read strictly, by Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing past U+10FFFF, nothing cut short. Every program reads text through this
// one decoder; what each does with what is not UTF-8 (refuse it, replace it, keep it or cut
// before it) stays its own, built on decode(). Header only, no allocation but the strings made.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t replacement = 0xFFFD;
// U+FFFD as UTF-8.
inline constexpr std::string_view replacement_text = "\xEF\xBF\xBD";

constexpr bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length a lead byte announces, 1 to 4; 0 for a byte that starts no well-formed sequence
// (a continuation byte, C0, C1, F5 to FF).
constexpr std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

struct decoded_t {
  char32_t code_point = replacement; // U+FFFD unless valid
  // Valid: the sequence's bytes. Otherwise the maximal subpart, Unicode's unit of replacement:
  // the bytes that begin a well-formed sequence before it breaks or the text ends, at least 1.
  std::size_t length = 1;
  bool valid = false;
};

// The character at the start of text, which is not empty.
constexpr decoded_t decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = sequence_length(lead);
  if (length == 1) {
    return {lead, 1, true};
  }
  if (length == 0) {
    return {};
  }
  // Only the second byte's range depends on the lead; the ranges rule out overlong forms,
  // surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) {
    low = 0xA0;
  } else if (lead == 0xED) {
    high = 0x9F;
  } else if (lead == 0xF0) {
    low = 0x90;
  } else if (lead == 0xF4) {
    high = 0x8F;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) {
      return {replacement, i, false};
    }
    const unsigned char next = byte(i);
    if (i == 1 ? next < low || next > high : !is_continuation(next)) {
      return {replacement, i, false};
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

constexpr bool valid(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode(text);
    if (!d.valid) {
      return false;
    }
    text.remove_prefix(d.length);
  }
  return true;
}

// How much of what is not UTF-8 one U+FFFD stands for.
enum class replace_e {
  subpart, // each maximal subpart, as browsers decode
  byte,    // each byte that begins no well-formed sequence
};

// The text with what is not UTF-8 replaced by U+FFFD.
inline std::string replace_invalid(std::string_view text, replace_e per = replace_e::subpart) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = decode(text);
    if (d.valid) {
      out.append(text.substr(0, d.length));
      text.remove_prefix(d.length);
    } else {
      out.append(replacement_text);
      text.remove_prefix(per == replace_e::subpart ? d.length : 1);
    }
  }
  return out;
}

// Appends a code point of at most U+10FFFF as UTF-8.
inline void append(std::string& out, char32_t code_point) {
  const auto v = static_cast<std::uint32_t>(code_point);
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | v >> 6);
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | v >> 12);
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | v >> 18);
    out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

} // namespace utf8
