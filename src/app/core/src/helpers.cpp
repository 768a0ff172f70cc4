#include "core/helpers.h"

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
  std::string text = error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    text += ": " + describe_error(cause);
  } catch (...) {
    text += ": unknown error";
  }
  return text;
}

} // namespace core
