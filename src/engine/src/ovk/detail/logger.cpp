#include "ovk/detail/logger.h"

namespace ovk::detail {

void Logger::log(LogLevel level, const std::string& text) noexcept {
  if (!callback_ || failed()) {
    return;
  }
  try {
    callback_(level, text);
  } catch (...) {
    failed_.store(true, std::memory_order_release);
  }
}

} // namespace ovk::detail
