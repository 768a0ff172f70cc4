#pragma once
// The invite reader: a browser invite link ("https://<host>[:port]/view#t=<code>") checked
// and taken apart, or the text that tells the person what is wrong with it.

#include "web_url/url.h"

#include <cstdint>
#include <string>
#include <variant>

namespace commands {

struct InviteLink {
  // The link without its query, its fragment exactly "t=<code>".
  std::string url;
  std::string code; // 16 to 256 letters, digits, "-" and "_"
  // A domain name, or an address in its standard text form (IPv6 without brackets).
  std::string host;
  std::uint16_t port = 443;
};

std::variant<InviteLink, std::string> parse_invite_link(const web_url::url_t& url);

} // namespace commands
