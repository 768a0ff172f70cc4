#include "text.h"

#include <utf8/utf8.h>

namespace link_proto::text {
namespace {

bool is_white_space(char32_t c)
{
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

} // namespace

std::string_view trim_white_space(std::string_view text)
{
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = utf8::decode(text.substr(begin));
    if (!d.valid || !is_white_space(d.code_point)) {
      break;
    }
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && utf8::is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    const auto d = utf8::decode(text.substr(start, end - start));
    if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

} // namespace link_proto::text
