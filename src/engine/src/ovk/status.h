#pragma once
// Outcome of every library operation. The library raises no exceptions of its own: each
// failure comes back as a code and a message.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace ovk {

enum class ErrorCode : std::int32_t {
  none = 0,
  invalid_argument = 1,
  unavailable = 2,
  closed = 3,
  unsupported = 4,
  // Valid codes that nothing in this library produces; a peer may still report them and
  // they are passed on unchanged.
  reserved_5 = 5,
  reserved_6 = 6,
  reserved_7 = 7,
  reserved_8 = 8,
  platform_failure = 9,
};

class OperationStatus {
public:
  OperationStatus() = default;
  OperationStatus(ErrorCode code, std::string message)
      : code_{code}, message_{std::move(message)} {}

  static OperationStatus success() { return {}; }
  // A failure built with code none is a success; its message is dropped.
  static OperationStatus failure(ErrorCode code, std::string message) {
    if (code == ErrorCode::none) {
      return {};
    }
    return {code, std::move(message)};
  }

  bool ok() const noexcept { return code_ == ErrorCode::none; }
  ErrorCode code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const OperationStatus&, const OperationStatus&) = default;

private:
  ErrorCode code_ = ErrorCode::none;
  std::string message_;
};

enum class LogLevel : std::uint8_t { debug = 0, info = 1, warning = 2, error = 3 };

// Receives the library's log lines, without prefix; may be called from several threads.
using LogCallback = std::function<void(LogLevel, const std::string&)>;

} // namespace ovk
