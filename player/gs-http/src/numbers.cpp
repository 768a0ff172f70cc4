#include "gs_http/numbers.h"

#include <limits>

#include "ascii.h"

namespace gs_http {

namespace {

int digit_value(char c, int base) {
  int v = 99;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v < base ? v : -1;
}

} // namespace

std::optional<std::int64_t> qt_to_long_long(std::string_view text, int base) {
  while (!text.empty() && is_ascii_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_ascii_space(text.back())) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (base == 16 && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t limit = std::uint64_t{1} << 63; // the magnitude of the minimum
  std::uint64_t magnitude = 0;
  for (char c : text) {
    const int d = digit_value(c, base);
    if (d < 0) {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(d);
    if (magnitude > (limit - digit) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + digit;
  }
  if (negative) {
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude == limit) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint32_t> parse_tallowfen_caps(std::string_view text) {
  if (text.empty() || text.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, 16);
    if (d < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return value;
}

std::int32_t i32_or_0(std::string_view text, int base) {
  const auto v = qt_to_long_long(text, base);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::int32_t>(*v);
}

std::uint16_t port_or(std::optional<std::string_view> text, std::uint16_t fallback) {
  if (!text) {
    return fallback;
  }
  const auto v = qt_to_long_long(*text, 10);
  return v && *v >= 1 && *v <= 65535 ? static_cast<std::uint16_t>(*v) : fallback;
}

} // namespace gs_http
