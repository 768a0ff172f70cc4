#pragma once
// Guest ids and the cleaning of names that browsers, tickets and owners send.

#include <optional>
#include <string>
#include <string_view>

namespace guest_session {

// 32 characters, each 0-9 or a-f (upper case is refused).
bool is_guest_id(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that a JSON writer
// that insists on valid UTF-8 can always write it.
std::string replace_invalid_utf8(std::string_view text);

// Control bytes and the bidirectional embedding, override and isolate controls dropped,
// invalid UTF-8 replaced, ASCII spaces trimmed, at most 32 bytes cut
// at a character boundary; nothing when no name is left.
std::optional<std::string> sanitize_name(std::string_view text);

} // namespace guest_session
