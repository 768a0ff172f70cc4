// The browser message envelope: type registry, scoped input, key names and the rate limiter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guest_input/guest_input_keys.h"
#include "guest_input/guest_input_messages.h"
#include "guest_input/guest_input_rate.h"
#include "guest_input/tests/guest_message_builders.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using guest_input::route_e;

using test::key_message;

bytes scoped(std::uint32_t scope, const bytes& inner) {
  bytes m{21,
          1,
          0,
          0,
          static_cast<std::uint8_t>(scope),
          static_cast<std::uint8_t>(scope >> 8),
          static_cast<std::uint8_t>(scope >> 16),
          static_cast<std::uint8_t>(scope >> 24)};
  m.insert(m.end(), inner.begin(), inner.end());
  return m;
}

using test::abs_position;

TEST(GuestInputRegistry, CoversTypesOneToThirtyTwoWithTheirRoutes) {
  for (int type = 0; type < 256; ++type) {
    const auto kind = guest_input::find_message(static_cast<std::uint8_t>(type));
    ASSERT_EQ(kind.has_value(), type >= 1 && type <= 32) << type;
    if (kind) {
      EXPECT_EQ(kind->type, type);
      EXPECT_FALSE(kind->name.empty());
    }
  }
  struct {
    std::uint8_t type;
    route_e route;
    std::uint16_t coach_type;
  } cases[] = {{1, route_e::input, 0},           {9, route_e::input, 0},
               {10, route_e::view_control, 0},   {13, route_e::view_control, 0},
               {14, route_e::input, 0},          {18, route_e::input, 0},
               {19, route_e::view_control, 0},   {20, route_e::view_control, 0},
               {21, route_e::input, 0},          {22, route_e::view_control, 0},
               {23, route_e::cursor_channel, 0}, {24, route_e::cursor_channel, 0},
               {25, route_e::rewind, 0},         {26, route_e::network_probe, 0},
               {27, route_e::coach, 0x5661},     {28, route_e::coach, 0x5663},
               {29, route_e::coach, 0x5666},     {30, route_e::view_control, 0},
               {31, route_e::view_control, 0},   {32, route_e::transport_feedback, 0}};
  for (const auto& c : cases) {
    const auto kind = guest_input::find_message(c.type);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->route, c.route) << int(c.type);
    EXPECT_EQ(kind->coach_type, c.coach_type) << int(c.type);
  }
}

TEST(GuestInputRegistry, LengthRules) {
  struct {
    std::uint8_t type;
    std::size_t length;
    bool ok;
  } cases[] = {
      {1, 3, false},    {1, 4, true},     {1, 27, true},   {1, 28, false},  {2, 5, true},
      {2, 6, false},    {3, 9, true},     {8, 15, false},  {8, 16, true},   {10, 12, false},
      {10, 13, true},   {10, 14, false},  {11, 5, true},   {12, 2, true},   {13, 9, false},
      {13, 10, true},   {13, 11, false},  {13, 12, false}, {13, 13, false}, {13, 14, true},
      {13, 400, true},  {14, 9, true},    {15, 15, true},  {16, 10, true},  {17, 4, true},
      {18, 5, true},    {19, 5, true},    {19, 6, false},  {20, 6, true},   {21, 8, false},
      {21, 9, true},    {22, 7, false},   {22, 8, true},   {22, 99, true},  {23, 1, true},
      {27, 157, true},  {27, 158, false}, {29, 157, true}, {30, 3, false},  {30, 4, true},
      {31, 7, false},   {31, 8, true},    {32, 1, true},   {0, 1, false},   {33, 1, false},
      {0x81, 17, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(guest_input::length_allowed(c.type, c.length), c.ok)
        << "type " << int(c.type) << ", " << c.length << " bytes";
  }
}

TEST(GuestInputRegistry, DesktopInputIsKeyboardPointerAndScroll) {
  EXPECT_FALSE(guest_input::is_desktop_input(bytes{}));
  for (int type = 0; type < 40; ++type) {
    EXPECT_EQ(guest_input::is_desktop_input(bytes{static_cast<std::uint8_t>(type)}),
              type >= 1 && type <= 6)
        << type;
  }
}

TEST(GuestInputScoped, UnwrapsDesktopInputWithItsScope) {
  const auto inner = key_message(true, "KeyA");
  const auto wrapper = scoped(0x01020304, inner);
  const auto s = guest_input::parse_scoped_input(wrapper);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scope, 0x01020304u);
  EXPECT_EQ(bytes(s->message.begin(), s->message.end()), inner);
  EXPECT_EQ(s->message.data(), wrapper.data() + 8);
}

TEST(GuestInputScoped, RefusesBadWrappers) {
  auto bad_version = scoped(7, bytes{2, 1, 0, 0, 0});
  bad_version[1] = 2;
  auto nonzero_pad = scoped(7, bytes{2, 1, 0, 0, 0});
  nonzero_pad[2] = 1;
  const bytes cases[] = {
      {},
      scoped(7, {}),                                // nothing wrapped
      scoped(0, bytes{2, 1, 0, 0, 0}),              // scope 0
      bad_version,                                  //
      nonzero_pad,                                  //
      scoped(7, bytes{7, 0}),                       // a gamepad message is not desktop input
      scoped(7, bytes{0}),                          //
      scoped(7, bytes{21, 1, 0, 0, 1, 0, 0, 0, 1}), // nested wrapper
      scoped(7, abs_position(100, 50, 100, 200)),   // x on the far edge
      scoped(7, abs_position(10, 200, 100, 200)),   // y on the far edge
      scoped(7, abs_position(10, 10, 0, 200)),      // no width
      bytes{20, 1, 0, 0, 7, 0, 0, 0, 1},            // another type
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(guest_input::parse_scoped_input(c)) << c.size() << " bytes";
  }
  // Strictly inside passes; so does a short position, which the translator then refuses.
  EXPECT_TRUE(guest_input::parse_scoped_input(scoped(7, abs_position(99, 199, 100, 200))));
  auto short_position = abs_position(100, 50, 100, 200);
  short_position.pop_back();
  EXPECT_TRUE(guest_input::parse_scoped_input(scoped(7, short_position)));
}

TEST(GuestInputKeys, NamesToCodes) {
  struct {
    const char* name;
    std::optional<std::uint8_t> vk;
  } cases[] = {
      {"KeyA", 0x41},
      {"KeyZ", 0x5A},
      {"Keya", std::nullopt},
      {"keya", std::nullopt},
      {"Key", std::nullopt},
      {"KeyAB", std::nullopt},
      {"Digit0", 0x30},
      {"Digit7", 0x37},
      {"Digit", std::nullopt},
      {"DigitX", std::nullopt},
      {"F1", 0x70},
      {"F12", 0x7B},
      {"F24", 0x87},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Fx", std::nullopt},
      {"F1a", std::nullopt},
      {"F", std::nullopt},
      {"F123", std::nullopt},
      {"Enter", 0x0D},
      {"NumpadEnter", 0x0D},
      {"ContextMenu", 0x5D},
      {"MetaLeft", 0x5B},
      {"MediaPlayPause", 0xB3},
      {"NumpadSubtract", 0x6D},
      {"IntlBackslash", 0xE2},
      {"", std::nullopt},
      {"enter", std::nullopt},
      {"Escape ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guest_input::code_to_vk(c.name), c.vk) << '"' << c.name << '"';
  }
}

TEST(GuestInputKeys, CodesToNamesRoundTrip) {
  EXPECT_EQ(guest_input::key_code_table().size(), 64u);
  EXPECT_EQ(guest_input::vk_to_code(0x0D), "Enter");
  EXPECT_EQ(guest_input::vk_to_code(0x07), std::nullopt);
  EXPECT_EQ(guest_input::vk_to_code(0x41), "KeyA");
  EXPECT_EQ(guest_input::vk_to_code(0x39), "Digit9");
  EXPECT_EQ(guest_input::vk_to_code(0x70), "F1");
  EXPECT_EQ(guest_input::vk_to_code(0x87), "F24");
  EXPECT_EQ(guest_input::vk_to_code(0x88), std::nullopt);
  int named = 0;
  for (int vk = 0; vk < 256; ++vk) {
    const auto name = guest_input::vk_to_code(static_cast<std::uint8_t>(vk));
    if (name) {
      ++named;
      EXPECT_EQ(guest_input::code_to_vk(*name), vk) << *name;
    }
  }
  // 26 letters, 10 digits, 24 function keys and the table's 63 distinct codes.
  EXPECT_EQ(named, 26 + 10 + 24 + 63);
}

class GuestInputRate : public ::testing::Test {
protected:
  using time_point = guest_input::rate_limiter_t::time_point;
  const time_point t0 = time_point{} + 1000s;
  guest_input::rate_limiter_t limiter;

  int admitted(int count, time_point at, const bytes& m) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
      n += limiter.allow(at, m) ? 1 : 0;
    }
    return n;
  }
};

TEST_F(GuestInputRate, WindowThenReserveForKindsThatMustNotBeLost) {
  const bytes motion{2, 1, 0, 1, 0};
  EXPECT_EQ(admitted(1000, t0, motion), 1000);
  EXPECT_FALSE(limiter.allow(t0 + 500ms, motion));

  const bytes reserved[] = {key_message(false, "KeyA"), bytes{4, 0, 1}, bytes{5, 120, 0},
                            bytes{6, 120, 0},           bytes{7, 0},    bytes{9, 0},
                            scoped(3, bytes{4, 0, 1})};
  for (const auto& m : reserved) {
    EXPECT_TRUE(limiter.allow(t0 + 600ms, m)) << int(m[0]);
  }
  const bytes not_reserved[] = {bytes{8, 0}, bytes{14, 0}, bytes{18, 1, 0, 0, 0}, scoped(3, motion),
                                bytes{3, 0}};
  for (const auto& m : not_reserved) {
    EXPECT_FALSE(limiter.allow(t0 + 600ms, m)) << int(m[0]);
  }
  const bytes button{4, 1, 1};
  EXPECT_EQ(admitted(300, t0 + 700ms, button), 250 - 7);
  EXPECT_EQ(limiter.reserve_count, 250);

  // One second after the window began a new one opens, reserve and all.
  EXPECT_TRUE(limiter.allow(t0 + 1s, motion));
  EXPECT_EQ(limiter.window_start, t0 + 1s);
  EXPECT_EQ(limiter.window_count, 1);
  EXPECT_EQ(limiter.reserve_count, 0);
}

TEST_F(GuestInputRate, TheSingleArgumentFormHasNoReserve) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(limiter.allow(t0));
  }
  EXPECT_FALSE(limiter.allow(t0 + 999ms));
  EXPECT_TRUE(limiter.allow(t0 + 1000ms));
}

TEST_F(GuestInputRate, EmptyAndShortScopedMessagesAreRefusedWithoutCounting) {
  EXPECT_FALSE(limiter.allow(t0, bytes{}));
  EXPECT_FALSE(limiter.allow(t0, bytes{21, 1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(limiter.window_count, 0);
  EXPECT_TRUE(limiter.allow(t0, bytes{21, 1, 0, 0, 1, 0, 0, 0, 1}));
}

} // namespace
