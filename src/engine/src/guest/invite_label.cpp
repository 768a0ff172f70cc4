// Cleaning of invite labels the owner types.
#include <string>

#include <utf8/utf8.h>

#include "guest/guest_names.h"
#include "guest/invite_store.h"

namespace webrtc_invites {

std::string sanitize_label(std::string_view label) {
  std::string kept;
  kept.reserve(label.size());
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      kept += c;
    }
  }
  // The invites file's writer refuses ill-formed UTF-8.
  auto text = guest_session::replace_invalid_utf8(kept);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  text.resize(utf8::fit_length(text, max_label_bytes));
  return text;
}

} // namespace webrtc_invites
