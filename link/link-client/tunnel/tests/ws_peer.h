#pragma once
// A link server the test drives message by message over plain ws: it accepts one upgrade
// with the link subprotocol, then sends pings and texts when told and hands over what the
// host sends. For handshake timing that the suite's fake, which paces itself, cannot show.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tunnel_test {

class ws_peer_t {
public:
  ws_peer_t();
  ~ws_peer_t();
  ws_peer_t(const ws_peer_t&) = delete;
  ws_peer_t& operator=(const ws_peer_t&) = delete;

  int port() const { return m_port; }
  // Waits until the host's upgrade has been answered.
  bool wait_upgraded();
  // Sends a ping; returns once the host's pong has come back.
  bool ping();
  void send_text(const std::string& text);
  // The next text the host sent; empty when none came.
  std::string next_text();
  // Waits until the host has closed the WebSocket with a Close frame; its code.
  int wait_closed();

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
  int m_port = 0;
};

} // namespace tunnel_test
