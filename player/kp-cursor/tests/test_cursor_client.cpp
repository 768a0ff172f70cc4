// The cursor channel's client: what it takes before and after start, state ordering, shape
// requests and their pacing, what the window is told to show and when the pointer follows.

#include <gtest/gtest.h>

#include <mutex>

#include "cursor_messages.h"
#include "kp_cursor/client.h"

namespace {

using namespace kp_cursor_tests;
using kestrove_player::cursor::Client;
namespace wa = kestrove_player::cursor::warp_answer;

struct Sent {
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> list;
  kestrove_player::cursor::SendFn fn() {
    return [this](std::uint16_t t, std::span<const std::uint8_t> p) { list.emplace_back(t, std::vector(p.begin(), p.end())); };
  }
  std::size_t count(std::uint16_t type) const {
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const auto& m) { return m.first == type; }));
  }
};

TEST(CursorClient, ClientDrawsIsToldAtStartAndOnEveryChange) {
  Client c;
  Sent sent;
  c.set_client_draws(true); // not started: kept, nothing sent
  c.start(true, sent.fn());
  ASSERT_EQ(sent.list.size(), 1u);
  EXPECT_EQ(sent.list[0].first, 0x5642);
  EXPECT_EQ(sent.list[0].second, (std::vector<std::uint8_t>{1, 1, 0, 0}));
  c.set_client_draws(true); // unchanged
  c.set_client_draws(false);
  ASSERT_EQ(sent.list.size(), 2u);
  EXPECT_EQ(sent.list[1].second, (std::vector<std::uint8_t>{1, 0, 0, 0}));

  // A channel the host does not offer takes nothing and sends nothing.
  Client off;
  Sent none;
  off.set_client_draws(true);
  off.start(false, none.fn());
  EXPECT_FALSE(off.receive(0x5641, state(1, 1, 0, 0.5f, 0.5f), 0));
  off.set_client_draws(false);
  EXPECT_TRUE(none.list.empty());
}

TEST(CursorClient, StatesAreTakenOnlyWhenNewerBySequence) {
  Client c;
  c.start(true, nullptr);
  c.stop();
  EXPECT_FALSE(c.receive(0x5641, state(1, 1, 0, 0, 0), 0));
  c.start(true, nullptr);
  struct Step {
    std::uint16_t seq;
    bool taken;
  };
  const Step steps[] = {{6, true}, {5, false}, {6, false}, {7, true}, {65535, false} /* 7 − 65535 wraps to +8 */,
                        {100, true}, {32868, false} /* half way round counts as older */};
  for (const auto& s : steps) EXPECT_EQ(c.receive(0x5641, state(s.seq, 1, 0, 0, 0), 0), s.taken) << s.seq;
  Client w;
  w.start(true, nullptr);
  EXPECT_TRUE(w.receive(0x5641, state(65535, 1, 0, 0, 0), 0));
  EXPECT_TRUE(w.receive(0x5641, state(0, 1, 0, 0, 0), 0)) << "0 follows 65535";
  auto short_state = state(1, 1, 0, 0, 0);
  short_state.resize(31);
  EXPECT_FALSE(w.receive(0x5641, short_state, 0));
}

TEST(CursorClient, AMissingShapeIsRequestedAtMostOncePerSecond) {
  Client c;
  Sent sent;
  c.start(true, sent.fn());
  struct Step {
    std::uint64_t at;
    std::size_t requests; // after this state
  };
  const Step steps[] = {{1000, 1}, {1500, 1}, {1999, 1}, {2000, 2}, {2400, 2}, {3100, 3}};
  std::uint16_t seq = 0;
  for (const auto& s : steps) {
    ++seq;
    c.receive(0x5641, state(seq, 1, 42, 0.1f * seq, 0.5f), s.at);
    EXPECT_EQ(sent.count(0x5643), s.requests) << s.at;
  }
  EXPECT_EQ(sent.list.back().second, (std::vector<std::uint8_t>{1, 0, 0, 0, 42, 0, 0, 0}));
  // A shape being assembled is not asked for; a shape piece also runs the check.
  c.receive(0x5640, piece({.index = 0, .count = 2, .id = 42, .width = 16, .height = 16}, {}), 9000);
  c.receive(0x5641, state(++seq, 1, 42, 0.2f, 0.5f), 9000);
  EXPECT_EQ(sent.count(0x5643), 3u);
  // Complete: no more requests; id 0 never asks.
  EXPECT_TRUE(c.receive(0x5640, piece({.index = 1, .count = 2, .id = 42, .width = 16, .height = 16}, {}), 9100));
  c.receive(0x5641, state(++seq, 1, 42, 0.3f, 0.5f), 20000);
  c.receive(0x5641, state(++seq, 1, 0, 0.3f, 0.5f), 30000);
  EXPECT_EQ(sent.count(0x5643), 3u);
}

TEST(CursorClient, ThePresentationFollowsTheFlagsAndTheCache) {
  Client c;
  c.start(true, nullptr);
  c.receive(0x5640, piece({.id = 5}, {}), 0);
  c.receive(0x5641, state(1, 0x1, 5, 0.5f, 0.5f, 0), 0);
  EXPECT_FALSE(c.presentation()) << "the player does not draw";
  c.set_client_draws(true);
  auto p = c.presentation();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->known);
  EXPECT_EQ(p->shape->id, 5u);
  EXPECT_EQ(p->scale, 1) << "scale 0 means 1";
  c.receive(0x5641, state(2, 0x1, 6, 0.5f, 0.5f, 1.5f), 0);
  p = c.presentation();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->known);
  EXPECT_EQ(p->scale, 1.5);
  c.receive(0x5641, state(3, 0x3, 5, 0.5f, 0.5f), 0);
  EXPECT_FALSE(c.presentation()) << "already in the picture";
  c.receive(0x5641, state(4, 0x0, 5, 0.5f, 0.5f), 0);
  EXPECT_FALSE(c.presentation()) << "hidden";
}

TEST(CursorClient, ThePointerMovesOnlyAfterRestingForTheRoundTripPlus250MsAndOncePerPosition) {
  Client c;
  c.start(true, nullptr);
  c.set_client_draws(true);
  c.receive(0x5641, state(1, 0x5, 0, 0.75f, 0.25f), 0);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(c.warp(10'000, 40, 1920, 1080, 960, 540))) << "local pointer unknown";
  c.report_local_pointer(0.25, 0.25, 10'000);
  auto a = c.warp(10'100, 40, 1920, 1080, 960, 540);
  ASSERT_TRUE(std::holds_alternative<wa::AskAgain>(a));
  EXPECT_EQ(std::get<wa::AskAgain>(a).at_ms, 10'290u);
  EXPECT_TRUE(std::holds_alternative<wa::AskAgain>(c.warp(10'289, 40, 1920, 1080, 960, 540)));
  a = c.warp(10'290, 40, 1920, 1080, 960, 540);
  ASSERT_TRUE(std::holds_alternative<wa::To>(a));
  EXPECT_FLOAT_EQ(static_cast<float>(std::get<wa::To>(a).x), 0.75f);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(c.warp(20'000, 40, 1920, 1080, 960, 540))) << "once per position";
  // The same position again does not clear the warp; a new one does.
  c.report_local_pointer(0.1, 0.1, 20'000);
  c.receive(0x5641, state(2, 0x5, 0, 0.75f, 0.25f), 20'000);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(c.warp(30'000, 0, 1920, 1080, 960, 540)));
  c.receive(0x5641, state(3, 0x5, 0, 0.5f, 0.25f), 30'000);
  EXPECT_TRUE(std::holds_alternative<wa::To>(c.warp(30'250, 0, 1920, 1080, 960, 540)));

  // Near enough: within one region point (2 frame pixels here) on both axes.
  Client n;
  n.start(true, nullptr);
  n.set_client_draws(true);
  n.receive(0x5641, state(1, 0x5, 0, 0.5f, 0.5f), 0);
  n.report_local_pointer(0.5 + 1.9 / 1920, 0.5 - 1.9 / 1080, 0);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(n.warp(5000, 0, 1920, 1080, 960, 540)));
  n.report_local_pointer(0.5 + 2.01 / 1920, 0.5, 0);
  EXPECT_TRUE(std::holds_alternative<wa::To>(n.warp(5000, 0, 1920, 1080, 960, 540)));
  // Outside the frame (bit 2 clear) or drawn into the picture: no warp.
  n.receive(0x5641, state(2, 0x1, 0, 0.1f, 0.1f), 0);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(n.warp(9000, 0, 1920, 1080, 960, 540)));
  n.receive(0x5641, state(3, 0x7, 0, 0.2f, 0.1f), 0);
  EXPECT_TRUE(std::holds_alternative<wa::NoWarp>(n.warp(9000, 0, 1920, 1080, 960, 540)));
}

TEST(CursorClient, OnlyOneWindowUpdateIsPendingAtATime) {
  Client c;
  EXPECT_TRUE(c.request_update());
  EXPECT_FALSE(c.request_update());
  c.clear_update_request();
  EXPECT_TRUE(c.request_update());
}

} // namespace
