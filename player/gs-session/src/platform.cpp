#include "gs_session/platform.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace gs_session {

IoError IoError::from_errno(int e) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = ::strerror_r(e, buffer, sizeof buffer);
  return IoError{e, std::string{text} + " (os error " + std::to_string(e) + ")"};
}

namespace platform {

socklen_t SocketAddr::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (ip.is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, ip.octets.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  in6->sin6_flowinfo = htonl(flowinfo);
  in6->sin6_scope_id = scope_id;
  std::memcpy(&in6->sin6_addr, ip.octets.data(), 16);
  return sizeof(sockaddr_in6);
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* address, socklen_t length) {
  SocketAddr out;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    out.ip.family = IpAddr::Family::V4;
    std::memcpy(out.ip.octets.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    out.ip.family = IpAddr::Family::V6;
    std::memcpy(out.ip.octets.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
    out.flowinfo = ntohl(in6.sin6_flowinfo);
    out.scope_id = in6.sin6_scope_id;
    return out;
  }
  return std::nullopt;
}

Socket::~Socket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

IoResult<std::vector<SocketAddr>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      return IoError::from_errno(errno);
    }
    return IoError{-1, std::string{"failed to lookup address information: "} + ::gai_strerror(rc)};
  }
  std::vector<SocketAddr> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (auto address = SocketAddr::from_sockaddr(a->ai_addr, a->ai_addrlen)) {
      address->port = port;
      out.push_back(*address);
    }
  }
  ::freeaddrinfo(list);
  return out;
}

IoResult<SocketAddr> resolve_host_name(const std::string& host, std::uint32_t test,
                                       const Resolver& resolver) {
  auto found = resolver(host, 0);
  if (!found) {
    return found.error();
  }
  auto& addresses = *found;
  if (addresses.empty()) {
    return IoError{-1, "no addresses"};
  }
  for (auto& address : addresses) {
    address.port = 0;
  }
  const auto test_port = static_cast<std::uint16_t>(test & 0xFFFF);
  if (test_port == 0 || (addresses.size() == 1 && (test & 0x10000) == 0)) {
    return addresses.front();
  }
  for (const auto& address : addresses) {
    // A failed test drops this address silently; the socket closes at once.
    if (connect_tcp_socket(address, test_port, 3)) {
      return address;
    }
  }
  return IoError{-1, "No working addresses found for host: " + host};
}

IoResult<Socket> connect_tcp_socket(const SocketAddr& address, std::uint16_t port,
                                    int timeout_seconds) {
  // TCP_NOOPT (send no TCP options) exists on the Mac only; Linux's option 8 is a different
  // one, so nothing is set here.
  SocketAddr target = address;
  target.port = port;
  sockaddr_storage storage;
  const socklen_t length = target.to_sockaddr(storage);

  Socket socket{::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd() < 0) {
    return IoError::from_errno(errno);
  }
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return IoError::from_errno(errno);
  }
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) {
      return IoError::from_errno(errno);
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds{timeout_seconds};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        return IoError::from_errno(ETIMEDOUT);
      }
      pollfd p{socket.fd(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return IoError::from_errno(errno);
      }
      if (n == 0) {
        return IoError::from_errno(ETIMEDOUT);
      }
      break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return IoError::from_errno(errno);
    }
    if (error != 0) {
      return IoError::from_errno(error);
    }
  }
  if (::fcntl(socket.fd(), F_SETFL, flags) < 0) {
    return IoError::from_errno(errno);
  }
  return socket;
}

IoResult<SocketAddr> get_local_address_by_udp_connect(const SocketAddr& remote,
                                                      std::uint16_t port) {
  SocketAddr target = remote;
  target.port = port;
  sockaddr_storage storage;
  const socklen_t length = target.to_sockaddr(storage);

  Socket socket{::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.fd() < 0) {
    return IoError::from_errno(errno);
  }
  SocketAddr any;
  any.ip.family = remote.ip.family;
  sockaddr_storage any_storage;
  const socklen_t any_length = any.to_sockaddr(any_storage);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any_storage), any_length) != 0) {
    return IoError::from_errno(errno);
  }
  while (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINTR) {
      return IoError::from_errno(errno);
    }
  }
  sockaddr_storage local;
  socklen_t local_length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return IoError::from_errno(errno);
  }
  if (auto address = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&local), local_length)) {
    return *address;
  }
  return IoError{-1, "unexpected local address family"};
}

bool is_private_network_address(const IpAddr& address) {
  const auto& b = address.octets;
  if (address.is_v4()) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  return b[0] == 0xFC || b[0] == 0xFD || (b[0] == 0xFE && (b[1] & 0x80) != 0);
}

namespace {

// Where RFC 6052 places the four IPv4 bytes for each prefix length (bits 64-71 are skipped).
struct nat64_format_t {
  int prefix_bytes;
  std::array<int, 4> v4_at;
  int suffix_from; // compared up to the end; 16 for /96
};

constexpr nat64_format_t nat64_formats[] = {
    {4, {4, 5, 6, 7}, 9},      // /32
    {5, {5, 6, 7, 9}, 10},     // /40
    {6, {6, 7, 9, 10}, 11},    // /48
    {7, {7, 9, 10, 11}, 12},   // /56
    {8, {9, 10, 11, 12}, 13},  // /64
    {12, {12, 13, 14, 15}, 16} // /96
};

// The format in which the answer embeds v4 at exactly one position.
const nat64_format_t* embedded_format(const std::array<std::uint8_t, 16>& answer,
                                      const std::array<std::uint8_t, 4>& v4) {
  const nat64_format_t* found = nullptr;
  int count = 0;
  for (const auto& format : nat64_formats) {
    bool match = true;
    for (int i = 0; i < 4; ++i) {
      match = match && answer[static_cast<std::size_t>(format.v4_at[static_cast<std::size_t>(i)])] ==
                           v4[static_cast<std::size_t>(i)];
    }
    if (match) {
      found = &format;
      ++count;
    }
  }
  return count == 1 ? found : nullptr;
}

} // namespace

bool is_nat64_synthesized_address(const IpAddr& address, const Resolver& resolver) {
  if (address.is_v4()) {
    return false;
  }
  // The name RFC 7050 reserves for discovering the NAT64 prefix.
  auto answers = resolver("ipv4only.arpa", 0);
  if (!answers) {
    return false;
  }
  for (const auto& answer : *answers) {
    if (answer.ip.is_v4()) {
      continue;
    }
    const auto& a = answer.ip.octets;
    const auto* format = embedded_format(a, {192, 0, 0, 170});
    if (!format) {
      format = embedded_format(a, {192, 0, 0, 171});
    }
    if (!format) {
      continue;
    }
    bool match = true;
    for (int i = 0; i < format->prefix_bytes; ++i) {
      match = match && address.octets[static_cast<std::size_t>(i)] == a[static_cast<std::size_t>(i)];
    }
    for (int i = format->suffix_from; i < 16; ++i) {
      match = match && address.octets[static_cast<std::size_t>(i)] == a[static_cast<std::size_t>(i)];
    }
    if (match) {
      return true;
    }
  }
  return false;
}

} // namespace platform
} // namespace gs_session
