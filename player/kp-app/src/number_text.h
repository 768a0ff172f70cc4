// Whole numbers as the command line and the standard-input commands write them: digits only,
// an optional sign, no blanks and no overflow.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrove_player::number_text {

inline bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An optional "+" then digits only.
template <typename T> std::optional<T> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An optional "+" or "-" then digits only; overflow fails.
inline std::optional<std::int32_t> parse_signed32(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  const auto magnitude = parse_unsigned<std::uint64_t>(s);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
  }
  if (*magnitude > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(*magnitude);
}

} // namespace kestrove_player::number_text
