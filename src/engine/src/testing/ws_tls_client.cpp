#include "testing/ws_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

std::string ws_upgrade_request(const std::string& extra_headers) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         extra_headers + "\r\n";
}

ws_tls_client_t::ws_tls_client_t(std::uint16_t port, int receive_buffer) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return;
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  connected_ = SSL_connect(ssl_) == 1;
}

ws_tls_client_t::~ws_tls_client_t() {
  if (ssl_) {
    SSL_free(ssl_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  SSL_CTX_free(ctx_);
}

bool ws_tls_client_t::send(const std::string& bytes) {
  return connected_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                           static_cast<int>(bytes.size());
}

std::string ws_tls_client_t::upgrade(const std::string& extra_headers,
                                     std::chrono::milliseconds wait) {
  if (!send(ws_upgrade_request(extra_headers))) {
    return {};
  }
  return read_head(wait);
}

std::string ws_tls_client_t::read_head(std::chrono::milliseconds wait) {
  while (inbox_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(wait)) {
      return {};
    }
  }
  const auto end = inbox_.find("\r\n\r\n") + 4;
  auto head = inbox_.substr(0, end);
  inbox_.erase(0, end);
  return head;
}

std::optional<ws_frame_t> ws_tls_client_t::next(std::chrono::milliseconds wait) {
  for (;;) {
    if (auto frame = ws_take_frame(inbox_)) {
      return frame;
    }
    if (ended_ || !fill(wait)) {
      return std::nullopt;
    }
  }
}

std::vector<ws_frame_t> ws_tls_client_t::rest(std::chrono::milliseconds wait) {
  std::vector<ws_frame_t> out;
  while (auto frame = next(wait)) {
    out.push_back(std::move(*frame));
  }
  return out;
}

void ws_tls_client_t::half_close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void ws_tls_client_t::hang_up() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

bool ws_tls_client_t::fill(std::chrono::milliseconds wait) {
  if (!connected_) {
    ended_ = true;
    return false;
  }
  if (SSL_pending(ssl_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
      return false;
    }
  }
  const int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  inbox_.append(buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

} // namespace test
