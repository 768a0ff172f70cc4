#pragma once
// A socket address as the socket calls take it: IPv4 or IPv6, with port, flow information and
// scope. The transport's hosts connect to, bind to and report peers by it.

#include <cstdint>
#include <optional>

#include <sys/socket.h>

namespace gs_enet::socket {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;

  // Copies an AF_INET or AF_INET6 address; none for other families or short lengths.
  static std::optional<Endpoint> from(const sockaddr* address, socklen_t length);
  bool is_v6() const { return address.ss_family == AF_INET6; }
  std::uint16_t port() const;
  // Same family, address bytes and port.
  friend bool operator==(const Endpoint& a, const Endpoint& b);
};

} // namespace gs_enet::socket
