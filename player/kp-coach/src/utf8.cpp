#include "utf8.h"

#include <utf8/utf8.h>

namespace kp_coach::client {

namespace {

// The bytes of the character at `at`; a byte that begins none counts as one.
std::size_t step(std::string_view t, std::size_t at) {
  const auto d = utf8::decode(t.substr(at));
  return d.valid ? d.length : 1;
}

} // namespace

std::string valid_utf8(std::string_view text) {
  return utf8::replace_invalid(text, utf8::replace_e::byte);
}

std::size_t utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) {
    at += step(text, at);
  }
  return at;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += step(text, at);
  }
  return count;
}

} // namespace kp_coach::client
