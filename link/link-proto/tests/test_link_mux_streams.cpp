// Accepting streams, their release, and what becomes of them when the tunnel goes.

#include "mux_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace link_proto::mux::test {
namespace {

TEST(LinkMuxAccept, OpenCarriesTheRequestHead)
{
  peer_t peer;
  peer.send(open_t{11, true, "POST", "/api/v1/run?x=1", {{"Host", "a"}, {"x-two", "1"}, {"x-two", "2"}}});
  auto incoming = peer.mux().accept();
  ASSERT_TRUE(incoming.has_value());
  EXPECT_TRUE(incoming->upgrade);
  EXPECT_EQ(incoming->method, "POST");
  EXPECT_EQ(incoming->path, "/api/v1/run?x=1");
  EXPECT_EQ(incoming->headers, (header_list_t{{"Host", "a"}, {"x-two", "1"}, {"x-two", "2"}}));
  EXPECT_EQ(incoming->sender.id(), 11u);
  EXPECT_EQ(incoming->receiver.id(), 11u);
}

TEST(LinkMuxAccept, OpenBeyondMaxStreamsIsRefusedWithoutAnEntry)
{
  peer_t peer;
  std::vector<incoming_stream_t> live;
  for (std::uint32_t id = 1; id <= 256; ++id) {
    live.push_back(peer.open(id));
  }
  peer.send(open_t{257, false, "GET", "/", {}});
  EXPECT_EQ(describe(peer.next()), "Reset 257 Refused");
  // No entry: frames for it are dropped, and its id is free to open once there is room.
  peer.send(data_frame(257, 10));
  peer.send(end_t{257});
  peer.expect_alive();
  EXPECT_EQ(peer.remote().queued(), 0u);
  live.front().sender.reset(reset_code_e::upstream);
  EXPECT_EQ(describe(peer.next()), "Reset 1 Upstream");
  live.erase(live.begin());
  auto again = peer.open(257, "/again");
  EXPECT_EQ(again.path, "/again");
  EXPECT_FALSE(peer.mux().closed());
  EXPECT_TRUE(peer.logs().records().empty());
}

TEST(LinkMuxAccept, FullAcceptQueueRefusesAndKeepsReading)
{
  peer_t peer;
  for (std::uint32_t id = 1; id <= ACCEPT_QUEUE + 1; ++id) {
    peer.send(open_t{id, false, "GET", "/", {}});
  }
  EXPECT_EQ(describe(peer.next()), "Reset 65 Refused");
  peer.expect_alive();
  for (std::uint32_t id = 1; id <= ACCEPT_QUEUE; ++id) {
    auto incoming = peer.mux().accept();
    ASSERT_TRUE(incoming.has_value());
    EXPECT_EQ(incoming->sender.id(), id);
  }
  // The refused stream left nothing behind: its id opens again.
  EXPECT_EQ(peer.open(65).sender.id(), 65u);
}

TEST(LinkMuxAccept, ReusedLiveIdClosesTheTunnel)
{
  peer_t peer;
  auto first = peer.open(5);
  peer.send(open_t{5, false, "GET", "/again", {}});
  peer.expect_closed();
  const auto reused = peer.logs().with_message("peer reused a live stream id");
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].level, log_level_e::warn);
  EXPECT_EQ(reused[0].fields, (std::map<std::string, std::string>{{"stream", "5"}}));
  EXPECT_FALSE(peer.mux().accept().has_value());
  EXPECT_EQ(std::get<stream_error_t>(first.receiver.recv()).text(), "tunnel connection lost");
}

// What the two halves did before they were dropped, and the frames that follow the drop.
struct release_case_t {
  const char* name;
  std::function<void(peer_t&, incoming_stream_t&)> before;
  std::vector<std::string> sent_at_release;
};

void PrintTo(const release_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxRelease : public ::testing::TestWithParam<release_case_t> {};

TEST_P(LinkMuxRelease, DroppingBothHalves)
{
  const auto& c = GetParam();
  peer_t peer;
  auto stream = peer.open(5);
  c.before(peer, stream);
  // What `before` itself made the multiplexer send does not count towards the release.
  peer.until_fence();
  stream = {};
  EXPECT_EQ(describe(peer.until_fence()), c.sent_at_release);
  // Released, the id may be opened again.
  auto again = peer.open(5, "/again");
  EXPECT_EQ(again.path, "/again");
  EXPECT_FALSE(peer.mux().closed());
}

void finish(peer_t&, incoming_stream_t& s)
{
  EXPECT_FALSE(s.sender.finish().has_value());
}

void read_end(peer_t& p, incoming_stream_t& s)
{
  p.send(end_t{5});
  EXPECT_TRUE(std::holds_alternative<stream_end_t>(s.receiver.recv()));
  // Ended stays ended.
  EXPECT_TRUE(std::holds_alternative<stream_end_t>(s.receiver.recv()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkMuxRelease,
    ::testing::Values(
        release_case_t{"AfterFinishAndEnd",
                       [](peer_t& p, incoming_stream_t& s) {
                         finish(p, s);
                         read_end(p, s);
                       },
                       {}},
        release_case_t{"Untouched", [](peer_t&, incoming_stream_t&) {}, {"Reset 5 Cancel"}},
        release_case_t{"AfterFinishOnly", finish, {"Reset 5 Cancel"}},
        release_case_t{"AfterEndOnly", read_end, {"Reset 5 Cancel"}},
        release_case_t{"EndArrivedButUnread",
                       [](peer_t& p, incoming_stream_t& s) {
                         finish(p, s);
                         p.send(end_t{5});
                         p.settle();
                       },
                       {"Reset 5 Cancel"}},
        release_case_t{"AfterLocalReset",
                       [](peer_t&, incoming_stream_t& s) {
                         s.sender.reset(reset_code_e::upstream);
                         // At most once per stream.
                         s.sender.reset(reset_code_e::cancel);
                       },
                       {}},
        release_case_t{"AfterPeerReset",
                       [](peer_t& p, incoming_stream_t& s) {
                         p.send(reset_t{5, reset_code_e::cancel});
                         EXPECT_EQ(std::get<stream_error_t>(s.receiver.recv()).text(),
                                   "stream reset by peer (Cancel)");
                       },
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkMuxRelease, LocalResetSendsOneResetAndFailsBothHalves)
{
  peer_t peer;
  auto stream = peer.open(5);
  stream.sender.reset(reset_code_e::too_large);
  stream.sender.reset(reset_code_e::upstream);
  EXPECT_EQ(describe(peer.until_fence()), std::vector<std::string>{"Reset 5 TooLarge"});
  EXPECT_EQ(stream.sender.send(bytes_of(3)), (stream_error_t{stream_error_e::reset}));
  EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(),
            "stream reset by peer (TooLarge)");
}

TEST(LinkMuxRelease, OldHalvesOfAReusedIdLeaveTheNewStreamAlone)
{
  peer_t peer;
  auto old_stream = peer.open(5);
  peer.send(reset_t{5, reset_code_e::cancel});
  peer.settle();
  auto new_stream = peer.open(5, "/new");
  old_stream = {};
  EXPECT_TRUE(peer.until_fence().empty());
  peer.send(data_frame(5, 4));
  EXPECT_EQ(std::get<bytes_t>(new_stream.receiver.recv()).size(), 4u);
}

// How the tunnel goes away.
struct loss_case_t {
  const char* name;
  std::function<void(peer_t&)> lose;
};

void PrintTo(const loss_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxTunnelLoss : public ::testing::TestWithParam<loss_case_t> {};

TEST_P(LinkMuxTunnelLoss, StreamsDrainThenFail)
{
  peer_t peer;
  auto reading = peer.open(1);
  auto ending = peer.open(2);
  auto sending = peer.open(3);
  peer.send(data_frame(1, 10, 1));
  peer.send(data_frame(1, 20, 2));
  peer.send(data_frame(2, 30, 3));
  peer.send(end_t{2});
  {
    auto sent = std::async(std::launch::async,
                           [&] { return sending.sender.send(bytes_of(INITIAL_WINDOW)); });
    for (std::uint64_t frame = 0; frame < INITIAL_WINDOW / MAX_DATA; ++frame) {
      ASSERT_EQ(describe(peer.next()), "Data 3 32768");
    }
    ASSERT_FALSE(sent.get().has_value());
  }
  peer.settle();
  auto waiting = std::async(std::launch::async, [&] { return sending.sender.send(bytes_of(5)); });

  GetParam().lose(peer);

  EXPECT_EQ(waiting.get(), (stream_error_t{stream_error_e::connection_lost}));
  EXPECT_EQ(std::get<bytes_t>(reading.receiver.recv()).size(), 10u);
  EXPECT_EQ(std::get<bytes_t>(reading.receiver.recv()).size(), 20u);
  EXPECT_EQ(std::get<stream_error_t>(reading.receiver.recv()).text(), "tunnel connection lost");
  EXPECT_EQ(std::get<bytes_t>(ending.receiver.recv()).size(), 30u);
  EXPECT_TRUE(std::holds_alternative<stream_end_t>(ending.receiver.recv()));
  EXPECT_EQ(sending.sender.send(bytes_of(5)), (stream_error_t{stream_error_e::connection_lost}));
  EXPECT_EQ(sending.sender.finish(), (stream_error_t{stream_error_e::connection_lost}));
  EXPECT_FALSE(peer.mux().accept().has_value());
  // No Reset for any of them, not even when they are dropped.
  reading = {};
  ending = {};
  sending = {};
  for (const auto& frame : peer.until_closed()) {
    EXPECT_FALSE(std::holds_alternative<reset_t>(frame)) << describe(frame);
  }
  EXPECT_TRUE(peer.mux().closed());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LinkMuxTunnelLoss,
    ::testing::Values(loss_case_t{"CloseAll", [](peer_t& p) { p.mux().close_all(); }},
                      loss_case_t{"ConnectionEnds", [](peer_t& p) { p.local().end_input(); }},
                      loss_case_t{"ReadFails",
                                  [](peer_t& p) { p.local().fail_input("connection reset"); }},
                      loss_case_t{"WriteFails",
                                  [](peer_t& p) {
                                    p.local().fail_sends("broken pipe");
                                    p.send(ping_t{1});
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace link_proto::mux::test
