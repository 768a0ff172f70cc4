#include "display/display_device_logging.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/logging.h"
#include "libdisplaydevice/logging.h"

namespace logging {

void setup_libdisplaydevice_logging(int min_log_level) {
  constexpr int max_severity = 5;
  using level_t = display_device::Logger::LogLevel;
  auto& logger = display_device::Logger::get();
  logger.setLogLevel(static_cast<level_t>(std::clamp(min_log_level, 0, max_severity)));
  logger.setCustomCallback([](level_t level, std::string message) {
    int severity = static_cast<int>(level);
    if (enabled(severity)) {
      submit(severity, std::move(message));
    }
  });
}

} // namespace logging
