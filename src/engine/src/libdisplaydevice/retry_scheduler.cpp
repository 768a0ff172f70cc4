#include "libdisplaydevice/retry_scheduler.h"

#include <iostream>

namespace display_device {

SchedulerStopToken::SchedulerStopToken(std::function<void()> cleanup)
    : m_cleanup{std::move(cleanup)} {}

SchedulerStopToken::~SchedulerStopToken() {
  if (m_stop_requested && m_cleanup) {
    try {
      m_cleanup();
    } catch (const std::exception& error) {
      std::cerr << "Exception thrown in SchedulerStopToken cleanup. Ignoring. Error:\n"
                << error.what() << '\n';
    }
  }
}

void SchedulerStopToken::requestStop() {
  m_stop_requested = true;
}

bool SchedulerStopToken::stopRequested() const {
  return m_stop_requested;
}

namespace {

class SteadySchedulerClock final : public SchedulerClock {
public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 time_point deadline, const std::function<bool()>& wake) override {
    cv.wait_until(lock, deadline, wake);
  }
};

} // namespace

std::shared_ptr<SchedulerClock> steadySchedulerClock() {
  static const auto clock = std::make_shared<SteadySchedulerClock>();
  return clock;
}

namespace detail {
void logSchedulerException(const std::exception& error, const char* message) {
  DD_LOG(error) << message << " Error:\n" << error.what();
}
} // namespace detail

} // namespace display_device
