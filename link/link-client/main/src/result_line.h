#pragma once
// A command's one JSON result line: compact, the link protocol's string escaping, members
// sorted by name in byte order whatever order they are set in.

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace link_client {

class result_line_t {
public:
  result_line_t& text(std::string name, std::string value);
  result_line_t& flag(std::string name, bool value);
  // The object and its line feed.
  std::string line() const;

private:
  std::map<std::string, std::variant<std::string, bool>, std::less<>> m_members;
};

// Writes the line on standard output and flushes it; a line that cannot be written is no
// result, so that is an internal failure.
void print_result(const result_line_t& result);

} // namespace link_client
