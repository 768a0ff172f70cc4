// Every input packet byte for byte, against hand-written layouts: big-endian size and
// little-endian type first, then fields in the byte orders the host reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_input/packet.h"

using namespace gs_input::packet;

namespace {

std::string hex(const Packet& p) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : p.view()) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string strip(std::string text) {
  std::erase(text, ' ');
  return text;
}

} // namespace

TEST(InputPacket, Layouts) {
  GamepadState pad;
  pad.controller = 2;
  pad.active_mask = 0x0005;
  pad.button_flags = 0x1234;
  pad.button_flags2 = 0x0001;
  pad.left_trigger = 0x10;
  pad.right_trigger = 0x20;
  pad.left_x = -2;
  pad.left_y = 3;
  pad.right_x = 0x100;
  pad.right_y = -32768;
  Touch touch;
  touch.event_type = 1;
  touch.pointer_id = 0x01020304;
  touch.x = 1.0f;
  touch.y = 0.5f;
  touch.rotation = 90;
  Pen pen_event;
  pen_event.event_type = 3;
  pen_event.tool_type = 1;
  pen_event.pen_buttons = 2;
  pen_event.tilt = 45;
  pen_event.x = 1.0f;
  pen_event.rotation = 0x0102;
  const std::uint8_t text[] = {'h', 0xC3, 0xA9};
  struct row_t {
    const char* what;
    Packet packet;
    const char* expected;
  };
  const row_t rows[] = {
      {"start", start(), "0000000a 0d000000 0100 00000000"},
      {"key down", keyboard(true, 0x41A0, 0x03, 0x80), "0000000a 03000000 80 a041 03 0000"},
      {"key up", keyboard(false, 0x0041, 0, 0), "0000000a 04000000 00 4100 00 0000"},
      {"relative", rel_mouse(type::rel_mouse, -2, 300), "00000008 07000000 fffe 012c"},
      {"relative, older host", rel_mouse(type::rel_mouse_old, 1, 1), "00000008 06000000 0001 0001"},
      {"absolute: the reference size itself", abs_mouse(640, 360, 1280, 720),
       "0000000e 05000000 0280 0168 0000 0500 02d0"},
      {"button", mouse_button(type::button_press, 3), "00000005 08000000 03"},
      {"scroll", scroll(type::scroll, -120), "0000000a 0a000000 ff88 ff88 0000"},
      {"horizontal scroll in 10 bytes", hscroll(120), "00000006 01000055 0078"},
      {"text", unicode(text), "00000007 17000000 68c3a9"},
      {"touch", gs_input::packet::touch(touch),
       "00000020 02000055 01 00 5a00 04030201 0000803f 0000003f 00000000 00000000 00000000"},
      {"pen", pen(pen_event),
       "00000020 03000055 03 01 02 00 0000803f 00000000 00000000 0201 2d 00 00000000 00000000"},
      {"multi-controller", multi_controller(type::multi_controller, pad),
       "0000001e 0c000000 1a00 0200 0500 1400 3412 10 20 feff 0300 0001 0080 9c00 0100 5500"},
      {"old gamepad", old_gamepad(pad),
       "00000018 0a000000 0014 3412 10 20 feff 0300 0001 0080 9c000000 5500"},
      {"arrival", controller_arrival(1, 2, 0x0108, 0x000FFFFF),
       "0000000c 04000055 01 02 0801 ffff0f00"},
      {"controller touch", controller_touch(1, 0, 7, 5, 1.0f, 0.5f, 1.0f),
       "00000018 05000055 01 00 00 07 05000000 0000803f 0000003f 0000803f"},
      {"motion", controller_motion(3, 2, 0, 0, 1.0f),
       "00000014 06000055 03 02 0000 00000000 00000000 0000803f"},
      {"battery", controller_battery(1, 3, 80), "00000008 07000055 01 03 50 00"},
      {"input-sequence marker", input_seq_marker(0x01020304), "00000008 01004654 01020304"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(hex(row.packet), strip(row.expected)) << row.what;
  }
}

TEST(InputPacket, TextIsCutAt32BytesAndAnalogValuesAreOverwrittenInPlace) {
  const std::vector<std::uint8_t> long_text(40, 'x');
  const auto p = unicode(long_text);
  EXPECT_EQ(p.length, 40);
  EXPECT_EQ(p.bytes[3], 36) << "size field: the text plus 4";

  GamepadState a;
  a.controller = 1;
  a.button_flags = 0x0010;
  auto packet = multi_controller(type::multi_controller, a);
  GamepadState b = a;
  b.active_mask = 3;
  b.left_trigger = 0xFF;
  b.right_y = 7;
  overwrite_analog(packet, b);
  EXPECT_EQ(hex(packet), hex(multi_controller(type::multi_controller, b)));
}
