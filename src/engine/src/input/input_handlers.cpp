// Routes each injected packet by type: pointer, keyboard, text, touch and pen to their
// handlers (input_pointer.cpp, input_keyboard.cpp, input_touch_pen.cpp), gamepads to
// input_gamepad.cpp.
#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "core/byte_order.h"
#include "core/logging.h"
#include "input/input_context.h"
#include "input/input_gamepad.h"

namespace input {

void dispatch_packet(input_t& input, const packet_bytes_t& packet) {
  const auto* p = packet.data();
  const auto type = packet_type_of(p);
  switch (type) {
  case packet_type::key_down:
  case packet_type::key_up:
    inject_key(input, byte_order::load_le16(p + 9), type == packet_type::key_up, p[8], p[11]);
    break;
  case packet_type::rel_mouse_move:
    inject_relative_motion(input, byte_order::load_be<std::int16_t>(p + 8),
                           byte_order::load_be<std::int16_t>(p + 10));
    break;
  case packet_type::abs_mouse_move:
    inject_absolute_motion(
        input, byte_order::load_be<std::int16_t>(p + 8), byte_order::load_be<std::int16_t>(p + 10),
        byte_order::load_be<std::int16_t>(p + 14), byte_order::load_be<std::int16_t>(p + 16));
    break;
  case packet_type::button_down:
  case packet_type::button_up:
    inject_button(input, p[8], type == packet_type::button_up);
    break;
  case packet_type::scroll:
    inject_scroll(input, byte_order::load_be<std::int16_t>(p + 8), false);
    break;
  case packet_type::hscroll:
    inject_scroll(input, byte_order::load_be<std::int16_t>(p + 8), true);
    break;
  case packet_type::unicode:
    inject_text(input, reinterpret_cast<const char*>(p + 8),
                static_cast<int>(byte_order::load_be32(p) - 4));
    break;
  case packet_type::touch:
    inject_touch(input, p);
    break;
  case packet_type::pen:
    inject_pen(input, p);
    break;
  case packet_type::multi_controller:
    handle_controller(input, p);
    break;
  case packet_type::controller_touch:
  case packet_type::controller_motion:
  case packet_type::controller_battery:
    handle_controller_extension(input, p, type);
    break;
  case packet_type::seq_marker:
    if (auto seq = input_seq::parse_marker(packet)) {
      input.injected_seq_log.note(*seq, std::chrono::steady_clock::now());
    }
    break;
  case packet_type::controller_arrival:
    handle_controller_arrival(input, p);
    break;
  default:
    break; // unknown types are accepted and ignored
  }
}

} // namespace input
