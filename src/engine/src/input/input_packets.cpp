#include "input/input_packets.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/byte_order.h"
#include "input/input_seq.h"

namespace input {

namespace {

constexpr std::size_t length_of(std::uint32_t size) {
  return std::size_t{size} + 4;
}

bool in_i16(int value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

// Copies the later packet's fixed-length image (header included) over the current one.
batch_result_e take_later(packet_bytes_t& current, const packet_bytes_t& later,
                          std::uint32_t type) {
  const auto length = length_of(*fixed_size(type));
  std::memcpy(current.data(), later.data(), length);
  return batch_result_e::merged;
}

bool moving(std::uint8_t event_type) {
  return event_type == 0 || event_type == 3;
}

batch_result_e batch_rel_mouse(packet_bytes_t& p, const packet_bytes_t& e) {
  const int dx =
      byte_order::load_be<std::int16_t>(&p[8]) + byte_order::load_be<std::int16_t>(&e[8]);
  const int dy =
      byte_order::load_be<std::int16_t>(&p[10]) + byte_order::load_be<std::int16_t>(&e[10]);
  if (!in_i16(dx) || !in_i16(dy)) {
    return batch_result_e::stop;
  }
  byte_order::store_be<std::int16_t>(&p[8], static_cast<std::int16_t>(dx));
  byte_order::store_be<std::int16_t>(&p[10], static_cast<std::int16_t>(dy));
  return batch_result_e::merged;
}

batch_result_e batch_abs_mouse(packet_bytes_t& p, const packet_bytes_t& e) {
  if (byte_order::load_be<std::int16_t>(&p[14]) != byte_order::load_be<std::int16_t>(&e[14]) ||
      byte_order::load_be<std::int16_t>(&p[16]) != byte_order::load_be<std::int16_t>(&e[16])) {
    return batch_result_e::stop;
  }
  return take_later(p, e, packet_type::abs_mouse_move);
}

batch_result_e batch_scroll(packet_bytes_t& p, const packet_bytes_t& e) {
  const int sum =
      byte_order::load_be<std::int16_t>(&p[8]) + byte_order::load_be<std::int16_t>(&e[8]);
  if (!in_i16(sum)) {
    return batch_result_e::stop;
  }
  byte_order::store_be<std::int16_t>(&p[8], static_cast<std::int16_t>(sum));
  byte_order::store_be<std::int16_t>(&p[10], static_cast<std::int16_t>(sum));
  return batch_result_e::merged;
}

batch_result_e batch_hscroll(packet_bytes_t& p, const packet_bytes_t& e) {
  const int sum =
      byte_order::load_be<std::int16_t>(&p[8]) + byte_order::load_be<std::int16_t>(&e[8]);
  if (!in_i16(sum)) {
    return batch_result_e::stop;
  }
  byte_order::store_be<std::int16_t>(&p[8], static_cast<std::int16_t>(sum));
  return batch_result_e::merged;
}

batch_result_e batch_controller(packet_bytes_t& p, const packet_bytes_t& e) {
  if (byte_order::load_le16(&p[12]) != byte_order::load_le16(&e[12])) { // activeGamepadMask
    return batch_result_e::stop;
  }
  if (byte_order::load_le16(&p[10]) != byte_order::load_le16(&e[10])) { // controllerNumber
    return batch_result_e::skip;
  }
  if (byte_order::load_le16(&p[16]) != byte_order::load_le16(&e[16]) ||
      byte_order::load_le16(&p[30]) != byte_order::load_le16(&e[30])) {
    return batch_result_e::stop; // a button edge must reach the game
  }
  return take_later(p, e, packet_type::multi_controller);
}

batch_result_e batch_touch(packet_bytes_t& p, const packet_bytes_t& e) {
  if (!moving(p[8]) || !moving(e[8])) {
    return batch_result_e::stop;
  }
  if (byte_order::load_le32(&p[12]) != byte_order::load_le32(&e[12])) {
    return batch_result_e::skip;
  }
  if (p[8] != e[8]) {
    return batch_result_e::stop;
  }
  return take_later(p, e, packet_type::touch);
}

batch_result_e batch_pen(packet_bytes_t& p, const packet_bytes_t& e) {
  if (!moving(p[8]) || p[8] != e[8] || p[10] != e[10] || p[9] != e[9]) {
    return batch_result_e::stop;
  }
  return take_later(p, e, packet_type::pen);
}

batch_result_e batch_controller_touch(packet_bytes_t& p, const packet_bytes_t& e) {
  if (!moving(p[9])) {
    return batch_result_e::stop;
  }
  if (p[8] != e[8]) {
    return batch_result_e::skip;
  }
  if (!moving(e[9])) {
    return batch_result_e::stop;
  }
  if (byte_order::load_le32(&p[12]) != byte_order::load_le32(&e[12])) {
    return batch_result_e::skip;
  }
  if (p[9] != e[9]) {
    return batch_result_e::stop;
  }
  return take_later(p, e, packet_type::controller_touch);
}

batch_result_e batch_controller_motion(packet_bytes_t& p, const packet_bytes_t& e) {
  if (p[8] != e[8] || p[9] != e[9]) {
    return batch_result_e::skip;
  }
  return take_later(p, e, packet_type::controller_motion);
}

// --- Rendering ---------------------------------------------------------------------------

std::string hex(std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

class renderer_t {
public:
  explicit renderer_t(const char* what) : what_{what} {
    out_ << "--begin " << what_ << " packet--";
  }
  template <class T> renderer_t& field(const char* label, const T& value) {
    out_ << '\n' << label << value << ']';
    return *this;
  }
  std::string finish() {
    out_ << "\n--end " << what_ << " packet--";
    return out_.str();
  }

private:
  const char* what_;
  std::ostringstream out_;
};

std::string render_known(const std::uint8_t* p, std::uint32_t type, std::uint32_t size) {
  using namespace packet_type;
  switch (type) {
  case rel_mouse_move:
    return renderer_t{"relative mouse move"}
        .field("deltaX [", byte_order::load_be<std::int16_t>(p + 8))
        .field("deltaY [", byte_order::load_be<std::int16_t>(p + 10))
        .finish();
  case abs_mouse_move:
    return renderer_t{"absolute mouse move"}
        .field("x      [", byte_order::load_be<std::int16_t>(p + 8))
        .field("y      [", byte_order::load_be<std::int16_t>(p + 10))
        .field("width  [", byte_order::load_be<std::int16_t>(p + 14))
        .field("height [", byte_order::load_be<std::int16_t>(p + 16))
        .finish();
  case button_down:
  case button_up:
    return renderer_t{"mouse button"}
        .field("action [", hex(type, 8))
        .field("button [", hex(p[8], 2))
        .finish();
  case scroll:
    return renderer_t{"mouse scroll"}
        .field("scrollAmt1 [", byte_order::load_be<std::int16_t>(p + 8))
        .finish();
  case hscroll:
    return renderer_t{"mouse hscroll"}
        .field("scrollAmount [", byte_order::load_be<std::int16_t>(p + 8))
        .finish();
  case key_down:
  case key_up:
    return renderer_t{"keyboard"}
        .field("keyAction [", hex(type, 8))
        .field("keyCode [", hex(byte_order::load_le16(p + 9), 4))
        .field("modifiers [", hex(p[11], 2))
        .field("flags [", hex(p[8], 2))
        .finish();
  case unicode:
    return renderer_t{"unicode"}
        .field("text [", std::string(reinterpret_cast<const char*>(p + 8), size - 4))
        .finish();
  case multi_controller: {
    const std::uint32_t buttons = std::uint32_t{byte_order::load_le16(p + 30)} << 16 |
                                  std::uint32_t{byte_order::load_le16(p + 16)};
    return renderer_t{"controller"}
        .field("controllerNumber [", byte_order::load_le<std::int16_t>(p + 10))
        .field("activeGamepadMask [", hex(byte_order::load_le16(p + 12), 4))
        .field("buttonFlags [", hex(buttons, 8))
        .field("leftTrigger [", hex(p[18], 2))
        .field("rightTrigger [", hex(p[19], 2))
        .field("leftStickX [", byte_order::load_le<std::int16_t>(p + 20))
        .field("leftStickY [", byte_order::load_le<std::int16_t>(p + 22))
        .field("rightStickX [", byte_order::load_le<std::int16_t>(p + 24))
        .field("rightStickY [", byte_order::load_le<std::int16_t>(p + 26))
        .finish();
  }
  case touch:
    return renderer_t{"touch"}
        .field("eventType [", hex(p[8], 2))
        .field("pointerId [", hex(byte_order::load_le32(p + 12), 8))
        .field("x [", from_netfloat(p + 16))
        .field("y [", from_netfloat(p + 20))
        .field("pressureOrDistance [", from_netfloat(p + 24))
        .field("contactAreaMajor [", from_netfloat(p + 28))
        .field("contactAreaMinor [", from_netfloat(p + 32))
        .field("rotation [", byte_order::load_le16(p + 10))
        .finish();
  case pen:
    return renderer_t{"pen"}
        .field("eventType [", hex(p[8], 2))
        .field("toolType [", hex(p[9], 2))
        .field("penButtons [", hex(p[10], 2))
        .field("x [", from_netfloat(p + 12))
        .field("y [", from_netfloat(p + 16))
        .field("pressureOrDistance [", from_netfloat(p + 20))
        .field("contactAreaMajor [", from_netfloat(p + 28))
        .field("contactAreaMinor [", from_netfloat(p + 32))
        .field("rotation [", byte_order::load_le16(p + 24))
        .field("tilt [", unsigned{p[26]})
        .finish();
  case controller_arrival:
    return renderer_t{"controller arrival"}
        .field("controllerNumber [", unsigned{p[8]})
        .field("type [", hex(p[9], 2))
        .field("capabilities [", hex(byte_order::load_le16(p + 10), 4))
        .field("supportedButtonFlags [", hex(byte_order::load_le32(p + 12), 8))
        .finish();
  case controller_touch:
    return renderer_t{"controller touch"}
        .field("controllerNumber [", unsigned{p[8]})
        .field("eventType [", hex(p[9], 2))
        .field("pointerId [", hex(byte_order::load_le32(p + 12), 8))
        .field("x [", from_netfloat(p + 16))
        .field("y [", from_netfloat(p + 20))
        .field("pressure [", from_netfloat(p + 24))
        .finish();
  case controller_motion:
    return renderer_t{"controller motion"}
        .field("controllerNumber [", hex(p[8], 2))
        .field("motionType [", hex(p[9], 2))
        .field("x [", from_netfloat(p + 12))
        .field("y [", from_netfloat(p + 16))
        .field("z [", from_netfloat(p + 20))
        .finish();
  case controller_battery:
    return renderer_t{"controller battery"}
        .field("controllerNumber [", hex(p[8], 2))
        .field("batteryState [", hex(p[9], 2))
        .field("batteryPercentage [", hex(p[10], 2))
        .finish();
  default:
    return {};
  }
}

} // namespace

std::optional<std::uint32_t> fixed_size(std::uint32_t type) {
  using namespace packet_type;
  switch (type) {
  case key_down:
  case key_up:
    return 10;
  case abs_mouse_move:
    return 14;
  case rel_mouse_move:
    return 8;
  case button_down:
  case button_up:
    return 5;
  case scroll:
    return 10;
  case multi_controller:
    return 30;
  case hscroll:
    return 6;
  case touch:
  case pen:
    return 32;
  case controller_arrival:
    return 12;
  case controller_touch:
    return 24;
  case controller_motion:
    return 20;
  case controller_battery:
    return 8;
  default:
    return std::nullopt;
  }
}

bool validate_input_packet(std::span<const std::uint8_t> bytes, nv_input_header_t* header) {
  if (bytes.size() < header_length) {
    return false;
  }
  const nv_input_header_t h{byte_order::load_be32(bytes.data()),
                            byte_order::load_le32(bytes.data() + 4)};
  if (header) {
    *header = h;
  }
  // Compared in 64 bits: a declared size near 2^32 must not wrap past the span's length.
  if (h.size < 4 || std::uint64_t{h.size} > bytes.size() - 4) {
    return false;
  }
  if (auto wanted = fixed_size(h.type)) {
    return h.size == *wanted;
  }
  if (h.type == packet_type::unicode) {
    return h.size <= max_unicode_size;
  }
  if (h.type == packet_type::seq_marker) {
    return input_seq::parse_marker(bytes).has_value();
  }
  return true; // unknown types pass and are ignored later
}

float from_netfloat(const std::uint8_t* bytes) {
  return std::bit_cast<float>(byte_order::load_le32(bytes));
}

float from_clamped_netfloat(const std::uint8_t* bytes, float lo, float hi) {
  const float v = from_netfloat(bytes);
  if (v < lo) {
    return lo;
  }
  if (v > hi) {
    return hi;
  }
  return v;
}

batch_result_e batch(packet_bytes_t& current, const packet_bytes_t& later) {
  const std::uint32_t type = packet_type_of(current.data());
  if (type != packet_type_of(later.data())) {
    return batch_result_e::stop;
  }
  switch (type) {
  case packet_type::rel_mouse_move:
    return batch_rel_mouse(current, later);
  case packet_type::abs_mouse_move:
    return batch_abs_mouse(current, later);
  case packet_type::scroll:
    return batch_scroll(current, later);
  case packet_type::hscroll:
    return batch_hscroll(current, later);
  case packet_type::multi_controller:
    return batch_controller(current, later);
  case packet_type::touch:
    return batch_touch(current, later);
  case packet_type::pen:
    return batch_pen(current, later);
  case packet_type::controller_touch:
    return batch_controller_touch(current, later);
  case packet_type::controller_motion:
    return batch_controller_motion(current, later);
  default:
    return batch_result_e::stop;
  }
}

std::optional<rendering_t> render_packet(std::span<const std::uint8_t> packet) {
  nv_input_header_t header;
  if (!validate_input_packet(packet, &header)) {
    return std::nullopt;
  }
  auto text = render_known(packet.data(), header.type, header.size);
  if (text.empty()) {
    return std::nullopt;
  }
  const bool verbose = header.type == packet_type::multi_controller ||
                       header.type == packet_type::controller_motion ||
                       header.type == packet_type::controller_battery;
  return rendering_t{verbose ? render_level_e::verbose : render_level_e::debug, std::move(text)};
}

} // namespace input
