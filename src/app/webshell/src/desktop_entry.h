#pragma once
// Pieces of desktop entry files (the freedesktop format).

#include <string>

namespace webshell::detail {

// One argument of an Exec line, quoted and escaped as the format asks.
std::string exec_argument(const std::string& argument);

} // namespace webshell::detail
