#include "tunnel/tunnel_url.h"

#include "tunnel/server_url.h"

#include "link_proto/auth.h"

namespace link_client::tunnel {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

std::uint16_t tunnel_url_t::port_or_default() const {
  return port ? *port : (tls ? 443 : 80);
}

std::string tunnel_url_t::target() const {
  std::string out = "/_host";
  if (query) {
    out += "?" + *query;
  }
  return out;
}

std::string tunnel_url_t::authority() const {
  return link_proto::auth::url_authority(host, port);
}

std::string tunnel_url_t::href() const {
  std::string out = std::string(scheme()) + "://" + userinfo + authority() + target();
  if (fragment) {
    out += "#" + *fragment;
  }
  return out;
}

std::variant<tunnel_url_t, std::string> tunnel_url(std::string_view server) {
  const std::string given(server);
  auto read = read_absolute_url(trimmed(server));
  if (read.index() == 1) {
    return "invalid server URL '" + given + "': " + std::get<1>(read);
  }
  const parsed_url_t& url = std::get<0>(read);
  tunnel_url_t out;
  if (url.scheme == "https" || url.scheme == "wss") {
    out.tls = true;
  } else if (url.scheme == "http" || url.scheme == "ws") {
    out.tls = false;
  } else {
    return "unsupported server URL scheme '" + url.scheme + "' (use https://)";
  }
  if (!url.host || url.host->empty()) {
    return "server URL '" + given + "' has no host";
  }
  // http and ws share port 80, https and wss 443, so the scheme change never meets a port
  // that becomes the new default: the "cannot convert" case has no way in here.
  out.userinfo = url.userinfo;
  out.host = *url.host;
  out.port = url.port;
  out.query = url.query;
  out.fragment = url.fragment;
  return out;
}

} // namespace link_client::tunnel
