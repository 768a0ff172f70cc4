#pragma once
// The addresses the browser view opens: a small reader of absolute http(s)-like addresses,
// enough to check where a page lives, swap its query and join "view" onto a cloud page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace session {

struct ViewAddress {
  std::string scheme; // lower case
  std::string host;   // lower case, IPv6 without its brackets
  std::optional<std::uint16_t> port;
  std::string path; // "/" at least
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The port, or the scheme's own (443 for https, 80 for http, else 0).
  std::uint16_t port_or_default() const;
  std::string text() const;
};

// None for anything that isn't "<scheme>://<host>[:<port>][/path][?query][#fragment]" with
// a host, a port up to 65535 and no white space or control characters.
std::optional<ViewAddress> parse_view_address(std::string_view text);

// "view" read relative to `page`: its last path segment replaced, query and fragment dropped.
ViewAddress join_view(ViewAddress page);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX".
std::string form_encode(std::string_view text);

} // namespace session
