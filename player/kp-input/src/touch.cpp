#include "kp_input/touch.h"

#include <algorithm>

namespace kp_input::touch {

void TouchState::add_device(std::uint64_t device_id) {
  if (std::none_of(devices_.begin(), devices_.end(),
                   [&](const TouchDevice& d) { return d.id == device_id; })) {
    devices_.push_back(TouchDevice{device_id, {}});
  }
}

void TouchState::send_into(std::vector<FingerEvent>& events, std::uint32_t timestamp,
                           std::uint64_t device_id, std::uint64_t finger_id, Phase phase, float x,
                           float y, float pressure) {
  auto dev = std::find_if(devices_.begin(), devices_.end(),
                          [&](const TouchDevice& d) { return d.id == device_id; });
  if (dev == devices_.end()) {
    return;
  }
  auto& fingers = dev->fingers;
  auto finger = std::find_if(fingers.begin(), fingers.end(),
                             [&](const Finger& f) { return f.id == finger_id; });
  auto up = [&](float p) {
    events.push_back(FingerEvent{device_id, finger_id, timestamp, finger->x, finger->y, 0, 0, p,
                                 FingerEvent::Up});
    fingers.erase(finger);
    finger = fingers.end();
  };
  if (phase == Phase::Ended) {
    if (finger != fingers.end()) {
      up(pressure);
    }
    return;
  }
  if (phase == Phase::Moved && finger != fingers.end()) {
    if (finger->x == x && finger->y == y && finger->pressure == pressure) {
      return;
    }
    events.push_back(FingerEvent{device_id, finger_id, timestamp, x, y, x - finger->x,
                                 y - finger->y, pressure, FingerEvent::Motion});
    *finger = Finger{finger_id, x, y, pressure};
    return;
  }
  // Started, or a move of a finger never seen going down.
  if (finger != fingers.end()) {
    up(pressure);
  }
  fingers.push_back(Finger{finger_id, x, y, pressure});
  events.push_back(FingerEvent{device_id, finger_id, timestamp, x, y, 0, 0, pressure,
                               FingerEvent::Down});
}

} // namespace kp_input::touch
