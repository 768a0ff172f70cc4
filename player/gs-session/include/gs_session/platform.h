#pragma once
// Network helpers of the session: addresses, name resolution with a TCP reachability test,
// TCP connect with a time-out, the local address towards a host, and the private-range and
// NAT64 tests that decide the packet size.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "gs_session/io_result.h"

namespace gs_session::platform {

struct IpAddr {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> octets{}; // an IPv4 address uses the first four

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddr v6(const std::array<std::uint8_t, 16>& octets);
  // A numeric IPv4 or IPv6 literal (no brackets, no zone).
  static std::optional<IpAddr> parse(std::string_view text);

  bool is_v4() const { return family == Family::V4; }
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0; // IPv6 only
  std::uint32_t scope_id = 0; // IPv6 only

  socklen_t to_sockaddr(sockaddr_storage& out) const;
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* address, socklen_t length);
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// Owns one socket descriptor.
class Socket {
public:
  Socket() = default;
  explicit Socket(int fd) : fd_{fd} {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_{other.release()} {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// Looks a host up as (host, port), family unspecified, in the resolver's order. Injectable
// so callers and tests can answer without a network.
using Resolver =
    std::function<IoResult<std::vector<SocketAddr>>(const std::string& host, std::uint16_t port)>;

IoResult<std::vector<SocketAddr>> system_resolve(const std::string& host, std::uint16_t port);

// test: low 16 bits the TCP port to test (0: no test), bit 16 forces the test even when the
// host has a single address. The address comes back with port 0.
IoResult<SocketAddr> resolve_host_name(const std::string& host, std::uint32_t test,
                                       const Resolver& resolver = system_resolve);

IoResult<Socket> connect_tcp_socket(const SocketAddr& address, std::uint16_t port,
                                    int timeout_seconds);

IoResult<SocketAddr> get_local_address_by_udp_connect(const SocketAddr& remote,
                                                      std::uint16_t port);

bool is_private_network_address(const IpAddr& address);

// NAT64 prefix discovery (RFC 7050) through the resolver, prefix formats of RFC 6052.
bool is_nat64_synthesized_address(const IpAddr& address,
                                  const Resolver& resolver = system_resolve);

// Dotted decimal for IPv4; the textual IPv6 form in square brackets.
std::string addr_to_url_safe_string(const IpAddr& address);

} // namespace gs_session::platform
