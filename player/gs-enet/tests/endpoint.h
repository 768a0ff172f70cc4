#pragma once
// Loopback endpoints for the transport tests.

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "gs_enet/socket.h"

namespace gs_enet_test {

inline gs_enet::socket::Endpoint loopback(std::uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &v4.sin_addr);
  return *gs_enet::socket::Endpoint::from(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

} // namespace gs_enet_test
