#pragma once
// Where guests' players can reach this host directly, and the presence line that tells the
// link server. The pure part: measuring the network is in links/presence.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace player_link {

struct endpoint_t {
  std::string kind;    // "lan", "tailscale" or "public"
  std::string address; // in its family's standard text form
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;

  bool operator==(const endpoint_t&) const = default;
};

// The facts the endpoint list is built from.
struct network_view_t {
  std::string ipv4_route_address; // local address of the route to the IPv4 probe, or ""
  std::string ipv6_route_address; // local address of the route to the IPv6 probe, or ""
  std::string tailnet_address;    // or ""
  bool upnp_mapped = false;
  std::string upnp_external_address;
};

// The most endpoints a list holds.
inline constexpr std::size_t max_endpoints = 8;

// The local address the system would send from to target (no packet is sent), or "".
std::string route_address(const boost::asio::ip::address& target);

// The endpoints the view allows, in the order lan, tailscale, public IPv4, public IPv6.
std::vector<endpoint_t> build_endpoints(const network_view_t& view, std::uint16_t https_port,
                                        std::uint16_t http_port);

// [{"address":…,"http_port":…,"https_port":…,"kind":…}, …] in list order.
nlohmann::json endpoints_json(const std::vector<endpoint_t>& endpoints);

// The presence line: compact JSON with sorted members and no line break; "webtransport" only
// when that value is not null.
std::string presence_line(const std::vector<endpoint_t>& endpoints, std::string_view cert_sha256,
                          const nlohmann::json& webtransport);

} // namespace player_link
