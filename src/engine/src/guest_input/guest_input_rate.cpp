#include "guest_input/guest_input_rate.h"

namespace guest_input {

namespace {

bool reserved_kind(std::uint8_t type) {
  switch (type) {
  case KEY_MESSAGE:
  case MOUSE_BUTTON_MESSAGE:
  case SCROLL_MESSAGE:
  case HSCROLL_MESSAGE:
  case GAMEPAD_ARRIVAL_MESSAGE:
  case GAMEPAD_REMOVAL_MESSAGE:
    return true;
  default:
    return false;
  }
}

} // namespace

bool rate_limiter_t::allow(time_point now) {
  if (now - window_start >= std::chrono::seconds{1}) {
    window_start = now;
    window_count = 1;
    reserve_count = 0;
    return true;
  }
  if (window_count < WINDOW_LIMIT) {
    ++window_count;
    return true;
  }
  return false;
}

bool rate_limiter_t::allow(time_point now, bytes_view_t message) {
  if (message.empty()) {
    return false;
  }
  std::uint8_t kind = message[0];
  if (kind == SCOPED_INPUT_MESSAGE) {
    if (message.size() < 9) {
      return false;
    }
    kind = message[8];
  }
  if (allow(now)) {
    return true;
  }
  if (reserved_kind(kind) && reserve_count < RESERVE_LIMIT) {
    ++reserve_count;
    return true;
  }
  return false;
}

} // namespace guest_input
