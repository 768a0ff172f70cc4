#include "guest/guest_names.h"

#include <algorithm>

namespace guest_session {

namespace {

constexpr std::size_t guest_id_length = 32;
constexpr std::size_t name_limit = 32;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// The length of the well-formed sequence at the start of text (Unicode's table of
// well-formed byte sequences), or 0 with bad set to the length of its longest valid prefix.
std::size_t sequence_length(std::string_view text, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(text[0]);
  bad = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) {
      return 0;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool fits = i == 1 ? byte >= low && byte <= high : is_continuation(byte);
    if (!fits) {
      return 0;
    }
    bad = i + 1;
  }
  return length;
}

// U+202A to U+202E (embeddings and overrides) and U+2066 to U+2069 (isolates): in a name they
// would reverse or reorder the text that follows it in the host's lists.
bool is_bidi_control(std::string_view text) {
  if (text.size() != 3 || static_cast<unsigned char>(text[0]) != 0xE2) {
    return false;
  }
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = 1;
    const auto length = std::max<std::size_t>(sequence_length(text, bad), 1);
    if (!is_bidi_control(text.substr(0, length))) {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void trim_trailing_spaces(std::string& text) {
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
}

} // namespace

bool is_guest_id(std::string_view text) {
  return text.size() == guest_id_length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = 1;
    const auto length = sequence_length(text, bad);
    if (length) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      out.append(replacement);
      text.remove_prefix(bad);
    }
  }
  return out;
}

std::optional<std::string> sanitize_name(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      kept.push_back(c);
    }
  }
  auto name = without_bidi_controls(replace_invalid_utf8(kept));
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  name.erase(0, first);
  trim_trailing_spaces(name);
  if (name.size() > name_limit) {
    auto cut = name_limit;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(name[cut]))) {
      --cut;
    }
    name.resize(cut);
    trim_trailing_spaces(name);
  }
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

} // namespace guest_session
