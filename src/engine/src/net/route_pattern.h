#pragma once
// A route's path pattern: a POSIX extended regular expression that must match the whole
// path, and the text of its groups. Built on the C library's matcher, which keeps the
// server's translation unit free of the template machinery of <regex>.

#include <regex.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http_server {

class route_pattern_t {
public:
  // Throws std::invalid_argument when text is not a valid expression.
  explicit route_pattern_t(const std::string& text);
  ~route_pattern_t();
  route_pattern_t(const route_pattern_t&) = delete;
  route_pattern_t& operator=(const route_pattern_t&) = delete;

  // When the pattern matches all of path: the path, then the text of each group (empty for
  // a group that took no part in the match).
  std::optional<std::vector<std::string>> match(std::string_view path) const;

private:
  regex_t compiled_;
};

} // namespace http_server
