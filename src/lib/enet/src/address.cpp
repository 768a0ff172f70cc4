// Addresses that hold an IPv4 or an IPv6 socket address.

#include <cstring>
#include <netdb.h>

#include "internal.h"

namespace {

sockaddr_in* as_v4(ENetAddress* address) {
  return reinterpret_cast<sockaddr_in*>(&address->address);
}
const sockaddr_in* as_v4(const ENetAddress* address) {
  return reinterpret_cast<const sockaddr_in*>(&address->address);
}
sockaddr_in6* as_v6(ENetAddress* address) {
  return reinterpret_cast<sockaddr_in6*>(&address->address);
}
const sockaddr_in6* as_v6(const ENetAddress* address) {
  return reinterpret_cast<const sockaddr_in6*>(&address->address);
}

} // namespace

extern "C" {

void enet_address_make_v4mapped(ENetAddress* address) {
  const sockaddr_in v4 = *as_v4(address);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  v6.sin6_flowinfo = 0;
  v6.sin6_addr.s6_addr[10] = 0xFF;
  v6.sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
  v6.sin6_scope_id = 0;
  std::memcpy(&address->address, &v6, sizeof(v6));
  address->address_length = sizeof(sockaddr_in6);
}

int enet_address_equal(const ENetAddress* address1, const ENetAddress* address2) {
  if (address1->address.ss_family != address2->address.ss_family) {
    return 0;
  }
  switch (address1->address.ss_family) {
  case AF_INET6: {
    // Flow information and scope id are deliberately not compared.
    const sockaddr_in6* a = as_v6(address1);
    const sockaddr_in6* b = as_v6(address2);
    return a->sin6_port == b->sin6_port &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0;
  }
  case AF_INET: {
    const sockaddr_in* a = as_v4(address1);
    const sockaddr_in* b = as_v4(address2);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  default:
    return 0;
  }
}

int enet_address_wildcard(const ENetAddress* address) {
  switch (address->address.ss_family) {
  case AF_INET6:
    return IN6_IS_ADDR_UNSPECIFIED(&as_v6(address)->sin6_addr) ? 1 : 0;
  case AF_INET:
    return as_v4(address)->sin_addr.s_addr == htonl(INADDR_ANY) ? 1 : 0;
  default:
    return 0;
  }
}

int enet_address_set_port(ENetAddress* address, uint16_t port) {
  switch (address->address.ss_family) {
  case AF_INET6:
    as_v6(address)->sin6_port = htons(port);
    return 0;
  case AF_INET:
    as_v4(address)->sin_port = htons(port);
    return 0;
  default:
    return -1;
  }
}

int enet_address_set_address(ENetAddress* address, const struct sockaddr* addr, socklen_t length) {
  if (length > sizeof(address->address)) {
    return -1;
  }
  std::memcpy(&address->address, addr, length);
  address->address_length = length;
  return 0;
}

int enet_address_set_host(ENetAddress* address, const char* host_name) {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  addrinfo* result_list = nullptr;
  if (getaddrinfo(host_name, nullptr, &hints, &result_list) != 0) {
    return -1;
  }
  int status = -1;
  for (addrinfo* result = result_list; result != nullptr; result = result->ai_next) {
    if (result->ai_addr != nullptr && result->ai_addrlen <= sizeof(address->address)) {
      std::memcpy(&address->address, result->ai_addr, result->ai_addrlen);
      address->address_length = result->ai_addrlen;
      status = 0;
      break;
    }
  }
  freeaddrinfo(result_list);
  return status;
}

} // extern "C"
