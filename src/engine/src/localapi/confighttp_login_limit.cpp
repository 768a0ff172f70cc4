#include "localapi/confighttp_login_limit.h"

#include <algorithm>

namespace confighttp {

namespace {

std::chrono::seconds ceil_seconds(login_limit_t::clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d);
}

} // namespace

std::optional<std::chrono::seconds> login_limit_t::locked(std::string_view address,
                                                          clock::time_point now) {
  std::lock_guard lock{mutex_};
  auto it = entries_.find(std::string{address});
  if (it == entries_.end() || it->second.locked_until <= now) {
    return std::nullopt;
  }
  return ceil_seconds(it->second.locked_until - now);
}

std::optional<std::chrono::seconds> login_limit_t::failed(std::string_view address,
                                                          clock::time_point now) {
  std::lock_guard lock{mutex_};
  auto it = entries_.find(std::string{address});
  if (it == entries_.end()) {
    make_room(now);
    it = entries_.emplace(std::string{address}, entry_t{}).first;
  }
  auto& entry = it->second;
  entry.last_seen = now;
  if (++entry.failures < free_failures) {
    return std::nullopt;
  }
  entry.failures = 0;
  const auto doubling = std::min(entry.lockouts, 16u);
  const auto length = std::min<std::chrono::seconds>(first_lock * (1u << doubling), longest_lock);
  ++entry.lockouts;
  entry.locked_until = now + length;
  return length;
}

void login_limit_t::succeeded(std::string_view address) {
  std::lock_guard lock{mutex_};
  entries_.erase(std::string{address});
}

void login_limit_t::make_room(clock::time_point now) {
  if (entries_.size() < max_addresses) {
    return;
  }
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.second.locked_until <= now && now - entry.second.last_seen > forget_after;
  });
  while (entries_.size() >= max_addresses) {
    auto oldest =
        std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
          return a.second.last_seen < b.second.last_seen;
        });
    entries_.erase(oldest);
  }
}

login_limit_t& login_limit() {
  static login_limit_t limit;
  return limit;
}

} // namespace confighttp
