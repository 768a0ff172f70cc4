#include "kp_app/text.h"

#include <utf8/utf8.h>

namespace kestrove_player::text {

std::string utf8_lossy(std::string_view bytes) {
  return utf8::replace_invalid(bytes);
}

bool valid_utf8(std::string_view bytes) {
  return utf8::valid(bytes);
}

std::string display_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return utf8_lossy(bytes);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

} // namespace kestrove_player::text
