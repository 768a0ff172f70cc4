#pragma once
// Where a new invite's link points: under the link server's origin, at the tailnet funnel,
// or at a host, and whether guests allowed by the running policy could reach that host.
// Pure decisions over the request body and the facts the caller read.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace confighttp::invite_reach {

struct facts_t {
  std::string allowed;     // the option webrtc_allowed
  std::string link_origin; // the link's public URL while it is online under "wan", else ""
};

enum class via_e {
  link_origin, // link_client::invite_url under the origin
  funnel,      // the funnel's public address, asked of the tailnet tool
  host,        // the body's "host"
  found,       // the tailnet address, else the host's local address
};

struct plan_t {
  via_e via = via_e::found;
  std::string host; // the body's text for via host
};

// The policy and link checks of a create body, in their order; the refusal's text when one
// fails. A member of the wrong type raises the library's type error.
std::variant<plan_t, std::string> plan_link(const nlohmann::json& body, const facts_t& facts);

// Whether a normalised link host (a DNS name, or an IP address, IPv6 in brackets) can be
// reached by guests the policy allows. Names are not resolved.
bool reachable(std::string_view host, std::string_view allowed);

} // namespace confighttp::invite_reach
