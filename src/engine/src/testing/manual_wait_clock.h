#pragma once
// A wait clock for tests that stands still until flow() starts it; then it moves on in
// quarter seconds, but only while a wait on it is under way, and never past the earliest
// deadline of the waits before that wait has seen it: each wait ends at its deadline
// exactly, at once, and nothing else sees time pass.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/wait_clock.h"

namespace test {

class manual_wait_clock_t final : public util::wait_clock_t {
public:
  static constexpr std::chrono::milliseconds step{250};

  manual_wait_clock_t() : m_now{std::chrono::steady_clock::now().time_since_epoch().count()} {}
  ~manual_wait_clock_t() override {
    m_stop = true;
    if (m_driver.joinable()) {
      m_driver.join();
    }
  }
  manual_wait_clock_t(const manual_wait_clock_t&) = delete;
  manual_wait_clock_t& operator=(const manual_wait_clock_t&) = delete;

  time_point now() override {
    return time_point{std::chrono::steady_clock::duration{m_now.load()}};
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline, const std::function<bool()>& done) override {
    {
      std::lock_guard own{m_mutex};
      m_deadlines.insert(deadline);
    }
    while (!done() && now() < deadline) {
      cv.wait_for(lock, std::chrono::milliseconds{1});
    }
    std::lock_guard own{m_mutex};
    m_deadlines.erase(m_deadlines.find(deadline));
    return done();
  }

  void flow() {
    if (m_driver.joinable()) {
      return;
    }
    m_driver = std::thread{[this] {
      while (!m_stop) {
        {
          std::lock_guard own{m_mutex};
          if (!m_deadlines.empty()) {
            const auto next = std::min(now() + step, *m_deadlines.begin());
            m_now = std::max(now(), next).time_since_epoch().count();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
      }
    }};
  }

private:
  std::atomic<std::chrono::steady_clock::rep> m_now;
  std::mutex m_mutex; // m_deadlines
  std::multiset<time_point> m_deadlines;
  std::atomic<bool> m_stop{false};
  std::thread m_driver;
};

} // namespace test
