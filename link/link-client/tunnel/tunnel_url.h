#pragma once
// The tunnel URL: the server URL given on the command line with scheme wss or ws and the
// path "/_host".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace link_client::tunnel {

struct tunnel_url_t {
  bool tls = true;                   // "wss"; false for "ws"
  std::string userinfo;              // kept as given, never sent
  std::string host;                  // as the URL writes it: an IPv6 address in brackets
  std::optional<std::uint16_t> port; // none for the scheme's default
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;

  std::string_view scheme() const { return tls ? "wss" : "ws"; }
  // The explicit port, else 443 or 80.
  std::uint16_t port_or_default() const;
  // "/_host" and "?<query>".
  std::string target() const;
  // The host and ":<port>" when the URL names one: the Host header and the signed authority.
  std::string authority() const;
  std::string href() const;
};

// The tunnel URL for the server text, or the message that says why there is none.
std::variant<tunnel_url_t, std::string> tunnel_url(std::string_view server);

} // namespace link_client::tunnel
