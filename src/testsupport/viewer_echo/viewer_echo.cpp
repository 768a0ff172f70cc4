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

std::string viewer_echo_t::decode_body(const std::string& base64) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : base64) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) {
      continue; // padding
    }
    bits = (bits << 6) | static_cast<unsigned>(index);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

} // namespace test
