#include "gs_video/net.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace gs_video::net {

namespace {

// Below this the system keeps its own size rather than a smaller one.
constexpr std::uint64_t kSmallestBuffer = 32767;
constexpr std::uint64_t kBufferStep = 16384;

void warn(const log::Logger& logger, const std::string& line) {
  log::write(logger, log::Level::Warn, "gs_video::net", line);
}

std::string error_text(int error) {
  return std::strerror(error);
}

// The system's receive buffer, stepped down while it refuses the size.
void set_receive_buffer(int fd, std::uint64_t size, const BindOptions& options) {
  const SetOption set = options.set_option != nullptr ? options.set_option : ::setsockopt;
  for (;;) {
    const int value = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    if (set(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0) {
      return;
    }
    const int error = errno;
    if (size <= kSmallestBuffer) {
      warn(options.logger, "Set rcv buffer size failed: " + error_text(error));
      return;
    }
    size = size - kBufferStep <= kSmallestBuffer ? kSmallestBuffer : size - kBufferStep;
  }
}

bool ip_equal(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) {
    return false;
  }
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return false;
}

} // namespace

std::optional<Address> Address::from(const sockaddr* address, socklen_t length) {
  if (address == nullptr) {
    return std::nullopt;
  }
  if ((address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) ||
      (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))) {
    Address out;
    const socklen_t used =
        address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&out.storage, address, used);
    out.length = used;
    return out;
  }
  return std::nullopt;
}

bool Address::same_host(const Address& other) const {
  return ip_equal(storage, other.storage);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

BindResult bind_udp_socket(const Address& remote, const BindOptions& options) {
  const int family = remote.family();
  if (family != AF_INET && family != AF_INET6) {
    return {std::nullopt, EAFNOSUPPORT};
  }
  UdpSocket socket{::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
  if (socket.fd() < 0) {
    return {std::nullopt, errno};
  }

  Address local;
  if (options.local && options.local->family() == family) {
    local = *options.local;
  } else {
    local.storage.ss_family = static_cast<sa_family_t>(family);
    local.length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  }
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(local.storage).sin_port = 0;
  } else {
    reinterpret_cast<sockaddr_in6&>(local.storage).sin6_port = 0;
  }
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
    return {std::nullopt, errno};
  }

  // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead. The
  // network service type has no Linux counterpart either, so the class only chooses the
  // receive buffer below.

  if (options.receive_buffer_bytes > 0) {
    set_receive_buffer(socket.fd(), options.receive_buffer_bytes, options);
  }

  // Bounds how long a stop waits for the receive thread.
  timeval timeout{0, static_cast<suseconds_t>(
                         std::chrono::duration_cast<std::chrono::microseconds>(kReceiveWait).count())};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return {std::nullopt, errno};
  }
  return {std::move(socket), 0};
}

int recv_udp(const UdpSocket& socket, std::span<std::uint8_t> buffer, const Address& host,
             const WaitClock& now) {
  const auto read_clock = [&] { return now ? now() : kp_types::clock::RawClock::now(); };
  const auto deadline = read_clock() + kReceiveWait;
  // The first receive waits on the socket's own time-out. Once anything but the host's
  // datagram has woken it, only what is left until the deadline is waited for: a stranger's
  // datagrams would otherwise restart the time-out for as long as they keep coming.
  bool woken = false;
  for (;;) {
    if (woken) {
      const auto left = deadline - read_clock();
      if (left <= decltype(left)::zero()) {
        return 0;
      }
      // Rounded up, so the wait never ends short of the deadline; never more than one wait.
      const auto left_ms = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kReceiveWait);
      pollfd ready{socket.fd(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left_ms.count()));
      if (polled == 0) {
        continue;
      }
      if (polled < 0) {
        const int error = errno;
        return error == EINTR ? 0 : -error;
      }
    }
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(),
                                 woken ? MSG_DONTWAIT : 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n >= 0) {
      if (!ip_equal(from, host.storage)) {
        woken = true;
        continue;
      }
      return static_cast<int>(n);
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
      // After a wake-up the deadline, not the socket, says when the wait is over.
      if (woken) {
        continue;
      }
      return 0;
    }
    if (error == EINTR) {
      return 0;
    }
    // ICMP feedback to an earlier send, not a fault of this socket.
    if (error == ECONNREFUSED || error == ECONNRESET) {
      woken = true;
      continue;
    }
    return -error;
  }
}

Ping::Ping(const std::optional<std::array<std::uint8_t, 16>>& payload) {
  if (payload && (*payload)[0] != 0) {
    std::memcpy(bytes_, payload->data(), 16);
    length_ = 20;
  } else {
    std::memcpy(bytes_, "PING", 4);
    length_ = 4;
  }
}

std::span<const std::uint8_t> Ping::next() {
  if (length_ == 20) {
    ++sequence_;
    bytes_[16] = static_cast<std::uint8_t>(sequence_ >> 24);
    bytes_[17] = static_cast<std::uint8_t>(sequence_ >> 16);
    bytes_[18] = static_cast<std::uint8_t>(sequence_ >> 8);
    bytes_[19] = static_cast<std::uint8_t>(sequence_);
  }
  return {bytes_, length_};
}

void ping_loop(const UdpSocket& socket, const Address& target,
               const std::optional<std::array<std::uint8_t, 16>>& payload,
               const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_acquire)) {
    return;
  }
  Ping ping{payload};
  for (;;) {
    const auto datagram = ping.next();
    // A failed ping is retried by the next one.
    (void)::sendto(socket.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&target.storage), target.length);
    for (int slice = 0; slice < 10; ++slice) {
      if (stop.load(std::memory_order_acquire)) {
        return;
      }
      // sleep_for resumes after a signal for the time that is left.
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
  }
}

} // namespace gs_video::net
