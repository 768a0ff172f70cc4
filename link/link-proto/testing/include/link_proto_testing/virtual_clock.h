#pragma once
// A multiplexer clock that moves only when a test advances it, so that periods of seconds are
// tested without sleeping.

#include "link_proto/mux.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace link_proto::testing {

class virtual_clock_t final : public mux::mux_clock_t {
public:
  time_point now() override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override;

  // Moves time on and wakes every waiter.
  void advance(std::chrono::nanoseconds step);
  // Waits until `count` waiters sleep towards a deadline still ahead: each has done all that
  // was due by now.
  void wait_sleepers(std::size_t count = 1);

private:
  struct sleeper_t {
    std::mutex* mutex;
    std::condition_variable* wake;
    time_point deadline;
  };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  time_point m_now{std::chrono::hours(1)};
  std::vector<sleeper_t*> m_sleepers;
};

} // namespace link_proto::testing
