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

std::string ws_masked_frame(std::uint8_t opcode, const std::string& payload, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xffff) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  return out;
}

std::optional<ws_frame_t> ws_take_frame(std::string& bytes) {
  if (bytes.size() < 2) {
    return std::nullopt;
  }
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  std::size_t at = 2;
  std::uint64_t length = b1 & 0x7f;
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < at + extra) {
    return std::nullopt;
  }
  if (extra != 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) {
      length = length << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    at += extra;
  }
  const bool masked = (b1 & 0x80) != 0;
  if (masked) {
    at += 4;
  }
  if (bytes.size() < at || bytes.size() - at < length) {
    return std::nullopt;
  }
  ws_frame_t frame{static_cast<std::uint8_t>(b0 & 0x0f), (b0 & 0x80) != 0, masked,
                   bytes.substr(at, length)};
  bytes.erase(0, at + length);
  return frame;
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
