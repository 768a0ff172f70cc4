#include "display/libdisplaydevice/retry_scheduler.h"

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

namespace detail {
void logSchedulerException(const std::exception& error, const char* message) {
  DD_LOG(error) << message << " Error:\n" << error.what();
}
} // namespace detail

} // namespace display_device
