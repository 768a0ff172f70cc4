#include "viewer_echo.h"

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

namespace test {

viewer_echo_t::viewer_echo_t() = default;

viewer_echo_t::~viewer_echo_t() { stop(); }

bool viewer_echo_t::start(std::chrono::seconds timeout) {
  // Node does not look in Debian's module folder by itself.
  process_ = std::make_unique<child_process_t>(
      "/usr/bin/node", std::vector<std::string>{TF_VIEWER_ECHO_SCRIPT, folder_.path().string()},
      std::vector<std::string>{"NODE_PATH=/usr/share/nodejs"}, folder_.path() / "server.out");
  const auto ready = folder_.path() / "ready.json";
  if (!process_->wait_for_file(ready, timeout)) {
    return false;
  }
  const auto values = nlohmann::json::parse(read_text(ready));
  port_ = values.at("port").get<int>();
  cert_sha256_ = values.at("cert_sha256").get<std::string>();
  return true;
}

void viewer_echo_t::stop() {
  if (!process_) {
    return;
  }
  process_->stop();
}

std::string viewer_echo_t::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string viewer_echo_t::output() const { return process_ ? process_->output() : std::string{}; }

} // namespace test
