#pragma once
// Text as an XML 1.0 reply may carry it. Host and app names come from files and routes that
// take any character; one control character written raw makes the whole reply unreadable to
// every client, so the reply writer passes each text through here first.

#include <string>
#include <string_view>

namespace nvhttp {

// The text with every character XML 1.0 forbids (the C0 controls but tab, line feed and
// carriage return; U+FFFE; U+FFFF) and every byte that is not part of well-formed UTF-8
// replaced by U+FFFD, so that a client still shows that something stood there and a name
// made only of such characters still lists. Everything else is kept byte for byte.
std::string xml_chars(std::string_view text);

} // namespace nvhttp
