#include "gs_enet/socket.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace gs_enet::socket {

std::optional<Endpoint> Endpoint::from(const sockaddr* address, socklen_t length) {
  if (address == nullptr) {
    return std::nullopt;
  }
  socklen_t needed = 0;
  if (address->sa_family == AF_INET) {
    needed = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6) {
    needed = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  if (length < needed) {
    return std::nullopt;
  }
  Endpoint out;
  std::memcpy(&out.address, address, needed);
  out.length = needed;
  return out;
}

std::uint16_t Endpoint::port() const {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

bool operator==(const Endpoint& a, const Endpoint& b) {
  if (a.address.ss_family != b.address.ss_family) {
    return false;
  }
  if (a.address.ss_family == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a.address);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b.address);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a.address.ss_family == AF_INET6) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.address);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.address);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return a.length == 0 && b.length == 0;
}

} // namespace gs_enet::socket
