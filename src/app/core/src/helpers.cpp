#include "core/helpers.h"

#include "tls/http_client.h"

namespace core {

std::string trim_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string{text.substr(first, text.find_last_not_of(space) - first + 1)};
}

std::string protocol_url(std::string_view scheme, std::string_view path) {
  std::string url{scheme};
  url += "://localhost";
  if (path.empty() || (path.front() != '/' && path.front() != '?' && path.front() != '#')) {
    url += '/';
  }
  url += path;
  return url;
}

std::string describe_error(const std::exception& error) {
  return tls::describe(error);
}

std::string describe_error(const std::exception_ptr& error) {
  return tls::describe(error);
}

} // namespace core
