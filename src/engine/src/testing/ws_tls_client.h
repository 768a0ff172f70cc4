#pragma once
// A browser's end of a WebSocket over TLS, for cases and benchmarks against a server on
// loopback: a blocking socket, the upgrade handshake, masked client frames out and whole server
// frames in, each read with a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "ws_frames.h"

namespace test {

// A browser's upgrade request for GET /ws with the sample key; extra_headers, each ending in
// CRLF, go before the blank line.
std::string ws_upgrade_request(const std::string& extra_headers = {});

class ws_tls_client_t {
public:
  // Connects to 127.0.0.1:port and does the TLS handshake. A receive buffer size above zero is
  // set on the socket before it connects.
  explicit ws_tls_client_t(std::uint16_t port, int receive_buffer = 0);
  ~ws_tls_client_t();
  ws_tls_client_t(const ws_tls_client_t&) = delete;
  ws_tls_client_t& operator=(const ws_tls_client_t&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes);
  void send_frame(std::uint8_t opcode, const std::string& payload, bool fin = true) {
    send(ws_masked_frame(opcode, payload, fin));
  }
  // An empty close frame.
  void close() { send_frame(8, {}); }

  // Sends the upgrade request and gives the reply's head up to its blank line; empty when none
  // came within the wait.
  std::string upgrade(const std::string& extra_headers = {},
                      std::chrono::milliseconds wait = std::chrono::seconds{10});
  // The reply's head up to its blank line; empty when none came within the wait.
  std::string read_head(std::chrono::milliseconds wait = std::chrono::seconds{10});

  // The next whole server frame; none at the end of the stream (ended() then) or when none
  // completes within the wait.
  std::optional<ws_frame_t> next(std::chrono::milliseconds wait = std::chrono::seconds{10});
  // Every frame up to the end of the stream, or up to a wait that passes without one.
  std::vector<ws_frame_t> rest(std::chrono::milliseconds wait = std::chrono::seconds{10});

  bool ended() const { return ended_; }
  // Bytes of an unfinished frame still held.
  std::size_t leftover() const { return inbox_.size(); }
  // Ends the TCP stream without a close frame or a TLS close notification.
  void half_close();
  // Ends both directions, which wakes a read waiting on another thread.
  void hang_up();

private:
  bool fill(std::chrono::milliseconds wait);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  std::string inbox_;
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

} // namespace test
