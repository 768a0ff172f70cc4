#include "gs_session/cstr.h"

#include <limits>

namespace gs_session::cstr {

namespace {

bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int digit_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return 99;
}

} // namespace

ScanResult scan(std::span<const std::uint8_t> text, int base) {
  // The text ends at its first NUL byte.
  std::size_t n = 0;
  while (n < text.size() && text[n] != 0) {
    ++n;
  }
  auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? text[i] : 0; };

  ScanResult r;
  std::size_t i = 0;
  while (i < n && is_space(text[i])) {
    ++i;
  }
  if (at(i) == '+' || at(i) == '-') {
    r.negative = at(i) == '-';
    ++i;
  }
  if ((base == 0 || base == 16) && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') &&
      digit_value(at(i + 2)) < 16) {
    base = 16;
    i += 2;
  } else if (base == 0) {
    base = at(i) == '0' ? 8 : 10;
  }

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto b = static_cast<std::uint64_t>(base);
  for (; i < n; ++i) {
    const int d = digit_value(text[i]);
    if (d >= base) {
      break;
    }
    r.digits = true;
    if (r.overflow) {
      continue;
    }
    const auto digit = static_cast<std::uint64_t>(d);
    if (r.value > (max - digit) / b) {
      r.overflow = true;
      r.value = max;
    } else {
      r.value = r.value * b + digit;
    }
  }
  r.end = r.digits ? i : 0;
  return r;
}

ScanResult scan(std::string_view text, int base) {
  return scan(std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, base);
}

StrtolResult strtol(std::span<const std::uint8_t> text, int base) {
  const auto s = scan(text, base);
  StrtolResult r;
  if (!s.digits) {
    return r;
  }
  r.end = s.end;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (s.negative) {
    if (s.overflow || s.value > max + 1) {
      r.value = std::numeric_limits<std::int64_t>::min();
      r.range_error = true;
    } else {
      // Two's complement negation; max + 1 becomes the minimum itself.
      r.value = static_cast<std::int64_t>(0 - s.value);
    }
  } else if (s.overflow || s.value > max) {
    r.value = std::numeric_limits<std::int64_t>::max();
    r.range_error = true;
  } else {
    r.value = static_cast<std::int64_t>(s.value);
  }
  return r;
}

StrtolResult strtol(std::string_view text, int base) {
  return strtol(std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, base);
}

} // namespace gs_session::cstr
