#include "guest/link_secret.h"

#include <mutex>
#include <utility>

namespace link_client {

namespace {

struct state_t {
  std::mutex mutex;
  std::string secret;
};

state_t& state() {
  static state_t s;
  return s;
}

} // namespace

std::string secret() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  return s.secret;
}

void publish_secret(std::string secret) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  s.secret = std::move(secret);
}

} // namespace link_client
