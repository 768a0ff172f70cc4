// The input stream's builders and queue: packet types by host generation, the host's refusals,
// the results of a full, stopped or unstarted stream, and the coalescing of high-rate input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_input/stream.h"

using namespace gs_input::stream;
namespace pk = gs_input::packet;

namespace {

constexpr HostVersion engine{7, 1, 431, -1};
constexpr HostVersion gfe{7, 1, 431, 0};

// A clock nobody reads here.
class NoClock : public InputClock {
public:
  std::uint64_t millis() override { return 0; }
  void sleep_ms(std::uint64_t) override {}
};

struct stream_t {
  explicit stream_t(HostVersion version, std::uint32_t features = 3)
      : s{HostFacts{version, features}, std::make_shared<NoClock>()} {
    s.set_logger([this](std::string_view line) { warnings.emplace_back(line); });
    s.start();
    // The start packet of 7.1 hosts is not under test here.
    auto l = s.lock();
    while (!l->queue.empty() && l->queue.front().packet.type() == pk::type::start) {
      (void)l->queue.pop_front();
    }
  }
  std::vector<Entry> take() {
    auto l = s.lock();
    std::vector<Entry> out;
    while (!l->queue.empty()) {
      out.push_back(l->queue.pop_front());
    }
    return out;
  }
  InputStream s;
  std::vector<std::string> warnings;
};

std::uint16_t le16(const Entry& e, std::size_t at) {
  return static_cast<std::uint16_t>(e.packet.bytes[at] | (e.packet.bytes[at + 1] << 8));
}

} // namespace

TEST(InputStream, AFullQueueDropsTheNewestWithOneWarningEach) {
  stream_t t{engine};
  int queued = 0;
  int full = 0;
  for (int i = 0; i < 200; ++i) {
    const int rc = t.s.send(KeyEvent{0x41, 0, 0, 0});
    queued += rc == result::queued;
    full += rc == result::queue_full;
  }
  EXPECT_EQ(queued, 150);
  EXPECT_EQ(full, 50);
  EXPECT_EQ(t.warnings.size(), 50u);
  EXPECT_EQ(t.warnings.front(), "Input queue reached maximum size limit");
  const auto entries = t.take();
  ASSERT_EQ(entries.size(), 150u);
  EXPECT_EQ(entries.front().sequence + 149, entries.back().sequence) << "older ones kept";
}

TEST(InputStream, StoppedOrNotStartedStreamsRefuseEverything) {
  InputStream s{HostFacts{engine, 3}, std::make_shared<NoClock>()};
  EXPECT_EQ(s.send(KeyEvent{}), result::not_started);
  s.start();
  EXPECT_EQ(s.queued(), 1u) << "the start packet";
  s.stop();
  const InputEvent events[] = {KeyEvent{},           TextEvent{"a"},          MouseMoveEvent{1, 1},
                               MousePositionEvent{}, MouseButtonEvent{},      ScrollEvent{120},
                               HScrollEvent{120},    TouchEvent{},            PenEvent{},
                               GamepadStateEvent{},  GamepadArrivalEvent{},   GamepadTouchEvent{},
                               GamepadMotionEvent{0, 1, 0, 0, 0}, GamepadBatteryEvent{}};
  for (const auto& e : events) {
    EXPECT_EQ(s.send(e), result::not_started) << e.index();
  }
  EXPECT_EQ(s.send_input_seq_marker(1), result::not_started);
}

TEST(InputStream, StartPacketOnlyFrom71) {
  for (const auto& [version, expected] :
       std::vector<std::pair<HostVersion, std::size_t>>{{{7, 1, 0, 0}, 1}, {{7, 0, 9, 0}, 0},
                                                        {{8, 0, 0, 0}, 1}, {{6, 9, 9, 0}, 0}}) {
    InputStream s{HostFacts{version, 0}, std::make_shared<NoClock>()};
    s.start();
    EXPECT_EQ(s.queued(), expected) << version[0] << "." << version[1];
  }
}

TEST(InputStream, TypesChannelsAndRefusalsByHost) {
  struct row_t {
    const char* what;
    HostVersion version;
    std::uint32_t features;
    InputEvent event;
    int rc;
    std::uint32_t type; // 0: nothing queued
    std::uint8_t channel;
    bool reliable;
  };
  const HostVersion gen4{4, 0, 0, 0};
  const row_t rows[] = {
      {"key", engine, 0, KeyEvent{0x41, 0, 0, 0}, 0, pk::type::key_down, 2, true},
      {"key up", engine, 0, KeyEvent{0x41, 1, 0, 0}, 0, pk::type::key_up, 2, true},
      {"button press", engine, 0, MouseButtonEvent{1, 0}, 0, pk::type::button_press, 3, true},
      {"button release, older host", gen4, 0, MouseButtonEvent{1, 1}, 0,
       pk::type::button_release_old, 3, true},
      {"move, older host", gen4, 0, MouseMoveEvent{1, 0}, 0, pk::type::rel_mouse_old, 3, true},
      {"scroll, older host", gen4, 0, ScrollEvent{120}, 0, pk::type::scroll_old, 3, true},
      {"hscroll", engine, 0, HScrollEvent{-120}, 0, pk::type::hscroll, 3, true},
      {"hscroll 0 sends nothing", engine, 0, HScrollEvent{0}, 0, 0, 0, true},
      {"hscroll to another host", gfe, 3, HScrollEvent{120}, result::unsupported, 0, 0, true},
      {"touch down", engine, 1, TouchEvent{{2}}, 0, pk::type::touch, 5, true},
      {"touch move", engine, 1, TouchEvent{{0}}, 0, pk::type::touch, 5, false},
      {"touch without the feature", engine, 2, TouchEvent{{2}}, result::unsupported, 0, 0, true},
      {"controller touch", engine, 2, GamepadTouchEvent{17, 3}, 0, pk::type::controller_touch,
       0x11, false},
      {"controller touch without the feature", engine, 1, GamepadTouchEvent{}, result::unsupported,
       0, 0, true},
      {"battery", engine, 0, GamepadBatteryEvent{2, 1, 50}, 0, pk::type::controller_battery, 0x12,
       true},
      {"battery to another host", gfe, 3, GamepadBatteryEvent{}, result::unsupported, 0, 0, true},
      {"motion type 3", engine, 3, GamepadMotionEvent{0, 3}, result::invalid_motion_type, 0, 0,
       true},
      {"motion without the feature", engine, 1, GamepadMotionEvent{0, 1},
       result::unsupported, 0, 0, true},
      {"motion", engine, 2, GamepadMotionEvent{18, 1, 1, 2, 3}, 0, pk::type::controller_motion,
       0x22, false},
      {"gamepad, older host", gen4, 0, GamepadStateEvent{5}, 0, pk::type::multi_controller_old,
       0x11, true},
      {"gamepad, major 3", {3, 0, 0, 0}, 0, GamepadStateEvent{}, 0, pk::type::old_gamepad, 0x10,
       true},
  };
  for (const auto& row : rows) {
    stream_t t{row.version, row.features};
    EXPECT_EQ(t.s.send(row.event), row.rc) << row.what;
    const auto entries = t.take();
    if (row.type == 0) {
      EXPECT_TRUE(entries.empty()) << row.what;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << row.what;
    EXPECT_EQ(entries[0].packet.type(), row.type) << row.what;
    EXPECT_EQ(entries[0].channel, row.channel) << row.what;
    EXPECT_EQ(entries[0].reliable, row.reliable) << row.what;
  }
}

TEST(InputStream, KeyboardFixUpsForOlderHostsOnly) {
  struct row_t {
    std::uint16_t key;
    std::uint8_t modifiers;
    std::uint8_t expected;
  };
  const row_t rows[] = {{0x5B, 0x18, 0x00}, {0x5C, 0x0F, 0x07}, {0xA0, 0x00, 0x01},
                        {0xA1, 0x01, 0x00}, {0xA2, 0x10, 0x02}, {0xA3, 0x02, 0x00},
                        {0xA4, 0x00, 0x04}, {0x01A5, 0x04, 0x00}, {0x41, 0x1F, 0x0F}};
  for (const auto& row : rows) {
    stream_t older{gfe};
    older.s.send(KeyEvent{row.key, 0, row.modifiers, 0x80});
    stream_t ours{engine};
    ours.s.send(KeyEvent{row.key, 0, row.modifiers, 0x80});
    const auto a = older.take().at(0);
    const auto b = ours.take().at(0);
    EXPECT_EQ(a.packet.bytes[11], row.expected) << std::hex << row.key;
    EXPECT_EQ(a.packet.bytes[8], 0) << "flags cleared";
    EXPECT_EQ(b.packet.bytes[11], row.modifiers) << "unchanged for the engine";
    EXPECT_EQ(b.packet.bytes[8], 0x80);
  }
}

TEST(InputStream, MotionKeepsOnePlaceholderWithTheLatestValues) {
  stream_t t{engine};
  EXPECT_EQ(t.s.send(MouseMoveEvent{5, 0}), 0);
  EXPECT_EQ(t.s.send(MouseMoveEvent{7, -2}), 0);
  EXPECT_EQ(t.s.send(MouseMoveEvent{0, 0}), 0);
  EXPECT_EQ(t.s.send(MousePositionEvent{1, 2, 100, 100}), 0);
  EXPECT_EQ(t.s.send(MousePositionEvent{3, 4, 200, 100}), 0);
  EXPECT_EQ(t.s.send(GamepadMotionEvent{1, 2, 1, 1, 1}), 0);
  EXPECT_EQ(t.s.send(GamepadMotionEvent{1, 2, 0, 0, 0}), 0);
  EXPECT_EQ(t.s.send(GamepadMotionEvent{1, 1, 9, 9, 9}), 0) << "another type of the same pad";
  EXPECT_EQ(t.s.queued(), 4u);
  auto l = t.s.lock();
  EXPECT_EQ(l->rel_dx, 12);
  EXPECT_EQ(l->rel_dy, -2);
  EXPECT_TRUE(l->rel_pending);
  EXPECT_EQ(l->abs_x, 3);
  EXPECT_EQ(l->abs_width, 200);
  EXPECT_EQ(l->motion[1][1].x, 0.0f);
  EXPECT_TRUE(l->motion[1][1].pending);
  EXPECT_EQ(l->motion[1][0].z, 9.0f);
}

TEST(InputStream, GamepadStatesMergeUntilAButtonChanges) {
  stream_t t{engine};
  EXPECT_EQ(t.s.send(GamepadStateEvent{1, 1, 0x1000, 0, 0, 100, 0, 0, 0}), 0);
  EXPECT_EQ(t.s.send(GamepadStateEvent{1, 1, 0x1000, 0, 0, 200, 0, 0, 0}), 0);
  EXPECT_EQ(t.s.queued(), 1u);
  EXPECT_EQ(t.s.send(GamepadStateEvent{1, 1, 0x1001, 0, 0, 200, 0, 0, 0}), 0);
  EXPECT_EQ(t.s.send(GamepadStateEvent{2, 1, 0x1001, 0, 0, 200, 0, 0, 0}), 0) << "another pad";
  const auto entries = t.take();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(static_cast<std::int16_t>(le16(entries[0], 20)), 200) << "the second state";
  EXPECT_EQ(le16(entries[1], 16), 0x1001);
  EXPECT_EQ(entries[2].channel, 0x12);
}

TEST(InputStream, GamepadButtonWordsAndControllerNumbersByHost) {
  stream_t ours{engine};
  ours.s.send(GamepadStateEvent{17, 0xFFFF, 0x00230001, 0, 0, 0, 0, 0, 0});
  ours.s.send(GamepadStateEvent{3, 1, 0xFFFF8001, 0, 0, 0, 0, 0, 0});
  auto e = ours.take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(le16(e[0], 10), 1) << "modulo 16";
  EXPECT_EQ(le16(e[0], 12), 0xFFFF);
  EXPECT_EQ(le16(e[0], 16), 0x0001);
  EXPECT_EQ(le16(e[0], 30), 0x0023) << "the high word";
  EXPECT_EQ(le16(e[1], 16), 0x8001) << "bit 31: a sign-extended 16-bit word";
  EXPECT_EQ(le16(e[1], 30), 0);

  stream_t older{gfe};
  older.s.send(GamepadStateEvent{6, 0xFF, 0x00200001, 0, 0, 0, 0, 0, 0});
  e = older.take();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(le16(e[0], 10), 2) << "modulo 4";
  EXPECT_EQ(le16(e[0], 12), 0x0F) << "four pads";
  EXPECT_EQ(le16(e[0], 16), 0x0401) << "bit 21 as bit 10";
  EXPECT_EQ(le16(e[0], 30), 0);
}

TEST(InputStream, ArrivalThenAnEmptyState) {
  stream_t ours{engine};
  EXPECT_EQ(ours.s.send(GamepadArrivalEvent{1, 2, 0x0100, 0xFFFF, 0x3}), 0);
  auto e = ours.take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].packet.type(), pk::type::controller_arrival);
  EXPECT_EQ(le16(e[0], 10), 0x0108) << "bit 8 also sets bit 3";
  EXPECT_EQ(e[1].packet.type(), pk::type::multi_controller);
  EXPECT_EQ(le16(e[1], 12), 0x3);

  stream_t older{gfe};
  EXPECT_EQ(older.s.send(GamepadArrivalEvent{1, 2, 0x0100, 0xFFFF, 0x3}), 0);
  e = older.take();
  ASSERT_EQ(e.size(), 1u) << "no arrival packet to older hosts";
  EXPECT_EQ(e[0].packet.type(), pk::type::multi_controller);
}

TEST(InputStream, WholeNotchScrolling) {
  stream_t t{gfe};
  EXPECT_EQ(t.s.send(ScrollEvent{40}), 0);
  EXPECT_EQ(t.s.send(ScrollEvent{40}), 0);
  EXPECT_EQ(t.s.queued(), 0u);
  EXPECT_EQ(t.s.send(ScrollEvent{40}), 0);
  EXPECT_EQ(t.s.queued(), 1u);
  EXPECT_EQ(t.s.send(ScrollEvent{-10}), 0);
  EXPECT_EQ(t.s.lock()->scroll_accumulator, -10) << "the opposite sign starts anew";
  EXPECT_EQ(t.s.send(ScrollEvent{-250}), 0);
  auto e = t.take();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].packet.bytes[8], 0x00);
  EXPECT_EQ(e[0].packet.bytes[9], 120);
  EXPECT_EQ(e[1].packet.bytes[9], 0x88) << "-120";
  EXPECT_EQ(e[2].packet.bytes[9], 0x88);
  EXPECT_EQ(t.s.lock()->scroll_accumulator, -20);

  // 7.1.408 and the engine take any amount.
  for (const HostVersion v : {HostVersion{7, 1, 408, 0}, engine}) {
    stream_t any{v};
    EXPECT_EQ(any.s.send(ScrollEvent{40}), 0);
    EXPECT_EQ(any.s.queued(), 1u);
  }
}

TEST(InputStream, PenReliableOnStateChangesAndButtonChanges) {
  stream_t t{engine, 1};
  pk::Pen hover;
  hover.event_type = 0;
  EXPECT_EQ(t.s.send(PenEvent{hover}), 0);
  hover.pen_buttons = 1;
  EXPECT_EQ(t.s.send(PenEvent{hover}), 0);
  pk::Pen down = hover;
  down.event_type = 1;
  EXPECT_EQ(t.s.send(PenEvent{down}), 0);
  const auto e = t.take();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_FALSE(e[0].reliable);
  EXPECT_TRUE(e[1].reliable) << "the buttons changed";
  EXPECT_TRUE(e[2].reliable);

  stream_t without{engine, 2};
  hover.pen_buttons = 2;
  EXPECT_EQ(without.s.send(PenEvent{hover}), result::unsupported);
  EXPECT_EQ(without.s.lock()->last_pen_buttons, 0) << "nothing built, nothing recorded";
}

TEST(InputStream, MarkerFollowsOnTheLastChannel) {
  stream_t t{engine};
  t.s.send(MouseButtonEvent{1, 0});
  EXPECT_EQ(t.s.send_input_seq_marker(77), 0);
  t.s.send(KeyEvent{0x41, 0, 0, 0});
  EXPECT_EQ(t.s.send_input_seq_marker(78), 0);
  const auto e = t.take();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1].packet.type(), pk::type::input_seq_marker);
  EXPECT_EQ(e[1].channel, 3);
  EXPECT_TRUE(e[1].reliable);
  EXPECT_EQ(e[1].packet.bytes[11], 77);
  EXPECT_EQ(e[3].channel, 2);
}

TEST(InputStream, TextIsOneEntryAndEmptyTextNothing) {
  stream_t t{engine};
  EXPECT_EQ(t.s.send(TextEvent{""}), 0);
  EXPECT_EQ(t.s.send(TextEvent{std::string(100, 'a')}), 0);
  const auto e = t.take();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].packet.type(), pk::type::unicode);
  EXPECT_EQ(e[0].text.size(), 100u);
  EXPECT_EQ(e[0].channel, 2);
}
