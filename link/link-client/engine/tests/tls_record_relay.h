#pragma once
// A TCP relay on loopback in front of a server that reads the TLS record headers of what its
// clients send, so a test sees the records the link client puts on the engine connection.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace link_client::engine::test {

class tls_record_relay_t {
public:
  explicit tls_record_relay_t(std::uint16_t server_port);
  // Ends every relayed connection.
  ~tls_record_relay_t();
  tls_record_relay_t(const tls_record_relay_t&) = delete;
  tls_record_relay_t& operator=(const tls_record_relay_t&) = delete;
  std::uint16_t port() const { return m_port; }

  // The lengths of the application data records the clients sent so far (in TLS 1.3 also the
  // client's encrypted Finished, its first one).
  std::vector<std::size_t> application_records() const;

private:
  void accept_loop();
  void relay(int from, int to, bool from_client);

  const std::uint16_t m_server_port;
  int m_listen_fd = -1;
  std::uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<int> m_fds;
  std::vector<std::thread> m_threads;
  std::vector<std::size_t> m_records;
  std::thread m_acceptor;
};

} // namespace link_client::engine::test
