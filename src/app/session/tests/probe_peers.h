#pragma once
// Addresses of a host for the reachability probes: a plain-HTTP /serverinfo answering a
// chosen status (serverinfo.py), a socket that takes connections and never answers, and a
// port nobody listens on.

#include "child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace sessiontest {

// A /serverinfo server answering `status` on `address`.
class serverinfo_t {
public:
  serverinfo_t(int status, const std::string& address) {
    m_process = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_SERVERINFO, std::to_string(status), address},
        std::vector<std::string>{}, m_dir.path() / "out.log");
    if (m_process->wait_for_output("\n", std::chrono::seconds{20})) {
      const auto text = m_process->output();
      m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    }
  }
  std::uint16_t port() const { return m_port; }

private:
  test::temp_dir_t m_dir;
  std::unique_ptr<test::child_process_t> m_process;
  std::uint16_t m_port = 0;
};

// A loopback socket that takes connections and never answers.
class silent_listener_t {
public:
  silent_listener_t() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(m_fd, 8) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  ~silent_listener_t() { ::close(m_fd); }
  std::uint16_t port() const { return m_port; }

private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};


} // namespace sessiontest
