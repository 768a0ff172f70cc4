#include "session/view_address.h"

#include <algorithm>
#include <cctype>

namespace session {
namespace {

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

} // namespace

std::uint16_t ViewAddress::port_or_default() const {
  if (port) {
    return *port;
  }
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

std::string ViewAddress::text() const {
  std::string out = scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port) {
    out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) {
    out += "?" + *query;
  }
  if (fragment) {
    out += "#" + *fragment;
  }
  return out;
}

std::optional<ViewAddress> parse_view_address(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || !valid_scheme(text.substr(0, scheme_end))) {
    return std::nullopt;
  }
  ViewAddress address;
  address.scheme = lower(text.substr(0, scheme_end));
  auto rest = text.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    address.host = lower(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      return std::nullopt;
    }
    port_text = after.empty() ? after : after.substr(1);
  } else {
    const auto colon = authority.find(':');
    address.host = lower(authority.substr(0, colon));
    port_text = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
  }
  if (address.host.empty()) {
    return std::nullopt;
  }
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    const auto port = std::stoul(std::string{port_text});
    if (port > 65535) {
      return std::nullopt;
    }
    // The scheme's own port is left out, as browsers write it.
    const bool own_port = (address.scheme == "https" && port == 443) || (address.scheme == "http" && port == 80);
    if (!own_port) {
      address.port = static_cast<std::uint16_t>(port);
    }
  }
  const auto fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    address.fragment = std::string{rest.substr(fragment_at + 1)};
    rest = rest.substr(0, fragment_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    address.query = std::string{rest.substr(query_at + 1)};
    rest = rest.substr(0, query_at);
  }
  address.path = rest.empty() ? "/" : std::string{rest};
  return address;
}

ViewAddress join_view(ViewAddress page) {
  page.path = page.path.substr(0, page.path.rfind('/') + 1) + "view";
  page.query.reset();
  page.fragment.reset();
  return page;
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

} // namespace session
