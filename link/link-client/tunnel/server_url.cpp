#include "tunnel/server_url.h"

#include "web_url/url.h"

namespace link_client::tunnel {

std::variant<parsed_url_t, std::string> read_absolute_url(std::string_view text) {
  auto read = web_url::read_url(text);
  if (read.index() == 1) {
    return std::string(web_url::message(std::get<1>(read)));
  }
  const web_url::url_t& url = std::get<0>(read);
  parsed_url_t out;
  out.scheme = url.scheme;
  if (!url.username.empty() || !url.password.empty()) {
    out.userinfo = url.username;
    if (!url.password.empty()) {
      out.userinfo += ":" + url.password;
    }
    out.userinfo += "@";
  }
  out.host = url.host;
  out.port = url.port;
  out.query = url.query;
  out.fragment = url.fragment;
  return out;
}

} // namespace link_client::tunnel
