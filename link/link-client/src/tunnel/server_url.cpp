#include "tunnel/server_url.h"

#include "commands/url.h"

namespace link_client::tunnel {

std::variant<parsed_url_t, std::string> read_absolute_url(std::string_view text) {
  auto url = commands::parse_url(text);
  if (!url) {
    // This reader gives no reason of its own.
    return std::string("invalid URL");
  }
  parsed_url_t out;
  out.scheme = url->scheme;
  if (!url->username.empty() || !url->password.empty()) {
    out.userinfo = url->username;
    if (!url->password.empty()) {
      out.userinfo += ":" + url->password;
    }
    out.userinfo += "@";
  }
  out.host = url->host;
  out.port = url->port;
  out.query = url->query;
  out.fragment = url->fragment;
  return out;
}

} // namespace link_client::tunnel
