// The WebTransport module's state: the running sidecar's secret and ready report, published
// by its supervision, and the host's endpoints, published by the presence thread. One mutex,
// so a guest's URLs come from one consistent pair of endpoints and ready report.
#include <mutex>

#include "guest/webtransport.h"

namespace webtransport {

namespace {

struct state_t {
  std::mutex mutex;
  std::string secret;
  std::optional<ready_t> ready;
  std::vector<player_link::endpoint_t> endpoints;
};

state_t& state() {
  static state_t instance;
  return instance;
}

} // namespace

std::optional<ready_t> status() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  return s.ready;
}

std::string secret() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  return s.secret;
}

void set_endpoints(std::vector<player_link::endpoint_t> endpoints) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  s.endpoints = std::move(endpoints);
}

nlohmann::json current_guest_json(std::string_view client_address) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  if (!s.ready) {
    return nullptr;
  }
  return guest_json(session_urls(s.endpoints, s.ready->port, client_address), *s.ready);
}

nlohmann::json current_presence_json() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  return s.ready ? presence_json(*s.ready) : nlohmann::json{};
}

void publish_secret(std::string secret) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  s.secret = std::move(secret);
}

void publish_ready(ready_t ready) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  s.ready = std::move(ready);
}

void clear_run() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  s.secret.clear();
  s.ready.reset();
}

} // namespace webtransport
