#pragma once
// Text from outside (names, labels, addresses a peer sent) as it may go into a log line: a
// line feed in it would otherwise start a forged line of its own.

#include <string>
#include <string_view>

namespace logging {

// The text with each control character (below 0x20, and 0x7F) written as \n, \r, \t or \xNN
// and each backslash doubled; everything else, UTF-8 included, as it was.
std::string escaped(std::string_view text);

} // namespace logging
