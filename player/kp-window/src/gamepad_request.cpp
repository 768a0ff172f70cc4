#include "kp_window/gamepad_request.h"

namespace kestrove_player::input::gamepad_request {

namespace {

struct Apply {
  kp_input::handler::InputHandler& handler;

  kp_input::gamepad::GamepadDevice* device(std::uint16_t controller) const {
    if (controller >= kp_input::gamepad::slot_count) return nullptr;
    return handler.device_for_controller(controller);
  }

  // The device calls' answers are not used: a pad that cannot do it says false.
  void operator()(const Rumble& r) const {
    if (auto* d = device(r.controller)) (void)d->rumble(r.low, r.high, rumble_ms);
  }
  void operator()(const TriggerRumble& r) const {
    if (auto* d = device(r.controller)) (void)d->rumble_triggers(r.left, r.right, rumble_ms);
  }
  void operator()(const MotionState& m) const {
    if (m.controller < kp_input::gamepad::slot_count) handler.set_motion_event_state(m.controller, m.sensor, m.rate_hz);
  }
  void operator()(const Light& l) const {
    if (auto* d = device(l.controller)) (void)d->set_led(l.red, l.green, l.blue);
  }
  void operator()(const AdaptiveTriggers& a) const {
    auto* d = device(a.controller);
    if (!d || handler.slot(a.controller).gamepad_kind != dualsense_kind) return;
    (void)d->send_dualsense_effect(a.effect);
  }
};

} // namespace

void apply(kp_input::handler::InputHandler& handler, const Request& request) { std::visit(Apply{handler}, request); }

} // namespace kestrove_player::input::gamepad_request
