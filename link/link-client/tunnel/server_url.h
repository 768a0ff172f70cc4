#pragma once
// The one place the tunnel reads a URL by browsers' rules, so the reader behind it can move
// without the tunnel code noticing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace link_client::tunnel {

struct parsed_url_t {
  std::string scheme;                // lower case, without ":"
  std::string userinfo;              // "user:pass@" as serialised, or empty
  std::optional<std::string> host;   // serialised: an IPv6 address in brackets
  std::optional<std::uint16_t> port; // none for the scheme's default
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;
};

// The URL, or the reader's reason why the text is none.
std::variant<parsed_url_t, std::string> read_absolute_url(std::string_view text);

} // namespace link_client::tunnel
