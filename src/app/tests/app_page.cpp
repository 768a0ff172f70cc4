#include "app_page.h"

#include "child_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace apptest {
namespace {

// A loopback TCP port nobody listens on now.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

} // namespace

AppPage::AppPage(std::filesystem::path folder, std::string address)
    : m_folder(std::move(folder)), m_address(std::move(address)), m_port(free_loopback_port()) {}

AppPage::AppPage(const AppPage& other, std::string address)
    : m_folder(other.m_folder), m_address(std::move(address)), m_port(other.m_port) {}

std::string AppPage::environment() const {
  return "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(m_port);
}

std::optional<std::string> AppPage::evaluate(const std::string& expression) {
  const auto base = m_folder / ("page" + std::to_string(++m_count));
  const auto script = base.string() + ".js";
  const auto err = base.string() + ".err";
  std::ofstream(script) << expression;
  std::string out = test::shell_output("NODE_PATH=/usr/share/nodejs node " TF_APP_PAGE_SCRIPT " " +
                                       std::to_string(m_port) + " '" + script + "' '" + m_address +
                                       "' 2>'" + err + "'; echo \"exit $?\"");
  const auto status = out.rfind("exit ");
  const bool done = status != std::string::npos && out.compare(status, 7, "exit 0\n") == 0;
  out.resize(status == std::string::npos ? 0 : status);
  if (!done) {
    std::ifstream in(err);
    m_error.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return std::nullopt;
  }
  while (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  m_error.clear();
  return out;
}

bool AppPage::wait_until(const std::string& expression, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (evaluate(expression) == "true") {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
}

} // namespace apptest
