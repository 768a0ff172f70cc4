#include "guest_input/guest_input_feedback.h"

#include <algorithm>

#include "guest_input/guest_input_wire.h"
#include "platform/input_interface.h"

namespace guest_input {

bytes_t encode_feedback(const platf::gamepad_feedback_msg_t& message) {
  using kind_e = platf::gamepad_feedback_e;
  const auto controller = static_cast<std::uint8_t>(message.controllerNumber);
  const auto& data = message.data;
  switch (message.type) {
  case kind_e::rumble: {
    wire::writer_t w{6};
    w.u8(RUMBLE_MESSAGE).u8(controller);
    w.le16(data.rumble.lowFrequency).le16(data.rumble.highFrequency);
    return w.take();
  }
  case kind_e::rumble_triggers: {
    wire::writer_t w{6};
    w.u8(TRIGGER_RUMBLE_MESSAGE).u8(controller);
    w.le16(data.rumble_triggers.leftTrigger).le16(data.rumble_triggers.rightTrigger);
    return w.take();
  }
  case kind_e::motion_event_state: {
    wire::writer_t w{5};
    w.u8(MOTION_STATE_MESSAGE).u8(controller).u8(data.motion_event_state.motionType);
    w.le16(data.motion_event_state.reportRate);
    return w.take();
  }
  case kind_e::rgb_led: {
    wire::writer_t w{5};
    w.u8(RGB_LIGHT_MESSAGE).u8(controller);
    w.u8(data.rgb_led.r).u8(data.rgb_led.g).u8(data.rgb_led.b);
    return w.take();
  }
  case kind_e::player_leds: {
    wire::writer_t w{4};
    w.u8(PLAYER_LEDS_MESSAGE).u8(controller);
    w.u8(data.player_leds.solid).u8(data.player_leds.flashing);
    return w.take();
  }
  case kind_e::adaptive_triggers: {
    const auto& t = data.adaptive_triggers;
    wire::writer_t w{25};
    w.u8(ADAPTIVE_TRIGGERS_MESSAGE).u8(controller);
    w.u8(t.eventFlags).u8(t.leftType).u8(t.rightType).raw(t.left).raw(t.right);
    return w.take();
  }
  }
  return {};
}

void feedback_backlog_t::add(bytes_t message) {
  if (message.size() < 2) {
    return;
  }
  const auto superseded = [&](const bytes_t& waiting) {
    if (waiting.size() < 2 || waiting[0] != message[0] || waiting[1] != message[1]) {
      return false;
    }
    if (message[0] != MOTION_STATE_MESSAGE) {
      return true;
    }
    return waiting.size() >= 3 && message.size() >= 3 && waiting[2] == message[2];
  };
  std::erase_if(waiting_, superseded);
  waiting_.push_back(std::move(message));
}

std::size_t feedback_backlog_t::flush(const send_t& send) {
  std::size_t sent = 0;
  while (!waiting_.empty() && send(waiting_.front())) {
    waiting_.pop_front();
    ++sent;
  }
  return sent;
}

} // namespace guest_input
