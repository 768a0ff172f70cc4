#include "budget/stream_budget_path.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string>

#include "net/network.h"

namespace stream_budget {

namespace {

namespace ip = boost::asio::ip;

// The address ranges of the mesh VPN peers reach each other on, near or far.
struct mesh_ranges_t {
  ip::network_v4 v4 = ip::make_network_v4("100.64.0.0/10");
  ip::network_v6 v6 = ip::make_network_v6("fd7a:115c:a1e0::/48");
};

const mesh_ranges_t& mesh_ranges() {
  static const mesh_ranges_t ranges;
  return ranges;
}

bool in_mesh_vpn(const ip::address& a) {
  const auto& t = mesh_ranges();
  if (a.is_v4()) {
    const ip::network_v4 one{a.to_v4(), 32};
    return one.is_subnet_of(t.v4);
  }
  const ip::network_v6 one{a.to_v6(), 128};
  return one.is_subnet_of(t.v6);
}

bool link_local_v6(const ip::address& a) {
  if (!a.is_v6()) {
    return false;
  }
  const auto b = a.to_v6().to_bytes();
  return b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF;
}

} // namespace

path_e classify(bool relayed, bool tcp, std::string_view address, std::optional<int> min_rtt_ms) {
  if (relayed) {
    return path_e::relay;
  }
  if (tcp) {
    return path_e::tcp;
  }
  boost::system::error_code ec;
  auto parsed = ip::make_address(std::string{address}, ec);
  if (ec) {
    return path_e::internet;
  }
  parsed = net::normalize_address(parsed);
  if (in_mesh_vpn(parsed)) {
    return min_rtt_ms && *min_rtt_ms <= 8 ? path_e::lan : path_e::internet;
  }
  if (link_local_v6(parsed)) {
    return path_e::lan;
  }
  return net::from_address(parsed) == net::wan ? path_e::internet : path_e::lan;
}

path_e route(bool relayed, bool tcp, std::string_view address) {
  return classify(relayed, tcp, address, std::nullopt);
}

} // namespace stream_budget
