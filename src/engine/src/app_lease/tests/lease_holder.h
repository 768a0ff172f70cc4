#pragma once
// The desktop app's presence lease held in-process by a test, as the app holds it: with
// heartbeats well within its time-out, so a case slowed by a loaded machine keeps it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "app_lease/app_lease.h"

namespace app_lease_test {

// Holds the lease while it lives (or until release()), beating well within its time-out.
class lease_holder_t {
public:
  lease_holder_t() { take(); }
  ~lease_holder_t() { release(); }
  lease_holder_t(const lease_holder_t&) = delete;
  lease_holder_t& operator=(const lease_holder_t&) = delete;

  void take() {
    release();
    auto id = app_lease::lease().acquire(app_lease::clock::now());
    if (!id) {
      return;
    }
    beat_ = std::jthread{[id = *id](std::stop_token stop) {
      while (!stop.stop_requested()) {
        app_lease::lease().heartbeat(id, app_lease::clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
      }
    }};
    id_ = id;
  }
  void release() {
    if (beat_.joinable()) {
      beat_.request_stop();
      beat_.join();
    }
    if (id_) {
      app_lease::lease().end(*id_, app_lease::end_reason_e::released);
      id_.reset();
    }
  }

  bool held() const { return id_.has_value(); }

private:
  std::optional<std::uint64_t> id_;
  std::jthread beat_;
};

} // namespace app_lease_test
