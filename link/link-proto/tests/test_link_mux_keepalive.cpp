// Keepalive pings and the idle time-out, in time moved by hand.

#include "mux_peer.h"

#include <gtest/gtest.h>

#include <functional>

namespace link_proto::mux::test {
namespace {

using namespace std::chrono_literals;

TEST(LinkMuxKeepalive, PingsCountUpOncePerInterval)
{
  peer_t peer; // read Ping 1, sent at start
  peer.settle();
  // Not a moment early: a ping answered now comes before any second Ping.
  peer.clock().advance(15s - 1ms);
  peer.settle();
  peer.expect_alive();
  peer.clock().advance(1ms);
  EXPECT_EQ(describe(peer.next()), "Ping 2");
  peer.settle();
  peer.clock().advance(15s);
  EXPECT_EQ(describe(peer.next()), "Ping 3");
}

TEST(LinkMuxKeepalive, LateTickDelaysTheFollowingOnes)
{
  peer_t peer;
  peer.settle();
  // Two periods at once: one tick, not two, and the next one period after it.
  peer.clock().advance(30s);
  EXPECT_EQ(describe(peer.next()), "Ping 2");
  peer.settle();
  peer.clock().advance(15s - 1ms);
  peer.settle();
  peer.expect_alive();
  peer.clock().advance(1ms);
  EXPECT_EQ(describe(peer.next()), "Ping 3");
}

TEST(LinkMuxKeepalive, NoBinaryMessageFor45sClosesTheTunnel)
{
  peer_t peer;
  auto stream = peer.open(1);
  for (int ping = 2; ping <= 3; ++ping) {
    peer.settle();
    peer.clock().advance(15s);
    EXPECT_EQ(describe(peer.next()), "Ping " + std::to_string(ping));
  }
  // The Open at start was the last activity; ticks at 15 s and 30 s found it recent enough.
  EXPECT_TRUE(peer.logs().with_message("tunnel idle for 45s; closing").empty());
  peer.settle();
  peer.clock().advance(15s);
  peer.expect_closed();

  const auto idle = peer.logs().with_message("tunnel idle for 45s; closing");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].target, "link_proto::mux");
  EXPECT_EQ(idle[0].level, log_level_e::info);
  EXPECT_TRUE(idle[0].fields.empty());
  EXPECT_TRUE(peer.mux().closed());
  EXPECT_FALSE(peer.mux().accept().has_value());
  EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(), "tunnel connection lost");
}

struct keeper_case_t {
  const char* name;
  std::function<void(peer_t&)> send;
  bool keeps_open;
};

void PrintTo(const keeper_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxKeeper : public ::testing::TestWithParam<keeper_case_t> {};

TEST_P(LinkMuxKeeper, SentEvery15s)
{
  peer_t peer;
  const auto& keeper = GetParam();
  int ping = 1;
  // Six periods: twice the idle time-out.
  for (int period = 0; period < 6; ++period) {
    keeper.send(peer);
    peer.settle();
    peer.clock().advance(15s);
    if (!keeper.keeps_open && period == 2) {
      peer.expect_closed();
      EXPECT_EQ(peer.logs().with_message("tunnel idle for 45s; closing").size(), 1u);
      return;
    }
    EXPECT_EQ(describe(peer.next()), "Ping " + std::to_string(++ping));
  }
  EXPECT_TRUE(keeper.keeps_open);
  EXPECT_FALSE(peer.mux().closed());
  EXPECT_TRUE(peer.logs().records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keepers, LinkMuxKeeper,
    ::testing::Values(
        keeper_case_t{"PongFrame", [](peer_t& p) { p.send(pong_t{1}); }, true},
        keeper_case_t{"WebSocketPing",
                      [](peer_t& p) { p.local().inject(message_kind_e::ping, {1, 2}); }, false},
        keeper_case_t{"WebSocketPong",
                      [](peer_t& p) { p.local().inject(message_kind_e::pong, {1, 2}); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkMuxKeepalive, PingFrameGetsPongWithItsValue)
{
  peer_t peer;
  peer.send(ping_t{0xfedcba9876543210ull});
  EXPECT_EQ(describe(peer.next()), "Pong " + std::to_string(0xfedcba9876543210ull));
}

} // namespace
} // namespace link_proto::mux::test
