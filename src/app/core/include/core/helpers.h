#pragma once
// Small helpers of the app's core.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace core {

// "<scheme>://localhost<path>" for one of the local schemes (tfhost, tfjoin); `path` may
// carry "?query" and "#fragment".
std::string protocol_url(std::string_view scheme, std::string_view path);

// `text` without white space (space, tab, line breaks, form feed, vertical tab) at its ends.
std::string trim_space(std::string_view text);

// The length in bytes of the Unicode White_Space character (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) that starts
// `text` at `at` in UTF-8, or 0. A broken sequence is never white space.
std::size_t white_space_at(std::string_view text, std::size_t at);

// `text` without Unicode White_Space at its ends.
std::string_view trim_white_space(std::string_view text);

// One line: the error's text, then ": " and the text of each cause in its chain (nested
// exceptions), innermost last.
std::string describe_error(const std::exception& error);
std::string describe_error(const std::exception_ptr& error);

} // namespace core
