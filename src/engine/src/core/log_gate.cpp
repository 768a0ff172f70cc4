#include "core/log_gate.h"

namespace logging {

std::optional<std::uint64_t> interval_gate_t::tick(clock::time_point now) {
  std::lock_guard lock{mutex_};
  ++total_;
  ++held_;
  if (last_line_ && now - *last_line_ < interval_) {
    return std::nullopt;
  }
  last_line_ = now;
  const auto covered = held_;
  held_ = 0;
  return covered;
}

std::uint64_t interval_gate_t::total() const {
  std::lock_guard lock{mutex_};
  return total_;
}

} // namespace logging
