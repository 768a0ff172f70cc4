// Socket address conversions, the interface address list and MAC address lookup.

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>

#include "core/logging.h"
#include "platform/common.h"

namespace platf {

void ifaddrs_free_t::operator()(ifaddrs* list) const {
  ::freeifaddrs(list);
}

ifaddr_t get_ifaddrs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return {};
  }
  return ifaddr_t{list};
}

std::string from_sockaddr(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address) {
    return {};
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
  } else {
    return {};
  }
  return text;
}

std::pair<std::uint16_t, std::string> from_sockaddr_ex(const sockaddr* address) {
  if (!address) {
    return {0, {}};
  }
  std::uint16_t port = 0;
  if (address->sa_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  } else if (address->sa_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  } else {
    return {0, {}};
  }
  return {port, from_sockaddr(address)};
}

sockaddr_in to_sockaddr(const boost::asio::ip::address_v4& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address.to_uint());
  return sa;
}

sockaddr_in6 to_sockaddr(const boost::asio::ip::address_v6& address, std::uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  sa.sin6_flowinfo = 0;
  const auto bytes = address.to_bytes();
  std::memcpy(&sa.sin6_addr, bytes.data(), bytes.size());
  sa.sin6_scope_id = address.scope_id();
  return sa;
}

std::string get_mac_address(std::string_view address) {
  auto list = get_ifaddrs();
  for (auto* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || from_sockaddr(entry->ifa_addr) != address) {
      continue;
    }
    TF_LOG(verbose) << "Looking for MAC of " << entry->ifa_name;
    // The link-layer address of an interface is its AF_PACKET entry here.
    auto links = get_ifaddrs();
    for (auto* link = links.get(); link; link = link->ifa_next) {
      if (!link->ifa_addr || link->ifa_addr->sa_family != AF_PACKET ||
          std::strcmp(link->ifa_name, entry->ifa_name) != 0) {
        continue;
      }
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(link->ifa_addr);
      if (ll->sll_halen < 6) {
        continue;
      }
      char mac[18];
      std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                    ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                    ll->sll_addr[5]);
      TF_LOG(verbose) << "Found MAC of " << entry->ifa_name << ": " << mac;
      return mac;
    }
  }
  TF_LOG(warning) << "Unable to find MAC address for " << address;
  return "00:00:00:00:00:00";
}

} // namespace platf
