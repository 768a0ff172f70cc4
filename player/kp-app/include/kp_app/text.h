#pragma once
// Byte-to-text conversion: the player writes only UTF-8, whatever bytes it was given.

#include <string>
#include <string_view>

namespace kestrove_player::text {

// Every ill-formed sequence becomes U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

bool valid_utf8(std::string_view bytes);

// utf8_lossy without a leading byte-order mark.
std::string display_text(std::string_view bytes);

// ASCII white space: 0x09 to 0x0D and 0x20.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text);

std::string ascii_lower(std::string_view text);

} // namespace kestrove_player::text
