#include "guest/player_link_endpoints.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace player_link {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address_v4> parse_v4(std::string_view text) {
  boost::system::error_code ec;
  const auto address = ip::make_address_v4(std::string{text}, ec);
  if (ec) {
    return std::nullopt;
  }
  return address;
}

std::optional<ip::address_v6> parse_v6(std::string_view text) {
  boost::system::error_code ec;
  const auto address = ip::make_address_v6(std::string{text}, ec);
  if (ec) {
    return std::nullopt;
  }
  return address;
}

struct net_v4_t {
  std::uint32_t base;
  int prefix;
};

bool inside(const ip::address_v4& address, net_v4_t net) {
  const auto mask = net.prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - net.prefix);
  return (address.to_uint() & mask) == (net.base & mask);
}

constexpr net_v4_t shared_space{0x64400000u, 10}; // 100.64.0.0/10, tailnets and carrier NAT

// Gateways report these as their external address when they sit behind another NAT; an
// endpoint there cannot be reached from the internet.
constexpr std::array<net_v4_t, 7> not_public{{
    {0x0A000000u, 8},  // 10.0.0.0/8
    {0xAC100000u, 12}, // 172.16.0.0/12
    {0xC0A80000u, 16}, // 192.168.0.0/16
    shared_space,
    {0x7F000000u, 8},  // 127.0.0.0/8
    {0xA9FE0000u, 16}, // 169.254.0.0/16
    {0x00000000u, 8},  // 0.0.0.0/8
}};

class list_t {
public:
  list_t(std::uint16_t https_port, std::uint16_t http_port)
      : https_port_{https_port}, http_port_{http_port} {}

  void add(const char* kind, std::string address) {
    endpoint_t endpoint{kind, std::move(address), https_port_, http_port_};
    if (endpoints_.size() >= max_endpoints ||
        std::find(endpoints_.begin(), endpoints_.end(), endpoint) != endpoints_.end()) {
      return;
    }
    endpoints_.push_back(std::move(endpoint));
  }

  std::vector<endpoint_t> take() { return std::move(endpoints_); }

private:
  std::uint16_t https_port_;
  std::uint16_t http_port_;
  std::vector<endpoint_t> endpoints_;
};

// Closes the probe socket on every path.
class socket_guard_t {
public:
  explicit socket_guard_t(int fd) : fd_{fd} {}
  ~socket_guard_t() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  socket_guard_t(const socket_guard_t&) = delete;
  socket_guard_t& operator=(const socket_guard_t&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

} // namespace

std::string route_address(const boost::asio::ip::address& target) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (target.is_v4()) {
    auto& sin = reinterpret_cast<sockaddr_in&>(storage);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(53);
    const auto bytes = target.to_v4().to_bytes();
    std::memcpy(&sin.sin_addr, bytes.data(), bytes.size());
    length = sizeof(sin);
  } else {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(storage);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(53);
    const auto bytes = target.to_v6().to_bytes();
    std::memcpy(&sin6.sin6_addr, bytes.data(), bytes.size());
    sin6.sin6_scope_id = static_cast<std::uint32_t>(target.to_v6().scope_id());
    length = sizeof(sin6);
  }
  // Connecting a datagram socket only picks the route and the source address; nothing is sent.
  const socket_guard_t sock{::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.get() < 0 ||
      ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    return {};
  }
  sockaddr_storage local{};
  socklen_t local_length = sizeof(local);
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return {};
  }
  if (local.ss_family == AF_INET) {
    const auto& sin = reinterpret_cast<const sockaddr_in&>(local);
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &sin.sin_addr, bytes.size());
    return ip::address_v4{bytes}.to_string();
  }
  if (local.ss_family == AF_INET6) {
    const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(local);
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &sin6.sin6_addr, bytes.size());
    return ip::address_v6{bytes, sin6.sin6_scope_id}.to_string();
  }
  return {};
}

std::vector<endpoint_t> build_endpoints(const network_view_t& view, std::uint16_t https_port,
                                        std::uint16_t http_port) {
  list_t list{https_port, http_port};

  if (const auto lan = parse_v4(view.ipv4_route_address); lan && !lan->is_unspecified() &&
                                                          (lan->to_uint() >> 24) != 127 &&
                                                          !inside(*lan, shared_space)) {
    list.add("lan", lan->to_string());
  }

  if (const auto tailnet = parse_v4(view.tailnet_address);
      tailnet && inside(*tailnet, shared_space)) {
    list.add("tailscale", tailnet->to_string());
  }

  if (view.upnp_mapped) {
    if (const auto external = parse_v4(view.upnp_external_address);
        external && std::none_of(not_public.begin(), not_public.end(),
                                 [&](net_v4_t net) { return inside(*external, net); })) {
      list.add("public", external->to_string());
    }
  }

  // 2000::/3, the global unicast addresses.
  if (const auto global = parse_v6(view.ipv6_route_address);
      global && (global->to_bytes()[0] & 0xE0) == 0x20) {
    list.add("public", global->to_string());
  }

  return list.take();
}

nlohmann::json endpoints_json(const std::vector<endpoint_t>& endpoints) {
  auto out = nlohmann::json::array();
  for (const auto& endpoint : endpoints) {
    out.push_back({{"kind", endpoint.kind},
                   {"address", endpoint.address},
                   {"https_port", endpoint.https_port},
                   {"http_port", endpoint.http_port}});
  }
  return out;
}

std::string presence_line(const std::vector<endpoint_t>& endpoints, std::string_view cert_sha256,
                          const nlohmann::json& webtransport) {
  // The engine's JSON objects keep their members in byte-wise key order, which is the order
  // the line promises at every level.
  nlohmann::json line = {
      {"type", "presence"},
      {"endpoints", endpoints_json(endpoints)},
      {"server_cert_sha256", std::string{cert_sha256}},
  };
  if (!webtransport.is_null()) {
    line["webtransport"] = webtransport;
  }
  // Text that is not UTF-8 is replaced rather than thrown on: a presence line is never lost
  // to one bad string.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace player_link
