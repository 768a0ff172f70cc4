#pragma once
// The link server's address as the user typed it, in the forms other parts need: its origin,
// its authority for comparison, invite links and its download page. Pure string functions.

#include <optional>
#include <string>
#include <string_view>

namespace link_client {

// Scheme and authority ("https://Link.Example:8443") of an http or https URL, as written.
std::optional<std::string> server_origin(std::string_view url);
// An authority in its canonical form for comparison: trimmed, lower case, no default port.
std::string normalize_authority(std::string_view authority);
// The normalised authority of an http or https URL.
std::optional<std::string> server_authority(std::string_view url);
// base + ("/" unless it ends in one) + "view#t=" + token.
std::string invite_url(std::string_view base, std::string_view token);
// The link server's download page, or the product's own when the server has no origin.
std::string download_url(std::string_view server);

} // namespace link_client
