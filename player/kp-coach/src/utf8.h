#pragma once
// UTF-8 as names arrive from the host: possibly cut inside a character or not UTF-8 at all.

#include <string>
#include <string_view>

namespace kp_coach::client {

// The text with every invalid or cut sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The byte length of the first `count` characters of valid UTF-8 text (all of it when shorter),
// and the number of characters.
std::size_t utf8_prefix(std::string_view text, std::size_t count);
std::size_t utf8_length(std::string_view text);

} // namespace kp_coach::client
