#include "kp_input/platform/pad.h"

namespace kp_input::platform::pad {

bool PollSchedule::start_poll(Clock::time_point now, bool has_pads) {
  const bool woken = woken_.exchange(false);
  if (!woken && last_ && !(has_pads && now - *last_ >= period)) {
    return false;
  }
  last_ = now;
  return true;
}

std::optional<PollSchedule::Clock::time_point> PollSchedule::wake_at(bool has_pads) const {
  if (woken_.load() || !last_) {
    return Clock::time_point::min();
  }
  if (has_pads) {
    return *last_ + period;
  }
  return std::nullopt;
}

} // namespace kp_input::platform::pad
