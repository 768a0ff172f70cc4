#include "tcp_stream.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace gs_http::detail {

namespace {

using std::chrono::nanoseconds;

// Closes a descriptor unless it was released.
struct fd_guard_t {
  int fd;
  ~fd_guard_t() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

constexpr nanoseconds max_connect_time = std::chrono::seconds{5};

// Connects one address within the time; the descriptor is blocking again afterwards.
Result<int> connect_one(const addrinfo& a, nanoseconds timeout) {
  const int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    return IoError::from_errno(errno);
  }
  fd_guard_t guard{fd};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return IoError::from_errno(errno);
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      return IoError::from_errno(errno);
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    for (;;) {
      const auto left = deadline - clock::now();
      if (left <= nanoseconds::zero()) {
        return IoError::from_errno(ETIMEDOUT);
      }
      // Whole milliseconds, rounded up so a short time-out still waits.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return IoError::from_errno(errno);
      }
      if (n > 0) {
        break;
      }
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return IoError::from_errno(errno);
    }
    if (error != 0) {
      return IoError::from_errno(error);
    }
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) {
    return IoError::from_errno(errno);
  }
  return guard.release();
}

} // namespace

Result<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port,
                                     nanoseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      return IoError::from_errno(errno);
    }
    return HttpError::network(IoKind::Other,
                              std::string{"failed to lookup address information: "} +
                                  ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses{list, &::freeaddrinfo};

  HttpError pending = HttpError::network(IoKind::NotFound, host + " has no address");
  const nanoseconds connect_time = std::min(timeout, max_connect_time);
  for (const addrinfo* a = list; a; a = a->ai_next) {
    auto fd = connect_one(*a, connect_time);
    if (!fd) {
      pending = fd.error();
      continue;
    }
    TcpStream stream{*fd};
    // Each single read or write may take the whole exchange time-out.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds.count());
    tv.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count());
    if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return IoError::from_errno(errno);
    }
    return stream;
  }
  return pending;
}

TcpStream::~TcpStream() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

ReadOutcome TcpStream::read(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n >= 0) {
      return ReadOutcome{static_cast<std::size_t>(n), std::nullopt};
    }
    if (errno != EINTR) {
      return ReadOutcome{0, IoError::from_errno(errno)};
    }
  }
}

std::optional<IoError> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that closed gives EPIPE, not a signal that ends the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return IoError::from_errno(errno);
    }
    if (n == 0) {
      return IoError{IoKind::WriteZero, 0, "failed to write whole buffer"};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

} // namespace gs_http::detail
