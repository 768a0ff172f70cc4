#include "link_server.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {
namespace {

namespace fs = std::filesystem;

std::string from_hex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string text_or_empty(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string{};
}

} // namespace

link_server_t::link_server_t() : keys_file_{TF_WEB_KEYS_FILE} {}

link_server_t::~link_server_t() { stop(); }

bool link_server_t::start(std::chrono::seconds timeout) {
  const auto script = folder_.path() / "script.json";
  std::ofstream{script} << script_.dump();
  process_ = std::make_unique<child_process_t>(
      "/usr/bin/python3",
      std::vector<std::string>{TF_LINK_SERVER_SCRIPT, "--dir", folder_.path().string(), "--script",
                               script.string(), "--keys-file", keys_file_.string()},
      std::vector<std::string>{}, folder_.path() / "server.out");
  const auto ready = folder_.path() / "ready.json";
  if (!process_->wait_for_file(ready, timeout)) {
    return false;
  }
  const auto values = nlohmann::json::parse(read_text(ready));
  tunnel_port_ = values.at("tunnel_port").get<int>();
  front_port_ = values.at("front_port").get<int>();
  authority_ = values.at("authority").get<std::string>();
  return true;
}

void link_server_t::stop() {
  if (!process_) {
    return;
  }
  process_->stop();
}

std::string link_server_t::server_url() const {
  return "https://127.0.0.1:" + std::to_string(tunnel_port_);
}

std::string link_server_t::front_url() const {
  return "http://127.0.0.1:" + std::to_string(front_port_);
}

std::string link_server_t::output() const { return process_ ? process_->output() : std::string{}; }

std::vector<nlohmann::json> link_server_t::records(const std::string& event) const {
  std::vector<nlohmann::json> out;
  std::istringstream lines{read_text(folder_.path() / "records.jsonl")};
  std::string line;
  while (std::getline(lines, line)) {
    // A line still being written has no line end yet and does not parse.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.value("event", "") == event) {
      out.push_back(std::move(record));
    }
  }
  return out;
}

bool link_server_t::wait_for_records(const std::string& event, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (records(event).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return true;
}

std::vector<link_upgrade_t> link_server_t::upgrades() const {
  std::vector<link_upgrade_t> out;
  for (const auto& record : records("upgrade")) {
    link_upgrade_t upgrade{record.at("attempt").get<int>(), record.at("path").get<std::string>(), {}};
    for (const auto& header : record.at("headers")) {
      upgrade.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    out.push_back(std::move(upgrade));
  }
  return out;
}

std::vector<link_hello_t> link_server_t::hellos() const {
  std::vector<link_hello_t> out;
  for (const auto& record : records("hello")) {
    out.push_back({record.at("attempt").get<int>(), text_or_empty(record.at("text")),
                   text_or_empty(record.at("verdict")), text_or_empty(record.at("reason"))});
  }
  return out;
}

std::vector<std::string> link_server_t::metas() const {
  std::vector<std::string> out;
  for (const auto& record : records("meta")) {
    out.push_back(from_hex(record.at("payload_hex").get<std::string>()));
  }
  return out;
}

std::vector<link_reset_t> link_server_t::resets() const {
  std::vector<link_reset_t> out;
  for (const auto& record : records("reset")) {
    out.push_back({record.at("attempt").get<int>(), record.at("stream").get<std::uint32_t>(),
                   record.at("code").get<int>()});
  }
  return out;
}

} // namespace test
