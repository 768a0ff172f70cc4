// The reader and the writer: what ends the tunnel, what is ignored, and the writer's order.

#include "mux_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace link_proto::mux::test {
namespace {

struct stop_case_t {
  const char* name;
  std::function<void(peer_t&)> cause;
  log_level_e level;
  std::string message; // empty: nothing is logged
  std::map<std::string, std::string> fields;
};

void PrintTo(const stop_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxReaderStops : public ::testing::TestWithParam<stop_case_t> {};

TEST_P(LinkMuxReaderStops, TunnelCloses)
{
  const auto& c = GetParam();
  peer_t peer;
  auto stream = peer.open(1);
  c.cause(peer);
  peer.expect_closed();
  EXPECT_TRUE(peer.mux().closed());
  EXPECT_FALSE(peer.mux().accept().has_value());
  EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(), "tunnel connection lost");
  const auto records = peer.logs().records();
  if (c.message.empty()) {
    EXPECT_TRUE(records.empty());
    return;
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "link_proto::mux");
  EXPECT_EQ(records[0].level, c.level);
  EXPECT_EQ(records[0].message, c.message);
  EXPECT_EQ(records[0].fields, c.fields);
}

void inject(peer_t& peer, message_kind_e kind)
{
  peer.local().inject(kind, {'h', 'i'});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LinkMuxReaderStops,
    ::testing::Values(
        stop_case_t{"TextMessage", [](peer_t& p) { inject(p, message_kind_e::text); },
                    log_level_e::debug, "tunnel read failed",
                    {{"error", "invalid data: text message on the tunnel"}}},
        stop_case_t{"CloseMessage", [](peer_t& p) { inject(p, message_kind_e::close); },
                    log_level_e::debug, "tunnel read failed",
                    {{"error", "connection aborted: the peer closed the tunnel"}}},
        stop_case_t{"ReadFailure", [](peer_t& p) { p.local().fail_input("connection reset"); },
                    log_level_e::debug, "tunnel read failed", {{"error", "connection reset"}}},
        stop_case_t{"ConnectionEnds", [](peer_t& p) { p.local().end_input(); },
                    log_level_e::info, "", {}},
        stop_case_t{"MalformedFrame",
                    [](peer_t& p) {
                      p.remote().send_binary({3, 0, 0, 0, 1});
                    },
                    log_level_e::warn, "malformed tunnel frame; closing the connection",
                    {{"error", "empty data frame or data frame over 32768 bytes"}}},
        stop_case_t{"HeadOnTheAcceptingSide",
                    [](peer_t& p) { p.send(head_t{1, 200, {}}); }, log_level_e::info, "", {}},
        stop_case_t{"WriteFailure",
                    [](peer_t& p) {
                      p.local().fail_sends("broken pipe");
                      p.send(ping_t{4});
                    },
                    log_level_e::debug, "tunnel write failed", {{"error", "broken pipe"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkMuxReader, OpenOnTheOpenerSideClosesTheTunnel)
{
  mux_config_t config;
  config.accepts_streams = false;
  peer_t peer(config);
  peer.send(open_t{2, false, "GET", "/", {}});
  peer.expect_closed();
  const auto records = peer.logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log_level_e::warn);
  EXPECT_EQ(records[0].message, "peer tried to open a stream on the opener side");
  EXPECT_TRUE(records[0].fields.empty());
}

class LinkMuxUnknownStream : public ::testing::TestWithParam<mux_frame_t> {};

} // namespace
} // namespace link_proto::mux::test

namespace link_proto::mux {
void PrintTo(const mux_frame_t& frame, std::ostream* os)
{
  *os << test::describe(frame);
}
} // namespace link_proto::mux

namespace link_proto::mux::test {
namespace {

TEST_P(LinkMuxUnknownStream, FrameIsIgnored)
{
  peer_t peer;
  auto live = peer.open(1);
  peer.send(GetParam());
  EXPECT_TRUE(peer.until_fence().empty());
  peer.expect_alive();
  EXPECT_TRUE(peer.logs().records().empty());
  // The live stream saw nothing of it.
  peer.send(data_frame(1, 3));
  EXPECT_EQ(std::get<bytes_t>(live.receiver.recv()).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Frames, LinkMuxUnknownStream,
                         ::testing::Values(mux_frame_t{data_frame(42, 100)}, mux_frame_t{end_t{42}},
                                           mux_frame_t{reset_t{42, reset_code_e::protocol}},
                                           mux_frame_t{credit_t{42, 1000}}),
                         [](const auto& info) {
                           const auto text = describe(info.param);
                           return text.substr(0, text.find(' '));
                         });

TEST(LinkMuxReader, MetaPayloadIsKept)
{
  peer_t peer;
  EXPECT_TRUE(peer.mux().latest_meta().empty());
  peer.send(meta_t{bytes_t(std::vector<std::uint8_t>{'o', 'n', 'e'})});
  peer.send(meta_t{bytes_t(std::vector<std::uint8_t>{'t', 'w', 'o', '!'})});
  peer.settle();
  EXPECT_EQ(peer.mux().latest_meta(), bytes_t(std::vector<std::uint8_t>{'t', 'w', 'o', '!'}));
  EXPECT_TRUE(peer.until_fence().empty());
}

TEST(LinkMuxWriter, ControlFramesOvertakeQueuedDataFrames)
{
  peer_t peer;
  auto bulk = peer.open(1);
  auto other = peer.open(2);
  peer.send(credit_t{1, static_cast<std::uint32_t>(MAX_WINDOW - INITIAL_WINDOW)});
  peer.send(data_frame(2, 100));
  peer.settle();

  // The writer holds one Data frame on the connection and FRAME_QUEUE more wait behind it.
  peer.local().hold_sends();
  EXPECT_FALSE(bulk.sender.send(bytes_of((FRAME_QUEUE + 1) * MAX_DATA)).has_value());
  peer.local().wait_held_sends(1);

  // Now a Credit (stream 2's data taken), a Ping (the timer) and a Pong (for the peer's Ping).
  ASSERT_EQ(std::get<bytes_t>(other.receiver.recv()).size(), 100u);
  peer.clock().advance(std::chrono::seconds(15));
  peer.settle();
  peer.send(ping_t{77});
  peer.settle();
  peer.local().resume_sends();

  std::vector<std::string> expected{"Data 1 32768", "Credit 2 100", "Ping 2", "Pong 77"};
  expected.insert(expected.end(), FRAME_QUEUE, "Data 1 32768");
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    frames.push_back(describe(peer.next()));
  }
  EXPECT_EQ(frames, expected);
}

TEST(LinkMuxWriter, ResetsNeverWaitForAFullFrameQueue)
{
  peer_t peer;
  auto bulk = peer.open(1);
  auto refused_by_peer = peer.open(2);
  auto overran = peer.open(3);
  peer.send(credit_t{1, static_cast<std::uint32_t>(MAX_WINDOW - INITIAL_WINDOW)});
  peer.settle();
  peer.local().hold_sends();
  EXPECT_FALSE(bulk.sender.send(bytes_of((FRAME_QUEUE + 1) * MAX_DATA)).has_value());
  peer.local().wait_held_sends(1);

  // With the queue full: a local reset, and resets the reader must make, return at once.
  refused_by_peer.sender.reset(reset_code_e::upstream);
  peer.mux().queue_reset(9, reset_code_e::refused);
  peer.send(credit_t{3, static_cast<std::uint32_t>(MAX_WINDOW)});
  peer.send(open_t{3, false, "GET", "/", {}});
  peer.settle();
  // The reader went on past them: it took the reused id of stream 3 as a new stream.
  EXPECT_EQ(peer.logs().with_message("peer granted impossible credit").size(), 1u);
  auto reopened = peer.mux().accept();
  ASSERT_TRUE(reopened.has_value());
  peer.local().resume_sends();

  std::vector<std::string> expected(FRAME_QUEUE + 1, "Data 1 32768");
  expected.insert(expected.end(), {"Reset 2 Upstream", "Reset 9 Refused", "Reset 3 Protocol"});
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    frames.push_back(describe(peer.next()));
  }
  EXPECT_EQ(frames, expected);
}

TEST(LinkMuxWriter, FrameThatCannotBeEncodedResetsItsStream)
{
  peer_t peer;
  auto stream = peer.open(6);
  // A header name longer than a field may be.
  EXPECT_FALSE(stream.sender.send_head(200, {{std::string(MAX_FIELD + 1, 'x'), "v"}}).has_value());
  // The writer itself queues the Reset, after whatever was queued by then.
  EXPECT_EQ(describe(peer.next()), "Reset 6 Protocol");
  const auto dropped = peer.logs().with_message("dropping a frame that cannot be encoded");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].level, log_level_e::warn);
  EXPECT_EQ(dropped[0].fields, (std::map<std::string, std::string>{{"stream", "6"}}));
  EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(),
            "stream reset by peer (Protocol)");
  peer.expect_alive();
}

TEST(LinkMuxWriter, AnswerGoesOutInOrder)
{
  peer_t peer;
  auto stream = peer.open(8);
  EXPECT_FALSE(stream.sender.send_head(204, {{"content-type", "text/plain"}}).has_value());
  EXPECT_FALSE(stream.sender.send(bytes_of(40000)).has_value());
  EXPECT_FALSE(stream.sender.finish().has_value());
  EXPECT_FALSE(stream.sender.finish().has_value());
  EXPECT_EQ(describe(peer.until_fence()),
            (std::vector<std::string>{"Head 8 204", "Data 8 32768", "Data 8 7232", "End 8"}));
}

TEST(LinkMuxWriter, MetaFramesGoOutInQueueOrderUntilTheTunnelCloses)
{
  peer_t peer;
  const std::vector<std::uint8_t> first = {'{', '}'};
  const std::vector<std::uint8_t> second = {'[', ']'};
  EXPECT_TRUE(peer.mux().send_meta(bytes_t(first)));
  EXPECT_TRUE(peer.mux().send_meta(bytes_t(second)));
  EXPECT_EQ(peer.next(), mux_frame_t(meta_t{bytes_t(first)}));
  EXPECT_EQ(peer.next(), mux_frame_t(meta_t{bytes_t(second)}));
  peer.mux().close_all();
  EXPECT_FALSE(peer.mux().send_meta(bytes_t(first)));
}

} // namespace
} // namespace link_proto::mux::test
