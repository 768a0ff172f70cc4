#include "guest_input/guest_input_messages.h"

#include <array>

#include "core/byte_order.h"
#include "guest_input/guest_input_wire.h"

namespace guest_input {

namespace {

constexpr message_kind_t input_kind(std::uint8_t type, std::string_view name, std::size_t min,
                                    std::size_t max) {
  return {type, name, min, max, route_e::input, 0};
}
constexpr message_kind_t view_kind(std::uint8_t type, std::string_view name, std::size_t min,
                                   std::size_t max) {
  return {type, name, min, max, route_e::view_control, 0};
}
constexpr message_kind_t service_kind(std::uint8_t type, std::string_view name, route_e route,
                                      std::size_t max = UNBOUNDED, std::uint16_t coach = 0) {
  return {type, name, 1, max, route, coach};
}

// Indexed by type - 1.
constexpr std::array<message_kind_t, 32> registry{{
    input_kind(KEY_MESSAGE, "key", 4, 27),
    input_kind(POINTER_MOTION_MESSAGE, "relative pointer motion", 5, 5),
    input_kind(POINTER_POSITION_MESSAGE, "absolute pointer position", 9, 9),
    input_kind(MOUSE_BUTTON_MESSAGE, "mouse button", 3, 3),
    input_kind(SCROLL_MESSAGE, "vertical scroll", 3, 3),
    input_kind(HSCROLL_MESSAGE, "horizontal scroll", 3, 3),
    input_kind(GAMEPAD_ARRIVAL_MESSAGE, "gamepad arrival", 2, 2),
    input_kind(GAMEPAD_STATE_MESSAGE, "gamepad state", 16, 16),
    input_kind(GAMEPAD_REMOVAL_MESSAGE, "gamepad removal", 2, 2),
    view_kind(VIEW_REGION_MESSAGE, "view region", 13, 13),
    view_kind(VIEWPORT_MESSAGE, "viewport size", 5, 5),
    view_kind(VISIBILITY_MESSAGE, "visibility", 2, 2),
    view_kind(STREAM_PREFS_MESSAGE, "stream preferences", 10, UNBOUNDED),
    input_kind(GAMEPAD_DESCRIBED_MESSAGE, "gamepad arrival, described", 9, 9),
    input_kind(GAMEPAD_MOTION_MESSAGE, "gamepad motion", 15, 15),
    input_kind(GAMEPAD_TOUCHPAD_MESSAGE, "gamepad touchpad", 10, 10),
    input_kind(GAMEPAD_BATTERY_MESSAGE, "gamepad battery", 4, 4),
    input_kind(INPUT_SEQ_MESSAGE, "input sequence marker", 5, 5),
    view_kind(PING_MESSAGE, "ping", 5, 5),
    view_kind(SYNC_REQUEST_MESSAGE, "sync request", 6, 6),
    input_kind(SCOPED_INPUT_MESSAGE, "scoped input", 9, UNBOUNDED),
    view_kind(CAPABILITIES_MESSAGE, "capabilities", 8, UNBOUNDED),
    service_kind(CURSOR_MODE_MESSAGE, "cursor mode", route_e::cursor_channel),
    service_kind(CURSOR_SHAPE_REQUEST_MESSAGE, "cursor shape request", route_e::cursor_channel),
    service_kind(REWIND_PAGE_MESSAGE, "rewind page", route_e::rewind),
    service_kind(PROBE_REPORT_MESSAGE, "network probe report", route_e::network_probe),
    service_kind(27, "coach pointer", route_e::coach, MAX_COACH_MESSAGE, 0x5661),
    service_kind(28, "coach ink", route_e::coach, MAX_COACH_MESSAGE, 0x5663),
    service_kind(29, "coach mode", route_e::coach, MAX_COACH_MESSAGE, 0x5666),
    view_kind(VIEW_ROLE_MESSAGE, "view role", 4, UNBOUNDED),
    view_kind(CLOCK_PING_MESSAGE, "clock ping", 8, UNBOUNDED),
    service_kind(TRANSPORT_FEEDBACK_MESSAGE, "transport feedback", route_e::transport_feedback),
}};

static_assert([] {
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (registry[i].type != i + 1) {
      return false;
    }
  }
  return true;
}());

} // namespace

std::optional<message_kind_t> find_message(std::uint8_t type) {
  if (type < 1 || type > registry.size()) {
    return std::nullopt;
  }
  return registry[type - 1];
}

bool length_allowed(std::uint8_t type, std::size_t length) {
  const auto kind = find_message(type);
  if (!kind || length < kind->min_length || length > kind->max_length) {
    return false;
  }
  // The optional picture fields of the stream preferences come as a pair or not at all.
  if (type == STREAM_PREFS_MESSAGE && length > 10 && length < 14) {
    return false;
  }
  return true;
}

bool is_desktop_input(bytes_view_t message) {
  return !message.empty() && message[0] >= KEY_MESSAGE && message[0] <= HSCROLL_MESSAGE;
}

std::optional<scoped_input_t> parse_scoped_input(bytes_view_t message) {
  constexpr std::size_t wrapped_at = 8;
  if (message.size() < wrapped_at + 1 || message[0] != SCOPED_INPUT_MESSAGE || message[1] != 1 ||
      message[2] != 0 || message[3] != 0) {
    return std::nullopt;
  }
  const std::uint32_t scope = byte_order::load_le32(&message[4]);
  const auto wrapped = message.subspan(wrapped_at);
  if (scope == 0 || !is_desktop_input(wrapped)) {
    return std::nullopt;
  }
  // Scoped positions land inside the shared bounds, so the far edge itself is outside.
  if (message.size() == wrapped_at + 9 && wrapped[0] == POINTER_POSITION_MESSAGE) {
    const int x = byte_order::load_le16(&wrapped[1]);
    const int y = byte_order::load_le16(&wrapped[3]);
    const int width = byte_order::load_le<std::int16_t>(&wrapped[5]);
    const int height = byte_order::load_le<std::int16_t>(&wrapped[7]);
    if (x >= width || y >= height) {
      return std::nullopt;
    }
  }
  return scoped_input_t{scope, wrapped};
}

} // namespace guest_input
