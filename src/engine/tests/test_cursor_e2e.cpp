// The cursor channel of the engine as built, byte for byte, with raw players on encrypted
// control connections: an X desktop of the test's own whose pointer xdotool moves, a player
// that asks to draw the cursor and collects the shape's pieces and the states, the host's
// cursor shortcut sent as that player's keys, and a second player that never asks and hears
// nothing of the cursor while the first is told the video carries it.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coach/cursor_wire.h"
#include "coach_e2e_player.h"
#include "engine_host.h"
#include "x_session.h"

using namespace std::literals;
using coach_e2e::player_t;
using control_test::bytes;
using control_test::hex;

namespace {

struct state_t {
  std::uint8_t kind = 0;
  std::uint16_t seq = 0;
  std::uint32_t shape_id = 0;
  float x = 0, y = 0;
};

std::uint32_t le32_at(const bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<state_t> states_of(const player_t& p, std::size_t from = 0) {
  std::vector<state_t> states;
  const auto all = p.of(cursor_channel::message_type::state);
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& m = all[i].payload;
    if (m.size() != 32 || m[0] != 1) {
      continue;
    }
    state_t s;
    s.kind = m[1];
    s.seq = static_cast<std::uint16_t>(m[2] | m[3] << 8);
    s.shape_id = le32_at(m, 4);
    std::memcpy(&s.x, &m[8], 4);
    std::memcpy(&s.y, &m[12], 4);
    states.push_back(s);
  }
  return states;
}

// Whether a state from the `from`th on is one that pred accepts.
bool any_state(const player_t& p, std::size_t from, const std::function<bool(const state_t&)>& pred) {
  for (const auto& s : states_of(p, from)) {
    if (pred(s)) {
      return true;
    }
  }
  return false;
}

std::size_t cursor_messages(const player_t& p) {
  return p.of(cursor_channel::message_type::shape).size() +
         p.of(cursor_channel::message_type::state).size();
}

bool near(float got, double want) {
  return std::abs(got - want) < 1e-3;
}

struct x_cursor_t {
  int width = 0, height = 0, xhot = 0, yhot = 0;
};

std::optional<x_cursor_t> x_cursor(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  std::optional<x_cursor_t> cursor;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    cursor = x_cursor_t{image->width, image->height, image->xhot, image->yhot};
    XFree(image);
  }
  XCloseDisplay(display);
  return cursor;
}

// A key packet: its size (big-endian), its type (3 down, 4 up), flags, the key code, the
// modifiers and two spare bytes.
bytes key(bool down, std::uint8_t vk) {
  return bytes{0, 0, 0, 10, static_cast<std::uint8_t>(down ? 3 : 4), 0, 0, 0, 0, vk, 0, 0, 0, 0};
}

// The host's cursor shortcut as a player's keys: Control, Alt and Shift held, then N.
void cursor_shortcut(player_t& p) {
  for (const std::uint8_t vk : {0x11, 0x12, 0x10, 0x4E}) {
    p.send(0x0206, key(true, vk));
  }
  for (const std::uint8_t vk : {0x4E, 0x10, 0x12, 0x11}) {
    p.send(0x0206, key(false, vk));
  }
}

} // namespace

TEST(CursorE2e, ShapePiecesAndStatesFollowTheHostPointerForAPlayerThatDrawsIt) {
  std::string why;
  if (!enet_reference::available(&why)) {
    GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
  }
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(x.set_root_cursor(XC_hand2));
  x.xdotool({"mousemove", "640", "360"});
  const auto hand = x_cursor(x.display());
  ASSERT_TRUE(hand);

  test::engine_host_t host{TF_ENGINE_PATH};
  host.set_display(x.display());
  host.add_option("encoder=software");
  host.pair_client("deck");
  host.pair_other_client("plain", 0x3DF);
  ASSERT_TRUE(host.start(120s)) << host.output();
  auto& process = *host.process();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto apps = e2e_stream::https_get(host, "127.0.0.1", "/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;
  // The host offers the cursor channel.
  const auto info = e2e_stream::https_get(host, "127.0.0.1", "/serverinfo");
  const auto caps = e2e_stream::first_match(info, "<TallowfenCaps>([0-9a-f]+)</TallowfenCaps>");
  ASSERT_FALSE(caps.empty()) << info;
  EXPECT_NE(std::stoul(caps, nullptr, 16) & 0x80, 0u) << caps;

  player_t a{host, host.client_cert().string(), host.client_key().string(), 1280, 720};
  ASSERT_EQ(a.start("launch", "00000080", app_id), "") << process.output();
  a.ping();
  // Nothing before the mode message.
  a.pump(500ms);
  EXPECT_EQ(cursor_messages(a), 0u);

  a.send(cursor_channel::message_type::mode, hex("01010000"));
  ASSERT_TRUE(a.until([&] {
    const auto states = states_of(a);
    return !states.empty() && states.back().kind == 5;
  })) << process.output();
  const auto pieces = a.of(cursor_channel::message_type::shape);
  ASSERT_FALSE(pieces.empty());
  const auto drawn = states_of(a).back();
  EXPECT_TRUE(near(drawn.x, 0.5) && near(drawn.y, 0.5)) << drawn.x << "," << drawn.y;

  // The pieces put together are the X cursor with the id its content gives.
  const auto& head = pieces[0].payload;
  ASSERT_GE(head.size(), 20u);
  const std::uint16_t count = static_cast<std::uint16_t>(head[4] | head[5] << 8);
  const std::uint16_t width = static_cast<std::uint16_t>(head[12] | head[13] << 8);
  const std::uint16_t height = static_cast<std::uint16_t>(head[14] | head[15] << 8);
  const std::uint16_t hot_x = static_cast<std::uint16_t>(head[16] | head[17] << 8);
  const std::uint16_t hot_y = static_cast<std::uint16_t>(head[18] | head[19] << 8);
  EXPECT_EQ(width, hand->width);
  EXPECT_EQ(height, hand->height);
  EXPECT_EQ(hot_x, hand->xhot);
  EXPECT_EQ(hot_y, hand->yhot);
  ASSERT_EQ(pieces.size(), count);
  bytes pixels;
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto& piece = pieces[i].payload;
    ASSERT_EQ(piece[2] | piece[3] << 8, i);
    ASSERT_EQ(le32_at(piece, 8), drawn.shape_id);
    pixels.insert(pixels.end(), piece.begin() + 20, piece.end());
  }
  ASSERT_EQ(pixels.size(), std::size_t{width} * height * 4);
  EXPECT_EQ(cursor_channel::shape_id(width, height, hot_x, hot_y, pixels), drawn.shape_id);

  // The pointer moves on the host: a state of kind 5 at its place.
  const auto moved_from = states_of(a).size();
  x.xdotool({"mousemove", "320", "540"});
  EXPECT_TRUE(a.until([&] {
    return any_state(a, moved_from, [&](const state_t& s) { return s.kind == 5 && near(s.x, 0.25) && near(s.y, 0.75); });
  })) << process.output();

  // The host's cursor display switched off: kind 4, the shape still named; on again: kind 5.
  const auto before_off = states_of(a).size();
  cursor_shortcut(a);
  EXPECT_TRUE(a.until([&] {
    return any_state(a, before_off, [&](const state_t& s) { return s.kind == 4 && s.shape_id == drawn.shape_id; });
  })) << process.output();
  const auto before_on = states_of(a).size();
  cursor_shortcut(a);
  EXPECT_TRUE(a.until([&] {
    return any_state(a, before_on, [&](const state_t& s) { return s.kind == 5; });
  })) << process.output();

  // A second player with the channel that never sends a mode message watches too: it hears
  // nothing of the cursor, and the first one is told the video carries it (kind 2).
  const auto before_plain = states_of(a).size();
  player_t b{host, host.other_client_cert("plain").string(),
             host.other_client_key("plain").string(), 1280, 720};
  ASSERT_EQ(b.start("resume", "00000080", app_id), "") << process.output();
  b.ping();
  EXPECT_TRUE(a.until([&] {
    b.pump(10ms);
    return any_state(a, before_plain, [&](const state_t& s) { return s.kind == 2; });
  })) << process.output();
  // Its shape request goes unanswered: it does not draw the cursor.
  b.send(cursor_channel::message_type::shape_request,
         control_test::cat({hex("01000000"), bytes(pieces[0].payload.begin() + 8, pieces[0].payload.begin() + 12)}));
  b.pump(500ms);
  EXPECT_EQ(cursor_messages(b), 0u);

  // Alone again, the first player draws it.
  const auto before_leave = states_of(a).size();
  b.leave();
  EXPECT_TRUE(a.until([&] {
    return any_state(a, before_leave, [&](const state_t& s) { return s.kind == 5; });
  })) << process.output();

  // Sequence numbers rise by one from state to state.
  const auto all = states_of(a);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint16_t>(all[i].seq - all[i - 1].seq), 1) << i;
  }
  a.leave();
}
