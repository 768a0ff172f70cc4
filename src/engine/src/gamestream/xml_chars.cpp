#include "gamestream/xml_chars.h"

#include <cstdint>

#include <utf8/utf8.h>

namespace nvhttp {

namespace {

bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

std::string xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    if (!d.valid) {
      // One byte at a time, so that the next sequence is read from its own lead byte.
      out += utf8::replacement_text;
      text.remove_prefix(1);
      continue;
    }
    out += xml_char(d.code_point) ? text.substr(0, d.length) : utf8::replacement_text;
    text.remove_prefix(d.length);
  }
  return out;
}

} // namespace nvhttp
