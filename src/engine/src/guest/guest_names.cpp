#include "guest/guest_names.h"

#include <algorithm>

#include <utf8/utf8.h>

namespace guest_session {

namespace {

constexpr std::size_t guest_id_length = 32;
constexpr std::size_t name_limit = 32;

// The length of the well-formed character at the start of text, 1 for a byte that begins
// none.
std::size_t character_length(std::string_view text) {
  const auto d = utf8::decode(text);
  return d.valid ? d.length : 1;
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
    const auto length = character_length(text);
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
  return utf8::replace_invalid(text);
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
    while (cut > 0 && utf8::is_continuation(static_cast<unsigned char>(name[cut]))) {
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
