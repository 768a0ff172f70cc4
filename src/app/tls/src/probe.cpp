#include "openssl_verify.h"
#include "tls/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tls {
namespace {

using clock_type = std::chrono::steady_clock;

bool is_ip(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A DNS name a TLS client may send as its server name: dot-separated labels of letters,
// digits, '-' and '_', none empty or longer than 63, 253 characters at most.
bool is_dns_name(std::string host) {
  if (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  if (host.empty() || host.size() > 253) {
    return false;
  }
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) {
        return false;
      }
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      return false;
    }
    if (++label > 63) {
      return false;
    }
  }
  return label != 0;
}

struct fd_t {
  int fd = -1;
  ~fd_t() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

int remaining_ms(clock_type::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for `events` on `fd` until the deadline: false when it passed.
bool wait_for(int fd, short events, clock_type::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

// One connection to any of the host's addresses, tried in turn within the time limit.
std::optional<ProbeError> connect_to(const std::string& host, std::uint16_t port,
                                     clock_type::time_point deadline, fd_t& out) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
    return ProbeError{ProbeFailure::connect, gai_strerror(code)};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::string last_error = "no address to connect to";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    fd_t socket_fd;
    socket_fd.fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          at->ai_protocol);
    if (socket_fd.fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    if (connect(socket_fd.fd, at->ai_addr, at->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last_error = std::strerror(errno);
        continue;
      }
      if (!wait_for(socket_fd.fd, POLLOUT, deadline)) {
        return ProbeError{ProbeFailure::timed_out, "connection timed out"};
      }
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(socket_fd.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last_error = std::strerror(error);
        continue;
      }
    }
    std::swap(out.fd, socket_fd.fd);
    return std::nullopt;
  }
  return ProbeError{ProbeFailure::connect, last_error};
}

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "the TLS handshake failed";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

} // namespace

std::optional<ProbeError> probe_certificate(const std::string& host, std::uint16_t port,
                                            const std::shared_ptr<const ClientConfig>& config,
                                            ProbeOptions options) {
  const bool ip = is_ip(host);
  if (!ip && !is_dns_name(host)) {
    return ProbeError{ProbeFailure::invalid_input, "invalid host name"};
  }
  fd_t connection;
  if (auto failed = connect_to(host, port, clock_type::now() + options.connect_timeout,
                               connection)) {
    return failed;
  }
  const auto deadline = clock_type::now() + options.handshake_timeout;

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) {
    return ProbeError{ProbeFailure::tls, openssl_error()};
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn);
  verify_t verify;
  verify.verifier = config ? config->verifier.get() : nullptr;
  verify.host = host;
  if (verify.verifier != nullptr) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx.get(), verify_chain, &verify);
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), connection.fd) != 1 ||
      (!ip && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)) {
    return ProbeError{ProbeFailure::tls, openssl_error()};
  }
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl.get());
    if (result == 1) {
      break;
    }
    const int error = SSL_get_error(ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(connection.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        return ProbeError{ProbeFailure::timed_out, "TLS handshake timed out"};
      }
      continue;
    }
    if (!verify.reason.empty()) {
      return ProbeError{ProbeFailure::tls, verify.reason, true};
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return ProbeError{ProbeFailure::tls, errno != 0 ? std::strerror(errno)
                                                       : "the server closed the connection"};
    }
    return ProbeError{ProbeFailure::tls, openssl_error()};
  }
  // Only the certificate was wanted: close at once, without waiting for the server.
  SSL_set_quiet_shutdown(ssl.get(), 1);
  return std::nullopt;
}

} // namespace tls
