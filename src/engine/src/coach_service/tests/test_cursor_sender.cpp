// A client's sender fed scripted samples: which state each case gives, when states repeat,
// when shapes go before them, and how shape requests are answered.
#include "cursor_fixture.h"

#include <algorithm>

namespace cursor_test {
namespace {

using cursor_channel::link_t;
constexpr auto shape_type = cursor_channel::message_type::shape;
constexpr auto state_type = cursor_channel::message_type::state;

enum class link_e { none, plain, composited, without_port, scaled };

std::shared_ptr<link_t> make_link(link_e kind) {
  if (kind == link_e::none) {
    return nullptr;
  }
  auto link = std::make_shared<link_t>();
  auto port = plain_port();
  if (kind == link_e::scaled) {
    port.pixels_per_point = 2.0f; // two frame pixels per desktop point
  }
  if (kind != link_e::without_port) {
    link->set_port(port);
  }
  link->set_composited(kind == link_e::composited);
  return link;
}

TEST(cursor_sender, one_sample_gives_the_state_of_its_case) {
  const auto arrow = shape(1);
  struct case_t {
    const char* name;
    std::optional<bool> mode;
    link_e link;
    std::optional<std::pair<double, double>> position;
    bool with_shape;
    bool visible;
    bool display_cursor;
    bool paused;
    // Expected; nothing at all when `sends` is false.
    bool sends;
    std::uint8_t kind;
    bool names_shape;
    float x, y, shape_scale, frame_scale;
    bool shape_first;
  } cases[] = {
      {"never a mode", {}, link_e::plain, {{480, 270}}, true, true, true, false,
       false, 0, false, 0, 0, 1, 1, false},
      {"mode 0", false, link_e::plain, {{480, 270}}, true, true, true, false,
       false, 0, false, 0, 0, 1, 1, false},
      {"drawn inside", true, link_e::plain, {{480, 270}}, true, true, true, false,
       true, 5, true, 0.25f, 0.25f, 0.5f, 1.0f, true},
      {"frame pixels per point", true, link_e::scaled, {{480, 270}}, true, true, true, false,
       true, 5, true, 0.5f, 0.5f, 1.0f, 2.0f, true},
      {"no link", true, link_e::none, {{480, 270}}, true, true, true, false,
       true, 2, true, 0, 0, 1, 1, false},
      {"composited", true, link_e::composited, {{480, 270}}, true, true, true, false,
       true, 2, true, 0, 0, 1, 1, false},
      {"composited without a shape", true, link_e::composited, {{480, 270}}, false, true, true,
       false, true, 2, false, 0, 0, 1, 1, false},
      {"at the right edge", true, link_e::plain, {{1920, 10}}, true, true, true, false,
       true, 0, false, 0, 0, 1, 1, false},
      {"outside, frame scale kept", true, link_e::scaled, {{-1, 10}}, true, true, true, false,
       true, 0, false, 0, 0, 1, 2, false},
      {"display cursor off", true, link_e::plain, {{480, 270}}, true, true, false, false,
       true, 4, true, 0.25f, 0.25f, 0.5f, 1.0f, false},
      {"hidden", true, link_e::plain, {{480, 270}}, true, false, true, false,
       true, 4, true, 0.25f, 0.25f, 0.5f, 1.0f, false},
      {"no shape yet", true, link_e::scaled, {{480, 270}}, false, true, true, false,
       true, 4, false, 0.5f, 0.5f, 2.0f, 2.0f, false},
      {"no position", true, link_e::plain, {}, true, true, true, false,
       true, 0, true, 0, 0, 1, 1, false},
      {"no port", true, link_e::without_port, {{480, 270}}, true, true, true, false,
       true, 0, true, 0, 0, 1, 1, false},
      {"paused", true, link_e::plain, {{480, 270}}, true, true, true, true,
       true, 0, false, 0, 0, 1, 1, false},
      {"paused without a link", true, link_e::none, {{480, 270}}, true, true, true, true,
       true, 0, false, 0, 0, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig_t rig{make_link(c.link)};
    // Low 32 bits of the milliseconds: 5,000,000,123 - 2^32.
    rig.now = time_point_t{} + 5'000'000'123ms;
    if (c.mode) {
      rig.sender.set_mode(*c.mode);
    }
    auto sample = rig.at(0, 0, c.with_shape ? arrow : nullptr, c.visible);
    if (c.position) {
      sample.position->x = c.position->first;
      sample.position->y = c.position->second;
    } else {
      sample.position.reset();
    }
    rig.feed(sample, 8ms, c.display_cursor, c.paused, 77);
    const auto messages = rig.take();
    if (!c.sends) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages.back().type, state_type);
    const auto pieces = std::count_if(messages.begin(), messages.end(),
                                      [](const message_t& m) { return m.type == shape_type; });
    EXPECT_EQ(pieces, c.shape_first ? 1 : 0);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(pieces) + 1);
    if (c.shape_first) {
      EXPECT_EQ(messages.front().type, shape_type);
      EXPECT_EQ(read_piece(messages.front().bytes).id, arrow->id);
    }
    const auto s = read_state(messages.back().bytes);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.shape_id, c.names_shape ? arrow->id : 0u);
    EXPECT_FLOAT_EQ(s.x, c.x);
    EXPECT_FLOAT_EQ(s.y, c.y);
    EXPECT_FLOAT_EQ(s.shape_scale, c.shape_scale);
    EXPECT_FLOAT_EQ(s.frame_scale, c.frame_scale);
    EXPECT_EQ(s.seq, 1);
    EXPECT_EQ(s.input_seq, 77u);
    EXPECT_EQ(s.time_ms, 705'032'827u);
  }
}

TEST_F(cursor_sender_test, a_mode_message_sends_on_the_next_sample_whatever_changed) {
  link->set_port(plain_port());
  const auto still = at(100, 100, shape(1));
  feed(still);
  sender.request_shape(shape(1)->id, now);
  EXPECT_TRUE(take().empty()) << "a client that does not draw gets nothing";

  sender.set_mode(true);
  feed(still);
  EXPECT_EQ(take().size(), 2u); // the piece, then the state
  feed(still);
  EXPECT_TRUE(take().empty());

  sender.set_mode(true);
  feed(still);
  auto states = take_states();
  ASSERT_EQ(states.size(), 1u) << "the shape is remembered, only the state goes";
  EXPECT_EQ(states[0].seq, 2);

  sender.set_link(link); // the same link changes nothing
  feed(still);
  EXPECT_TRUE(take().empty());

  auto other = std::make_shared<link_t>();
  other->set_port(plain_port());
  sender.set_link(other);
  feed(still);
  states = take_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].seq, 3);

  sender.set_mode(false);
  for (int i = 0; i < 300; ++i) {
    feed(at(100 + i, 100, shape(1)));
  }
  EXPECT_TRUE(take().empty()) << "mode 0 stops every message";
}

TEST(cursor_sender, a_still_cursor_repeats_its_state_once_a_second) {
  struct case_t {
    const char* name;
    link_e link;
    bool display_cursor;
    std::uint8_t kind;
  } cases[] = {
      {"drawn", link_e::plain, true, 5},
      {"composited", link_e::composited, true, 2},
      {"not drawn", link_e::plain, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig_t rig{make_link(c.link)};
    rig.sender.set_mode(true);
    const auto start = rig.now;
    for (int i = 0; i <= 2500 / 8; ++i) {
      rig.feed(rig.at(300, 200, shape(1)), 8ms, c.display_cursor);
    }
    const auto states = rig.take_states();
    ASSERT_EQ(states.size(), 3u);
    for (std::size_t i = 0; i < states.size(); ++i) {
      // Exactly one second after is more than 999,999,999 ns, so samples at 0, 1000, 2000 ms.
      const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                                (start + std::chrono::seconds{i}).time_since_epoch())
                                .count();
      EXPECT_EQ(states[i].time_ms, static_cast<std::uint32_t>(expected));
      EXPECT_EQ(states[i].seq, i + 1);
      EXPECT_EQ(states[i].kind, c.kind);
    }
  }
}

TEST(cursor_sender, a_moving_cursor_sends_every_sample_only_while_drawn) {
  struct case_t {
    const char* name;
    link_e link;
    bool display_cursor;
    double y;
    std::size_t states;
  } cases[] = {
      {"drawn", link_e::plain, true, 200, 10},
      {"not drawn", link_e::plain, false, 200, 1},
      {"composited", link_e::composited, true, 200, 1},
      {"outside", link_e::plain, true, -50, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig_t rig{make_link(c.link)};
    rig.sender.set_mode(true);
    for (int i = 0; i < 10; ++i) {
      rig.feed(rig.at(300 + i, c.y, shape(1)), 8ms, c.display_cursor);
    }
    EXPECT_EQ(rig.take_states().size(), c.states);
  }
}

TEST_F(cursor_sender_test, shape_pieces_go_before_the_first_state_naming_it) {
  link->set_port(plain_port());
  sender.set_mode(true);
  const auto big = shape(1, 16); // 1024 bytes: three pieces
  const auto small = shape(2);

  feed(at(10, 10, big));
  auto messages = take();
  ASSERT_EQ(messages.size(), 4u);
  bytes_t pixels;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(messages[i].type, shape_type);
    const auto p = read_piece(messages[i].bytes);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.id, big->id);
    EXPECT_EQ(p.width, 16);
    pixels.insert(pixels.end(), p.pixels.begin(), p.pixels.end());
  }
  EXPECT_EQ(pixels, big->pixels);
  EXPECT_EQ(read_state(messages[3].bytes).shape_id, big->id);

  feed(at(10, 10, small));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{small->id});
  feed(at(10, 10, big));
  messages = take();
  ASSERT_EQ(messages.size(), 1u) << "a shape still remembered is not sent again";
  EXPECT_EQ(read_state(messages[0].bytes).shape_id, big->id);
}

TEST_F(cursor_sender_test, the_33rd_shape_drops_the_least_recently_used) {
  link->set_port(plain_port());
  sender.set_mode(true);
  // Spaced so that each fits the pieces a client gets in a second.
  for (std::uint8_t seed = 1; seed <= 32; ++seed) {
    feed(at(10, 10, shape(seed)), 70ms);
  }
  EXPECT_EQ(take_shapes().size(), 32u);
  feed(at(10, 10, shape(1))); // to the front, not sent again
  EXPECT_TRUE(take_shapes().empty());
  feed(at(10, 10, shape(33)));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{shape(33)->id});

  // Shape 2 was the least recently used and is gone; shape 1 stays.
  now += 1s;
  sender.request_shape(shape(2)->id, now);
  EXPECT_TRUE(take().empty()) << "a shape that left the list is not answered";
  sender.request_shape(shape(1)->id, now);
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{shape(1)->id})
      << "the unanswered request started no window";
  feed(at(10, 10, shape(1)));
  EXPECT_TRUE(take_shapes().empty());
  feed(at(10, 10, shape(2)));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{shape(2)->id});
}

// An animated cursor changes its shape every sample: a client gets at most 16 pieces in a
// second, the shapes past that are skipped, and the newest one goes once there is room, so the
// control channel is never flooded and the client ends on the shape the host shows.
TEST_F(cursor_sender_test, an_animated_cursor_gets_sixteen_pieces_a_second_and_its_newest_shape) {
  link->set_port(plain_port());
  sender.set_mode(true);
  const auto start = now;
  std::vector<std::uint32_t> frames;
  for (std::uint8_t seed = 1; seed <= 60; ++seed) { // 60 shapes of one piece, 8 ms apart
    frames.push_back(shape(seed)->id);
    feed(at(10, 10, shape(seed)));
  }
  const auto burst = take_shapes();
  EXPECT_EQ(burst, std::vector<std::uint32_t>(frames.begin(), frames.begin() + 16));
  // Still on the last shape: it goes as soon as the second since the first piece has passed.
  while (now < start + 1s) {
    feed(at(10, 10, shape(60)));
    EXPECT_TRUE(take_shapes().empty()) << (now - start).count();
  }
  feed(at(10, 10, shape(60)));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{shape(60)->id});
  for (int i = 0; i < 200; ++i) {
    feed(at(10, 10, shape(60)));
  }
  EXPECT_TRUE(take_shapes().empty()) << "sent once";

  // A shape larger than the budget still goes, alone, and the next waits for its second.
  const auto large = shape(61, 64); // 16 KB: 35 pieces
  feed(at(10, 10, large));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{large->id});
  feed(at(10, 10, shape(62)));
  EXPECT_TRUE(take_shapes().empty());
  now += 1s;
  feed(at(10, 10, shape(62)));
  EXPECT_EQ(take_shapes(), std::vector<std::uint32_t>{shape(62)->id});
}

TEST_F(cursor_sender_test, shape_requests_are_answered_at_most_every_250_ms) {
  link->set_port(plain_port());
  sender.set_mode(true);
  const auto arrow = shape(1, 16);
  feed(at(10, 10, arrow));
  take();
  const auto t = now;
  struct step_t {
    const char* what;
    std::chrono::nanoseconds at;
    std::uint32_t id;
    bool answered;
  } steps[] = {
      {"an id never sent", 0ns, 99, false},
      {"the first answer", 0ns, arrow->id, true},
      {"inside the window", 249'999'999ns, arrow->id, false},
      {"the window's end", 250ms, arrow->id, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    sender.request_shape(s.id, t + s.at);
    const auto messages = take();
    if (s.answered) {
      ASSERT_EQ(messages.size(), 3u);
      for (const auto& m : messages) {
        EXPECT_EQ(m.type, shape_type);
        EXPECT_EQ(read_piece(m.bytes).id, arrow->id);
      }
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }

  now = t + 1s;
  feed(at(10, 10, arrow), 8ms, true, true);
  EXPECT_EQ(take_states().at(0).kind, 0);
  sender.request_shape(arrow->id, now);
  EXPECT_TRUE(take().empty()) << "requests are ignored while paused";
  feed(at(10, 10, arrow));
  take();
  sender.request_shape(arrow->id, now);
  EXPECT_EQ(take().size(), 3u);
}

TEST_F(cursor_sender_test, the_state_number_wraps_at_16_bits) {
  link->set_port(plain_port());
  sender.set_mode(true);
  const auto arrow = shape(1);
  std::vector<std::uint16_t> tail;
  for (int i = 0; i < 65537; ++i) {
    // In and out of the picture: every sample changes the kind.
    feed(at(i % 2 == 0 ? 10 : -10, 10, arrow), 1ms);
    if (i >= 65533) {
      for (const auto& s : take_states()) {
        tail.push_back(s.seq);
      }
    }
    sent.clear();
  }
  EXPECT_EQ(tail, (std::vector<std::uint16_t>{65534, 65535, 0, 1}));
}

} // namespace
} // namespace cursor_test
