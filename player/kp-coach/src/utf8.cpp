#include "utf8.h"

#include <cstdint>

namespace kp_coach::client {

namespace {

// Length of the valid sequence at `at`, 0 when there is none.
std::size_t sequence(std::string_view t, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(t[i]); };
  const std::uint8_t lead = b(at);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t low = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (t.size() - at < n) return 0;
  std::uint32_t cp = lead & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  low = n == 3 ? 0x800 : n == 4 ? 0x10000 : 0x80;
  if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

} // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequence(text, at);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

std::size_t utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) {
    const std::size_t n = sequence(text, at);
    at += n == 0 ? 1 : n;
  }
  return at;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const std::size_t n = sequence(text, at);
    at += n == 0 ? 1 : n;
  }
  return count;
}

} // namespace kp_coach::client
