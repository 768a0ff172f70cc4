#include "core/helpers.h"

#include "tls/http_client.h"

namespace core {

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
