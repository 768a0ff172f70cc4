// The byte range rule of clip downloads and cloud part pulls.
#include <algorithm>
#include <charconv>

#include "rewind/rewind_track_clips.h"

namespace rewind_track {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>>
cloud_byte_range(std::string_view header, std::uint64_t size, std::uint64_t max_bytes) {
  if (size == 0 || max_bytes == 0) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  if (!header.empty()) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) {
      return std::nullopt;
    }
    const auto range_text = header.substr(unit.size());
    const auto dash = range_text.find('-');
    if (range_text.find(',') != std::string_view::npos || dash == std::string_view::npos) {
      return std::nullopt;
    }
    if (dash == 0) {
      const auto suffix = parse_number(range_text.substr(1));
      if (!suffix || *suffix == 0) {
        return std::nullopt;
      }
      first = *suffix > size ? 0 : size - *suffix;
    } else {
      const auto from = parse_number(range_text.substr(0, dash));
      if (!from || *from >= size) {
        return std::nullopt;
      }
      first = *from;
      const auto rest = range_text.substr(dash + 1);
      if (!rest.empty()) {
        const auto to = parse_number(rest);
        if (!to || *to < first) {
          return std::nullopt;
        }
        last = std::min(*to, size - 1);
      }
    }
  }
  if (last - first >= max_bytes) {
    last = first + max_bytes - 1;
  }
  return std::pair{first, last};
}

} // namespace rewind_track
