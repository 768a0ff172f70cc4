#pragma once
// The clock that bounded waits are measured on: the steady clock, unless a test gives a
// clock of its own, so that time-outs can be checked without waiting them out.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace util {

class wait_clock_t {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~wait_clock_t() = default;
  virtual time_point now() = 0;
  // Waits on `cv` (its mutex held by `lock`) until `done()` or until this clock reaches
  // `deadline`; returns done().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          time_point deadline, const std::function<bool()>& done) = 0;
};

class steady_wait_clock_t final : public wait_clock_t {
public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline, const std::function<bool()>& done) override {
    return cv.wait_until(lock, deadline, done);
  }
};

inline std::shared_ptr<wait_clock_t> steady_wait_clock() {
  static const auto clock = std::make_shared<steady_wait_clock_t>();
  return clock;
}

} // namespace util
