#include "text.h"

namespace link_proto::text {
namespace {

// Decodes one code point at `at`; 0 bytes taken when the sequence is malformed.
std::size_t decode_one(std::span<const std::uint8_t> b, std::size_t at, char32_t& out)
{
  const std::uint8_t lead = b[at];
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, out = lead & 0x07;
  } else {
    return 0;
  }
  if (b.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((b[at + i] & 0xC0) != 0x80) {
      return 0;
    }
    out = (out << 6) | (b[at + i] & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool is_white_space(char32_t c)
{
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

bool valid_utf8(std::span<const std::uint8_t> bytes)
{
  for (std::size_t at = 0; at < bytes.size();) {
    // Runs of ASCII are most of what arrives.
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = decode_one(bytes, at, c);
    if (n == 0) {
      return false;
    }
    at += n;
  }
  return true;
}

bool valid_utf8(std::string_view text)
{
  return valid_utf8(bytes_of(text));
}

std::string_view trim_white_space(std::string_view text)
{
  const auto b = bytes_of(text);
  std::size_t begin = 0;
  while (begin < b.size()) {
    char32_t c = 0;
    const std::size_t n = decode_one(b, begin, c);
    if (n == 0 || !is_white_space(c)) {
      break;
    }
    begin += n;
  }
  std::size_t end = b.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (b[start] & 0xC0) == 0x80) {
      --start;
    }
    char32_t c = 0;
    if (decode_one(b, start, c) != end - start || !is_white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

} // namespace link_proto::text
