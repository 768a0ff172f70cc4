// Flow control: receive windows, credit, and sending under the send window.

#include "mux_peer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace link_proto::mux::test {
namespace {

// The peer fills the window with full Data frames, then sends `extra` bytes more.
struct overrun_case_t {
  const char* name;
  std::size_t extra;
  bool overruns;
};

void PrintTo(const overrun_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxReceiveWindow : public ::testing::TestWithParam<overrun_case_t> {};

TEST_P(LinkMuxReceiveWindow, DataBeyondTheWindowResetsTheStream)
{
  const auto& c = GetParam();
  peer_t peer;
  auto stream = peer.open(3);
  for (std::size_t sent = 0; sent < INITIAL_WINDOW; sent += MAX_DATA) {
    peer.send(data_frame(3, MAX_DATA));
  }
  if (c.extra > 0) {
    peer.send(data_frame(3, c.extra));
  }
  const auto frames = describe(peer.until_fence());
  const auto overran = peer.logs().with_message("peer overran its send window");
  if (c.overruns) {
    EXPECT_EQ(frames, std::vector<std::string>{"Reset 3 Protocol"});
    ASSERT_EQ(overran.size(), 1u);
    EXPECT_EQ(overran[0].level, log_level_e::warn);
    EXPECT_EQ(overran[0].fields, (std::map<std::string, std::string>{{"stream", "3"}}));
  } else {
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(overran.empty());
  }
  // Everything that fitted is delivered either way, chunk by chunk.
  std::size_t received = 0;
  while (received < INITIAL_WINDOW) {
    auto result = stream.receiver.recv();
    ASSERT_TRUE(std::holds_alternative<bytes_t>(result));
    EXPECT_EQ(std::get<bytes_t>(result).size(), MAX_DATA);
    received += std::get<bytes_t>(result).size();
  }
  if (c.overruns) {
    // The stream is gone: no credit for what it still delivers.
    EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(),
              "stream reset by peer (Protocol)");
    EXPECT_TRUE(peer.until_fence().empty());
  } else {
    // The window gets back exactly what was taken, one Credit per chunk.
    EXPECT_EQ(describe(peer.until_fence()),
              std::vector<std::string>(INITIAL_WINDOW / MAX_DATA, "Credit 3 32768"));
  }
  peer.expect_alive();
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkMuxReceiveWindow,
                         ::testing::Values(overrun_case_t{"ExactlyTheWindow", 0, false},
                                           overrun_case_t{"OneByteMore", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct credit_case_t {
  const char* name;
  std::uint32_t credit;
  bool impossible;
};

void PrintTo(const credit_case_t& c, std::ostream* os)
{
  *os << c.name;
}

class LinkMuxCredit : public ::testing::TestWithParam<credit_case_t> {};

TEST_P(LinkMuxCredit, WindowOverMaxWindowResetsTheStream)
{
  const auto& c = GetParam();
  peer_t peer;
  auto stream = peer.open(5);
  peer.send(credit_t{5, c.credit});
  const auto frames = describe(peer.until_fence());
  const auto refused = peer.logs().with_message("peer granted impossible credit");
  if (c.impossible) {
    EXPECT_EQ(frames, std::vector<std::string>{"Reset 5 Protocol"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, log_level_e::warn);
    EXPECT_EQ(refused[0].fields, (std::map<std::string, std::string>{{"stream", "5"}}));
    EXPECT_EQ(stream.sender.send(bytes_of(1)), (stream_error_t{stream_error_e::reset}));
    EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(),
              "stream reset by peer (Protocol)");
  } else {
    ASSERT_TRUE(frames.empty());
    EXPECT_TRUE(refused.empty());
    // All of the window can be sent without waiting for more credit.
    auto sent = std::async(std::launch::async,
                           [&] { return stream.sender.send(bytes_of(MAX_WINDOW)); });
    for (std::uint64_t frame = 0; frame < MAX_WINDOW / MAX_DATA; ++frame) {
      ASSERT_EQ(describe(peer.next()), "Data 5 32768");
    }
    EXPECT_FALSE(sent.get().has_value());
  }
  peer.expect_alive();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkMuxCredit,
    ::testing::Values(
        credit_case_t{"UpToMaxWindow", static_cast<std::uint32_t>(MAX_WINDOW - INITIAL_WINDOW), false},
        credit_case_t{"OneByteOver", static_cast<std::uint32_t>(MAX_WINDOW - INITIAL_WINDOW + 1), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs out the stream's send window, reading the frames as the peer.
void use_up_window(peer_t& peer, stream_sender_t& sender)
{
  auto sent = std::async(std::launch::async, [&] { return sender.send(bytes_of(INITIAL_WINDOW)); });
  for (std::uint64_t frame = 0; frame < INITIAL_WINDOW / MAX_DATA; ++frame) {
    ASSERT_EQ(describe(peer.next()), "Data " + std::to_string(sender.id()) + " 32768");
  }
  ASSERT_FALSE(sent.get().has_value());
}

TEST(LinkMuxSend, ChunksOfMaxDataEachAfterItsWindow)
{
  peer_t peer;
  auto stream = peer.open(7);
  use_up_window(peer, stream.sender);

  std::vector<std::uint8_t> body(70000);
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  auto sent = std::async(std::launch::async, [&, copy = body]() mutable {
    return stream.sender.send(std::move(copy));
  });
  // Each grant one byte short of the next chunk: nothing may go until the last byte comes.
  struct grant_t {
    std::uint32_t short_of_chunk;
    std::size_t chunk;
  };
  std::vector<std::uint8_t> received;
  for (const grant_t grant : {grant_t{32767, 32768}, grant_t{32767, 32768}, grant_t{4463, 4464}}) {
    peer.send(credit_t{7, grant.short_of_chunk});
    peer.settle();
    peer.expect_alive();
    EXPECT_EQ(peer.remote().queued(), 0u);
    peer.send(credit_t{7, 1});
    const auto frame = peer.next();
    ASSERT_EQ(describe(frame), "Data 7 " + std::to_string(grant.chunk));
    const auto payload = std::get<data_t>(frame).payload.span();
    received.insert(received.end(), payload.begin(), payload.end());
  }
  EXPECT_FALSE(sent.get().has_value());
  EXPECT_EQ(received, body);
}

TEST(LinkMuxSend, EmptyBufferSendsNothing)
{
  peer_t peer;
  auto stream = peer.open(7);
  use_up_window(peer, stream.sender);
  // With no window left it still returns at once.
  EXPECT_FALSE(stream.sender.send({}).has_value());
  EXPECT_TRUE(peer.until_fence().empty());
}

TEST(LinkMuxSend, PeerResetWhileSendWaitsForWindow)
{
  peer_t peer;
  auto stream = peer.open(9);
  use_up_window(peer, stream.sender);
  auto sent = std::async(std::launch::async, [&] { return stream.sender.send(bytes_of(1000)); });
  peer.send(reset_t{9, reset_code_e::upstream});

  const auto send_error = sent.get();
  ASSERT_TRUE(send_error.has_value());
  EXPECT_EQ(send_error->text(), "stream reset by peer (Cancel)");
  const auto recv_result = stream.receiver.recv();
  ASSERT_TRUE(std::holds_alternative<stream_error_t>(recv_result));
  EXPECT_EQ(std::get<stream_error_t>(recv_result),
            (stream_error_t{stream_error_e::reset, reset_code_e::upstream}));
  EXPECT_EQ(std::get<stream_error_t>(recv_result).text(), "stream reset by peer (Upstream)");
  // No frame goes back for a peer's Reset, not even at release.
  stream = {};
  EXPECT_TRUE(peer.until_fence().empty());
}

TEST(LinkMuxSend, FramesQueuedWhileAPacedChunkIsWrittenGoNextInOrder)
{
  peer_t peer;
  auto paced = peer.open(7);
  auto other = peer.open(8);
  peer.send(data_frame(8, 100));
  peer.settle();
  use_up_window(peer, paced.sender);
  auto sent = std::async(std::launch::async,
                         [&] { return paced.sender.send(bytes_of(2 * MAX_DATA)); });

  // The first chunk goes once its window comes, and stays on the connection.
  peer.local().hold_sends();
  peer.send(credit_t{7, static_cast<std::uint32_t>(MAX_DATA)});
  peer.local().wait_held_sends(1);
  // Meanwhile a Credit (stream 8's data taken), a Ping (the timer) and the second chunk's
  // window: the control frames go before that chunk.
  ASSERT_EQ(std::get<bytes_t>(other.receiver.recv()).size(), 100u);
  peer.clock().advance(std::chrono::seconds(15));
  peer.settle();
  peer.send(credit_t{7, static_cast<std::uint32_t>(MAX_DATA)});
  peer.settle();
  peer.local().resume_sends();

  EXPECT_FALSE(sent.get().has_value());
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(describe(peer.next()));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"Data 7 32768", "Credit 8 100", "Ping 2",
                                               "Data 7 32768"}));
  EXPECT_TRUE(peer.until_fence().empty());
}

} // namespace
} // namespace link_proto::mux::test
