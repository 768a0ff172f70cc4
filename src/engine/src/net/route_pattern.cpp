#include "net/route_pattern.h"

#include <array>
#include <stdexcept>

namespace http_server {

route_pattern_t::route_pattern_t(const std::string& text) {
  if (const int rc = ::regcomp(&compiled_, text.c_str(), REG_EXTENDED); rc != 0) {
    std::array<char, 256> why{};
    ::regerror(rc, &compiled_, why.data(), why.size());
    throw std::invalid_argument{"route pattern [" + text + "]: " + why.data()};
  }
}

route_pattern_t::~route_pattern_t() {
  ::regfree(&compiled_);
}

std::optional<std::vector<std::string>> route_pattern_t::match(std::string_view path) const {
  std::vector<regmatch_t> found(compiled_.re_nsub + 1);
  // The path is bounded by its length, not by a terminating zero.
  found[0].rm_so = 0;
  found[0].rm_eo = static_cast<regoff_t>(path.size());
  const char* text = path.empty() ? "" : path.data();
  if (::regexec(&compiled_, text, found.size(), found.data(), REG_STARTEND) != 0) {
    return std::nullopt;
  }
  // The matcher gives the longest match at the leftmost place that matches, so the whole
  // path whenever the whole path matches.
  if (found[0].rm_so != 0 || static_cast<std::size_t>(found[0].rm_eo) != path.size()) {
    return std::nullopt;
  }
  std::vector<std::string> groups;
  groups.reserve(found.size());
  for (const auto& group : found) {
    if (group.rm_so < 0) {
      groups.emplace_back();
    } else {
      groups.emplace_back(path.substr(static_cast<std::size_t>(group.rm_so),
                                      static_cast<std::size_t>(group.rm_eo - group.rm_so)));
    }
  }
  return groups;
}

} // namespace http_server
