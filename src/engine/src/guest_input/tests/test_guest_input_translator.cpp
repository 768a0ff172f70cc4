// Browser input messages translated into input packets, including the per-guest gamepad
// slots and malformed messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "guest_input/guest_input_translator.h"
#include "guest_input/tests/guest_message_builders.h"
#include "input/input_packets.h"
#include "input/input_seq.h"
#include "input/tests/input_test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;

test::packet_builder_t pb(std::uint32_t type, std::uint32_t size) {
  return test::packet_builder_t{type, size};
}

using test::abs_position;
using test::key_message;
using test::msg_t;

bytes described(std::uint8_t slot, std::uint8_t type, std::uint8_t caps, std::uint32_t buttons) {
  return msg_t{14}
      .u8(slot)
      .u8(type)
      .u8(caps)
      .u8(0xEE) // not read
      .u8(buttons & 0xFF)
      .u8(buttons >> 8 & 0xFF)
      .u8(buttons >> 16 & 0xFF)
      .u8(0xEE); // not read
}

bytes pad_state(std::uint8_t slot, std::uint32_t buttons, std::uint8_t lt, std::uint8_t rt,
                std::int16_t lx, std::int16_t ly, std::int16_t rx, std::int16_t ry) {
  return msg_t{8}
      .u8(slot)
      .le32(buttons)
      .u8(lt)
      .u8(rt)
      .le16(static_cast<std::uint16_t>(lx))
      .le16(static_cast<std::uint16_t>(ly))
      .le16(static_cast<std::uint16_t>(rx))
      .le16(static_cast<std::uint16_t>(ry));
}

bytes motion(std::uint8_t slot, std::uint8_t type, float x, float y, float z) {
  return msg_t{15}.u8(slot).u8(type).f32(x).f32(y).f32(z);
}

bytes arrival_packet(std::uint8_t slot, std::uint8_t type, std::uint16_t caps,
                     std::uint32_t buttons) {
  return pb(0x55000004, 12).u8(slot).u8(type).le16(caps).le32(buttons).build();
}

bytes controller_packet(std::uint16_t slot, std::uint16_t mask, std::uint32_t buttons,
                        std::uint8_t lt, std::uint8_t rt, std::int16_t lx, std::int16_t ly,
                        std::int16_t rx, std::int16_t ry) {
  return pb(12, 30)
      .le16(0x1A)
      .le16(slot)
      .le16(mask)
      .le16(0x14)
      .le16(buttons & 0xFFFF)
      .u8(lt)
      .u8(rt)
      .le16(static_cast<std::uint16_t>(lx))
      .le16(static_cast<std::uint16_t>(ly))
      .le16(static_cast<std::uint16_t>(rx))
      .le16(static_cast<std::uint16_t>(ry))
      .le16(0x9C)
      .le16(buttons >> 16)
      .le16(0x55)
      .build();
}

// One packet out, and one the input side accepts as it stands.
bytes only_packet(guest_input::translator_t& t, const bytes& message) {
  const auto out = t.translate(message);
  if (!out || out->size() != 1) {
    ADD_FAILURE() << "no single packet for type " << (message.empty() ? -1 : int(message[0]));
    return {};
  }
  const auto& packet = out->front();
  input::nv_input_header_t header;
  EXPECT_TRUE(input::validate_input_packet(packet, &header));
  EXPECT_EQ(header.size + 4, packet.size());
  return packet;
}

bool ignored(guest_input::translator_t& t, const bytes& message) {
  const auto out = t.translate(message);
  return out && out->empty();
}

TEST(GuestInputTranslate, DesktopInputBecomesInputPackets) {
  guest_input::translator_t t;
  struct {
    bytes message;
    bytes packet;
  } cases[] = {
      {key_message(1, "KeyA"), pb(3, 10).u8(0).le16(0x8041).u8(0).le16(0).build()},
      {key_message(0, "Digit7"), pb(4, 10).u8(0).le16(0x8037).u8(0).le16(0).build()},
      {key_message(1, "F12"), pb(3, 10).u8(0).le16(0x807B).u8(0).le16(0).build()},
      {key_message(1, "NumpadEnter"), pb(3, 10).u8(0).le16(0x800D).u8(0).le16(0).build()},
      {key_message(1, "MediaTrackPrevious"), pb(3, 10).u8(0).le16(0x80B1).u8(0).le16(0).build()},
      {msg_t{2}.le16(static_cast<std::uint16_t>(-5)).le16(300),
       pb(7, 8).be16(static_cast<std::uint16_t>(-5)).be16(300).build()},
      {abs_position(640, 360, 1280, 720),
       pb(5, 14).be16(640).be16(360).le16(0).be16(1280).be16(720).build()},
      // The far edge itself is accepted unwrapped.
      {abs_position(1280, 720, 1280, 720),
       pb(5, 14).be16(1280).be16(720).le16(0).be16(1280).be16(720).build()},
      {msg_t{4}.u8(1).u8(3), pb(8, 5).u8(3).build()},
      {msg_t{4}.u8(0).u8(5), pb(9, 5).u8(5).build()},
      {msg_t{5}.le16(static_cast<std::uint16_t>(-120)),
       pb(10, 10).be16(0xFF88).be16(0xFF88).le16(0).build()},
      {msg_t{6}.le16(240), pb(0x55000001, 6).be16(240).build()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_packet(t, c.message), c.packet) << "type " << int(c.message[0]);
  }

  const auto marker = only_packet(t, msg_t{18}.le32(0xA1B2C3D4));
  const auto expected = input_seq::make_marker(0xA1B2C3D4);
  EXPECT_EQ(marker, bytes(expected.begin(), expected.end()));
  EXPECT_EQ(input_seq::parse_marker(marker), 0xA1B2C3D4u);
  EXPECT_EQ(t.active_gamepads(), 0);
}

TEST(GuestInputTranslate, MalformedMessagesAreRejected) {
  bytes too_long(36, 0);
  too_long[0] = 2;
  std::vector<bytes> cases = {
      {},
      too_long,
      bytes{0},
      key_message(1, ""),                   // no name
      key_message(1, std::string(25, 'A')), // name too long
      key_message(2, "KeyA"),               // neither pressed nor released
      bytes{1, 1, 4, 'K', 'e', 'y'},        // shorter than the name length says
      bytes{1, 1, 3, 'K', 'e', 'y', 'A'},   // longer
      bytes{1, 1},
      bytes{2, 1, 0, 1},
      bytes{2, 1, 0, 1, 0, 0},
      abs_position(10, 10, 0, 720),
      abs_position(10, 10, 1280, 0),
      abs_position(10, 10, 0xFFFF, 720), // negative width
      abs_position(1281, 10, 1280, 720),
      abs_position(10, 721, 1280, 720),
      bytes{4, 2, 1},
      bytes{4, 1, 0},
      bytes{4, 1, 6},
      bytes{4, 1},
      bytes{5, 1},
      bytes{6, 1, 0, 0},
      bytes{7, 4},
      bytes{7, 0, 0},
      described(4, 1, 0, 0),
      described(0, 4, 0, 0),
      bytes{8, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      bytes{9, 4},
      motion(4, 1, 0, 0, 0),
      motion(0, 0, 0, 0, 0),
      motion(0, 3, 0, 0, 0),
      bytes{16, 0, 8, 0, 0, 0, 0, 0, 0, 0},
      bytes{16, 0, 0, 2, 0, 0, 0, 0, 0, 0},
      bytes{16, 4, 0, 0, 0, 0, 0, 0, 0, 0},
      bytes{17, 0, 6, 50},
      bytes{17, 0, 0, 101},
      bytes{17, 0, 0, 254},
      bytes{17, 4, 0, 50},
      bytes{18, 1, 2, 3},
      bytes{21, 1, 0, 0, 1, 0, 0, 0, 2, 1, 0, 1, 0}, // wrappers are unwrapped first
  };
  // Types that are not input, at lengths their own parsers would take.
  for (int type = 10; type <= 13; ++type) {
    cases.push_back(bytes(13, static_cast<std::uint8_t>(type)));
  }
  for (int type = 19; type < 256; ++type) {
    cases.push_back(bytes(8, static_cast<std::uint8_t>(type)));
  }
  for (const auto& c : cases) {
    guest_input::translator_t t;
    t.translate(bytes{7, 0}); // a present gamepad, so slot checks do not mask the fault
    EXPECT_FALSE(t.translate(c)) << c.size() << " bytes of type " << (c.empty() ? -1 : int(c[0]));
  }
}

TEST(GuestInputTranslate, WellFormedMessagesWithNothingToInjectAreIgnored) {
  guest_input::translator_t t;
  const bytes cases[] = {
      key_message(1, "keya"),
      key_message(1, "F25"),
      key_message(1, "Fx"),
      key_message(0, std::string(24, 'x')),
      pad_state(0, 1, 0, 0, 0, 0, 0, 0), // never arrived
      bytes{9, 2},
      motion(0, 1, NAN, 0, 0), // the slot check comes before the float check
      bytes{16, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      bytes{17, 0, 0, 255},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ignored(t, c)) << "type " << int(c[0]);
  }
}

TEST(GuestInputTranslate, OneGamepadAtATimeWithItsDeclaredButtons) {
  guest_input::translator_t t;
  EXPECT_EQ(only_packet(t, bytes{7, 0}), arrival_packet(0, 1, 0x03, 0xF3FF));
  EXPECT_EQ(t.active_gamepads(), 0x1);

  EXPECT_TRUE(ignored(t, bytes{7, 1}));
  EXPECT_TRUE(ignored(t, described(2, 2, 0xFF, 0xFFFFFF)));
  EXPECT_TRUE(ignored(t, pad_state(1, 1, 0, 0, 0, 0, 0, 0)));
  EXPECT_EQ(t.active_gamepads(), 0x1);

  // Buttons the slot did not declare (the guide button among them) never reach the host.
  EXPECT_EQ(only_packet(t, pad_state(0, 0xFFFFFFFF, 10, 20, 1, -2, 3, -4)),
            controller_packet(0, 0x1, 0xF3FF, 10, 20, 1, -2, 3, -4));
  EXPECT_EQ(only_packet(t, pad_state(0, 0x0401, 0, 0, 0, 0, 0, 0)),
            controller_packet(0, 0x1, 0x0001, 0, 0, 0, 0, 0, 0));

  // Removal zeroes the controller and drops it from the mask.
  EXPECT_EQ(only_packet(t, bytes{9, 0}), controller_packet(0, 0x0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(t.active_gamepads(), 0);
  EXPECT_EQ(t.slot_buttons[0], 0u);
  EXPECT_TRUE(ignored(t, bytes{9, 0}));

  // Now slot 1 may arrive; described buttons keep 22 bits without 0x400 and 0x800.
  EXPECT_EQ(only_packet(t, described(1, 2, 0x78, 0xFFFFFF)), arrival_packet(1, 2, 0x78, 0x3FF3FF));
  EXPECT_EQ(t.active_gamepads(), 0x2);
  EXPECT_EQ(only_packet(t, pad_state(1, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0)),
            controller_packet(1, 0x2, 0x3FF3FF, 0, 0, 0, 0, 0, 0));

  // The same slot may arrive again and describe itself anew.
  EXPECT_EQ(only_packet(t, described(1, 3, 0x01, 0x1000)), arrival_packet(1, 3, 0x01, 0x1000));
  EXPECT_EQ(t.slot_caps[1], 0x01);
  EXPECT_EQ(only_packet(t, pad_state(1, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0)),
            controller_packet(1, 0x2, 0x1000, 0, 0, 0, 0, 0, 0));
}

TEST(GuestInputTranslate, SensorsNeedTheDeclaredCapability) {
  guest_input::translator_t t;
  only_packet(t, described(2, 2, 0x10 | 0x08 | 0x40, 0xFFFF));

  EXPECT_EQ(only_packet(t, motion(2, 1, 1.5f, -2.0f, 9.81f)),
            pb(0x55000006, 20).u8(2).u8(1).le16(0).f32(1.5f).f32(-2.0f).f32(9.81f).build());
  EXPECT_TRUE(ignored(t, motion(2, 2, 0, 0, 0))); // no gyroscope declared
  EXPECT_FALSE(t.translate(motion(2, 1, 0, NAN, 0)));
  EXPECT_FALSE(t.translate(motion(2, 1, 0, 0, std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(ignored(t, motion(2, 2, NAN, 0, 0)));

  EXPECT_EQ(only_packet(t, msg_t{16}.u8(2).u8(3).u8(1).le16(65535).le16(0).u8(255).u8(0x77)),
            pb(0x55000005, 24).u8(2).u8(3).le16(0).le32(1).f32(1.0f).f32(0.0f).f32(1.0f).build());

  EXPECT_EQ(only_packet(t, bytes{17, 2, 5, 255}),
            pb(0x55000007, 8).u8(2).u8(5).u8(255).u8(0).build());
  EXPECT_EQ(only_packet(t, bytes{17, 2, 0, 100}),
            pb(0x55000007, 8).u8(2).u8(0).u8(100).u8(0).build());

  // The short arrival declares no sensors.
  only_packet(t, bytes{9, 2});
  only_packet(t, bytes{7, 2});
  EXPECT_TRUE(ignored(t, motion(2, 1, 0, 0, 0)));
  EXPECT_TRUE(ignored(t, bytes{17, 2, 0, 100}));
  EXPECT_TRUE(ignored(t, bytes{16, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
