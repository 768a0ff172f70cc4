#include "tls_record_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace link_client::engine::test {

namespace {

constexpr unsigned char APPLICATION_DATA = 23;

sockaddr_in loopback(std::uint16_t port)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

} // namespace

tls_record_relay_t::tls_record_relay_t(std::uint16_t server_port) : m_server_port(server_port)
{
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen_fd, 8) != 0 ||
      ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

tls_record_relay_t::~tls_record_relay_t()
{
  // Wakes the accept and every relaying read; the descriptors go once nothing uses them.
  ::shutdown(m_listen_fd, SHUT_RDWR);
  m_acceptor.join();
  {
    std::lock_guard lock(m_mutex);
    for (const int fd : m_fds) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  for (auto& thread : m_threads) {
    thread.join();
  }
  for (const int fd : m_fds) {
    ::close(fd);
  }
  ::close(m_listen_fd);
}

std::vector<std::size_t> tls_record_relay_t::application_records() const
{
  std::lock_guard lock(m_mutex);
  return m_records;
}

void tls_record_relay_t::accept_loop()
{
  for (;;) {
    const int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(m_server_port);
    std::lock_guard lock(m_mutex);
    m_fds.push_back(client);
    m_fds.push_back(server);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::shutdown(client, SHUT_RDWR);
      continue;
    }
    m_threads.emplace_back([this, client, server] { relay(client, server, true); });
    m_threads.emplace_back([this, client, server] { relay(server, client, false); });
  }
}

void tls_record_relay_t::relay(int from, int to, bool from_client)
{
  unsigned char header[5];
  std::size_t have = 0;    // header bytes of the record under way
  std::size_t skipping = 0; // its body bytes still to come
  unsigned char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(from, chunk, sizeof chunk, 0);
    if (got <= 0) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t wrote = ::send(to, chunk + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
      if (wrote <= 0) {
        return;
      }
      sent += wrote;
    }
    for (ssize_t i = 0; from_client && i < got;) {
      if (skipping != 0) {
        const std::size_t step = std::min(skipping, static_cast<std::size_t>(got - i));
        skipping -= step;
        i += static_cast<ssize_t>(step);
        continue;
      }
      header[have++] = chunk[i++];
      if (have == sizeof header) {
        have = 0;
        skipping = (std::size_t{header[3]} << 8) | header[4];
        if (header[0] == APPLICATION_DATA) {
          std::lock_guard lock(m_mutex);
          m_records.push_back(skipping);
        }
      }
    }
  }
}

} // namespace link_client::engine::test
