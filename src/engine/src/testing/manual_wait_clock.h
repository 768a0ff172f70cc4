#pragma once
// A wait clock for tests that stands still until flow() starts it; then it moves on in
// quarter seconds, but only while a wait on it is under way, so each wait reaches its
// deadline at once and nothing else sees time pass.

#include <atomic>
#include <chrono>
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
    ++m_waiting;
    while (!done() && now() < deadline) {
      cv.wait_for(lock, std::chrono::milliseconds{1});
    }
    --m_waiting;
    return done();
  }

  void flow() {
    if (m_driver.joinable()) {
      return;
    }
    m_driver = std::thread{[this] {
      while (!m_stop) {
        if (m_waiting > 0) {
          m_now += std::chrono::steady_clock::duration{step}.count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
      }
    }};
  }

private:
  std::atomic<std::chrono::steady_clock::rep> m_now;
  std::atomic<int> m_waiting{0};
  std::atomic<bool> m_stop{false};
  std::thread m_driver;
};

} // namespace test
