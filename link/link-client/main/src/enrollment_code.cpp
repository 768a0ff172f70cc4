#include "enrollment_code.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

#include <utf8/utf8.h>

namespace link_client {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of well-formed UTF-8 starting at `at`, and its length.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto d = utf8::decode(text.substr(at));
  length = d.length;
  return d.code_point;
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && utf8::is_continuation(static_cast<unsigned char>(text[lead]))) {
      --lead;
    }
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, lead, length))) {
      break;
    }
    end = lead;
  }
  return std::string{text.substr(begin, end - begin)};
}

} // namespace

std::string read_enrollment_code(int fd) {
  // A byte at a time, so that whatever follows the first line stays unread for whoever
  // reads the input next.
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return {};
    }
    if (got == 0) {
      break;
    }
    line += c;
    if (c == '\n') {
      break;
    }
  }
  if (!utf8::valid(line)) {
    return {};
  }
  return trim_white_space(line);
}

} // namespace link_client
