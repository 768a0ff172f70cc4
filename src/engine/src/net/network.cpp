#include "net/network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "config/config.h"
#include "enet/enet.h"
#include "core/logging.h"

namespace net {

namespace ip = boost::asio::ip;

namespace {

// One network of an address table, tested by its "hosts" range: for IPv4 with a prefix
// below 32 the network and broadcast addresses are not members.
struct net_v4_t {
  std::uint32_t network;
  unsigned prefix;

  bool contains(std::uint32_t address) const {
    if (prefix >= 32) {
      return address == network;
    }
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t broadcast = network | ~mask;
    return (address & mask) == network && address != network && address != broadcast;
  }
};

// IPv6 networks include both ends of their range; a zone index never matters.
struct net_v6_t {
  ip::address_v6::bytes_type network;
  unsigned prefix;

  bool contains(const ip::address_v6::bytes_type& address) const {
    unsigned bits = prefix;
    for (std::size_t i = 0; i < address.size() && bits > 0; ++i) {
      const unsigned take = std::min(bits, 8u);
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
      if ((address[i] & mask) != (network[i] & mask)) {
        return false;
      }
      bits -= take;
    }
    return true;
  }
};

net_v4_t v4(const char* text, unsigned prefix) {
  return {ip::make_address_v4(text).to_uint(), prefix};
}

net_v6_t v6(const char* text, unsigned prefix) {
  return {ip::make_address_v6(text).to_bytes(), prefix};
}

// Built before main from their texts and never changed.
const std::array pc_ips_v4{v4("127.0.0.0", 8)};
const std::array lan_ips_v4{v4("192.168.0.0", 16), v4("172.16.0.0", 12), v4("10.0.0.0", 8),
                            v4("100.64.0.0", 10), v4("169.254.0.0", 16)};
const std::array pc_ips_v6{v6("::1", 128)};
// fe80::/64, not /10: only the first link-local subnet counts as local.
const std::array lan_ips_v6{v6("fc00::", 7), v6("fe80::", 64)};

template <class T, class A> bool any_contains(const T& table, const A& address) {
  return std::any_of(table.begin(), table.end(),
                     [&](const auto& net) { return net.contains(address); });
}

} // namespace

af_e af_from_enum_string(std::string_view text) {
  return text == "ipv4" ? ipv4 : both;
}

af_e get_effective_address_family(af_e af) {
  if (af == ipv4 || config::brindlow.bind_address.empty()) {
    return af;
  }
  in_addr v4{};
  return inet_pton(AF_INET, config::brindlow.bind_address.c_str(), &v4) == 1 ? ipv4 : both;
}

std::string get_bind_address(af_e af) {
  if (!config::brindlow.bind_address.empty()) {
    return config::brindlow.bind_address;
  }
  return af == ipv4 ? "0.0.0.0" : "::";
}

std::uint16_t map_port(int offset) {
  const auto port = static_cast<std::uint16_t>(config::brindlow.port + offset);
  if (port <= 1023) {
    TF_LOG(warning) << "Port out of range: " << port;
  }
  return port;
}

net_e from_enum_string(std::string_view text) {
  if (text == "wan") {
    return wan;
  }
  if (text == "lan") {
    return lan;
  }
  return pc;
}

std::string_view to_enum_string(net_e net) {
  switch (net) {
  case pc:
    return "pc";
  case lan:
    return "lan";
  default:
    return "wan";
  }
}

std::string_view af_to_any_address_string(af_e af) {
  return af == ipv4 ? "0.0.0.0" : "::";
}

std::string get_bind_address_url_host() {
  const auto& bind = config::brindlow.bind_address;
  if (bind.empty()) {
    return "localhost";
  }
  boost::system::error_code ec;
  const auto address = ip::make_address(bind, ec);
  return ec ? bind : addr_to_url_escaped_string(address);
}

net_e from_address(std::string_view address) {
  // Throws boost::system::system_error for a text that is not an address.
  return from_address(ip::make_address(address));
}

net_e from_address(const ip::address& address) {
  const auto normalized = normalize_address(address);
  if (normalized.is_v6()) {
    const auto bytes = normalized.to_v6().to_bytes();
    if (any_contains(pc_ips_v6, bytes)) {
      return pc;
    }
    return any_contains(lan_ips_v6, bytes) ? lan : wan;
  }
  const auto value = normalized.to_v4().to_uint();
  if (any_contains(pc_ips_v4, value)) {
    return pc;
  }
  return any_contains(lan_ips_v4, value) ? lan : wan;
}

ip::address normalize_address(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string addr_to_normalized_string(const ip::address& address) {
  return normalize_address(address).to_string();
}

std::string addr_to_url_escaped_string(const ip::address& address) {
  const auto normalized = normalize_address(address);
  if (normalized.is_v6()) {
    return "[" + normalized.to_string() + "]";
  }
  return normalized.to_string();
}

int encryption_mode_for_address(const ip::address& address) {
  const auto net = from_address(address);
  return net == pc || net == lan ? config::stream.lan_encryption_mode
                                 : config::stream.wan_encryption_mode;
}

void free_host(ENetHost* host) {
  for (std::size_t i = 0; i < host->peer_count; ++i) {
    enet_peer_disconnect_now(&host->peers[i], 0);
  }
  enet_host_destroy(host);
}

host_t host_create(af_e af, ENetAddress& address, std::uint16_t port) {
  static std::once_flag enet_once;
  std::call_once(enet_once, [] { enet_initialize(); });

  // A bind address that is not IPv4 (an IPv6 address or a text that does not parse) keeps
  // the dual-stack IPv6 socket.
  const bool v4 = get_effective_address_family(af) == ipv4;
  const std::string bind = config::brindlow.bind_address.empty()
                               ? std::string{af_to_any_address_string(v4 ? ipv4 : both)}
                               : config::brindlow.bind_address;
  if (enet_address_set_host(&address, bind.c_str()) != 0 ||
      enet_address_set_port(&address, port) != 0) {
    return {};
  }

  host_t host{enet_host_create(v4 ? AF_INET : AF_INET6, &address, 128, 0, 0, 0)};
  if (host) {
    enet_socket_set_option(host->socket, ENET_SOCKOPT_QOS, 1);
  }
  return host;
}

std::string mdns_instance_name(std::string_view host_name) {
  // DNS-SD labels are at most 63 bytes.
  std::string name{host_name.substr(0, 63)};
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == ' ') {
      name[i] = '-';
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-')) {
      name.resize(i);
      break;
    }
  }
  return name.empty() ? "Kestrove" : name;
}

std::string tailnet_address() {
  static const net_v4_t tailnet = v4("100.64.0.0", 10);
  boost::asio::io_context io;
  ip::udp::socket socket{io};
  boost::system::error_code ec;
  // Connecting a UDP socket sends nothing; it only makes the system choose the local
  // address of the route towards that destination.
  socket.open(ip::udp::v4(), ec);
  if (ec) {
    return {};
  }
  socket.connect({ip::make_address_v4("100.100.100.100"), 53}, ec);
  if (ec) {
    return {};
  }
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4() || !tailnet.contains(local.address().to_v4().to_uint())) {
    return {};
  }
  return local.address().to_string();
}

} // namespace net
