#pragma once

#include <atomic>
#include <string>

#include "ovk/status.h"

namespace ovk::detail {

// The log sink of one runtime, shared with every device that logs, so that a device can
// still log after its runtime is gone. A callback that throws disables the logger for good;
// the operation that was logging carries on.
class Logger {
public:
  explicit Logger(LogCallback callback) : callback_{std::move(callback)} {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void log(LogLevel level, const std::string& text) noexcept;

  // True when a line would be delivered; producers of expensive lines check this first.
  bool enabled() const noexcept { return callback_ && !failed(); }
  bool has_callback() const noexcept { return static_cast<bool>(callback_); }
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

private:
  const LogCallback callback_;
  // Read and set from every thread that logs through the runtime or a device.
  std::atomic<bool> failed_{false};
};

} // namespace ovk::detail
