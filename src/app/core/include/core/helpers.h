#pragma once
// Small helpers of the app's core.

#include <exception>
#include <string>
#include <string_view>

namespace core {

// "<scheme>://localhost<path>" for one of the local schemes (tfhost, tfjoin); `path` may
// carry "?query" and "#fragment".
std::string protocol_url(std::string_view scheme, std::string_view path);

// `text` without white space (space, tab, line breaks, form feed, vertical tab) at its ends.
std::string trim_space(std::string_view text);

// One line: the error's text, then ": " and the text of each cause in its chain (nested
// exceptions), innermost last.
std::string describe_error(const std::exception& error);
std::string describe_error(const std::exception_ptr& error);

} // namespace core
