#include "core/helpers.h"

#include "tls/http_client.h"

namespace core {

std::string trim_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string{text.substr(first, text.find_last_not_of(space) - first + 1)};
}

std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned first = byte(at);
  if (first == 0x09 || first == 0x0A || first == 0x0B || first == 0x0C || first == 0x0D ||
      first == 0x20) {
    return 1;
  }
  if (first == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) {
    return 2; // U+0085, U+00A0
  }
  if (first == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) {
    return 3; // U+1680
  }
  if (first == 0xE2 && byte(at + 1) == 0x80) {
    const unsigned third = byte(at + 2);
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) {
      return 3;
    }
  }
  if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) {
    return 3; // U+205F
  }
  if (first == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) {
    return 3; // U+3000
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const auto length = white_space_at(text, 0)) {
    text.remove_prefix(length);
  }
  for (std::size_t length = 1; length <= 3 && length <= text.size();) {
    if (white_space_at(text, text.size() - length) == length) {
      text.remove_suffix(length);
      length = 1;
    } else {
      ++length;
    }
  }
  return text;
}

std::string protocol_url(std::string_view scheme, std::string_view path) {
  std::string url{scheme};
  url += "://localhost";
  if (path.empty() || (path.front() != '/' && path.front() != '?' && path.front() != '#')) {
    url += '/';
  }
  url += path;
  return url;
}

std::string describe_error(const std::exception& error) {
  return tls::describe(error);
}

std::string describe_error(const std::exception_ptr& error) {
  return tls::describe(error);
}

} // namespace core
