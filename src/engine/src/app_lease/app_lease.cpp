// The presence lease and the clock it runs on.
#include "app_lease/app_lease.h"

#include <ctime>

namespace app_lease {

clock::time_point clock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return time_point{duration{std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec}};
}

std::string_view to_string(end_reason_e reason) {
  switch (reason) {
  case end_reason_e::released:
    return "released";
  case end_reason_e::disconnected:
    return "disconnected";
  case end_reason_e::timed_out:
    return "timed_out";
  case end_reason_e::shutdown:
    return "shutdown";
  }
  return "unknown";
}

lease_t::ending_guard_t::~ending_guard_t() {
  if (lease_) {
    std::lock_guard lg{lease_->mutex_};
    --lease_->ending_;
  }
}

lease_t::ending_guard_t lease_t::hold_ending() {
  std::lock_guard lg{mutex_};
  ++ending_;
  return ending_guard_t{this};
}

lease_t::listener_t lease_t::take_ended() {
  held_ = false;
  ++ending_;
  return listener_;
}

void lease_t::run_listener(const listener_t& listener, end_reason_e reason) {
  ending_guard_t guard{this}; // the end counted by take_ended
  if (listener) {
    listener(reason);
  }
}

std::optional<std::uint64_t> lease_t::acquire(clock::time_point now) {
  listener_t ended;
  bool stale = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lg{mutex_};
    if (held_ && !expired(now)) {
      return std::nullopt;
    }
    if (held_) {
      ended = take_ended();
      stale = true;
    }
    id = next_id_++;
    holder_ = id;
    held_ = true;
    last_beat_ = now;
  }
  if (stale) {
    run_listener(ended, end_reason_e::timed_out);
  }
  return id;
}

bool lease_t::heartbeat(std::uint64_t id, clock::time_point now) {
  listener_t ended;
  {
    std::lock_guard lg{mutex_};
    if (id != holder_ || !held_) {
      return false;
    }
    if (!expired(now)) {
      last_beat_ = now;
      return true;
    }
    ended = take_ended();
  }
  run_listener(ended, end_reason_e::timed_out);
  return false;
}

bool lease_t::end(std::uint64_t id, end_reason_e reason) {
  listener_t ended;
  {
    std::lock_guard lg{mutex_};
    if (id != holder_ || !held_) {
      return false;
    }
    ended = take_ended();
  }
  run_listener(ended, reason);
  return true;
}

bool lease_t::end_any(end_reason_e reason) {
  listener_t ended;
  {
    std::lock_guard lg{mutex_};
    if (!held_) {
      return false;
    }
    ended = take_ended();
  }
  run_listener(ended, reason);
  return true;
}

bool lease_t::expire(clock::time_point now) {
  listener_t ended;
  {
    std::lock_guard lg{mutex_};
    if (!held_ || !expired(now)) {
      return false;
    }
    ended = take_ended();
  }
  run_listener(ended, end_reason_e::timed_out);
  return true;
}

bool lease_t::held(clock::time_point now) {
  std::lock_guard lg{mutex_};
  return held_ && !expired(now) && ending_ == 0;
}

bool lease_t::holds(std::uint64_t id) {
  std::lock_guard lg{mutex_};
  return held_ && holder_ == id;
}

void lease_t::set_listener(listener_t listener) {
  std::lock_guard lg{mutex_};
  listener_ = std::move(listener);
}

lease_t& lease() {
  static lease_t instance;
  return instance;
}

bool present() {
  const auto now = clock::now();
  auto& l = lease();
  std::lock_guard lg{l.mutex_};
  return l.held_ && now - l.last_beat_ <= timeout && l.ending_ == 0;
}

} // namespace app_lease
