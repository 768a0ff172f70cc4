// The multiplexer's building blocks on their own (send window, texts), and two multiplexers
// talking.

#include "../src/mux_state.h"
#include "mux_peer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace link_proto::mux::test {
namespace {

using namespace std::chrono_literals;

void wait_for_waiters(const detail::send_window_t& window, std::size_t count)
{
  while (window.waiters() < count) {
    std::this_thread::yield();
  }
}

TEST(LinkMuxSendWindow, WaitersAreServedInTheOrderTheyCame)
{
  detail::send_window_t window(0);
  std::thread big([&] { EXPECT_TRUE(window.acquire(10)); });
  wait_for_waiters(window, 1);
  std::thread small([&] { EXPECT_TRUE(window.acquire(1)); });
  wait_for_waiters(window, 2);
  // Enough for the later, smaller wait only: it must not pass the first, however long it
  // is given.
  window.add(1);
  for (int turn = 0; turn < 10000 && window.waiters() == 2; ++turn) {
    std::this_thread::yield();
  }
  if (window.waiters() != 2 || window.available() != 1) {
    window.close();
    big.join();
    small.join();
    FAIL() << "the second waiter went first";
  }
  // The first takes its ten, then the second its one.
  window.add(9);
  big.join();
  EXPECT_EQ(window.waiters(), 1u);
  window.add(1);
  small.join();
  EXPECT_EQ(window.available(), 0u);
}

TEST(LinkMuxSendWindow, ClosingFailsPresentAndLaterWaits)
{
  detail::send_window_t window(5);
  EXPECT_TRUE(window.acquire(5));
  auto waiting = std::async(std::launch::async, [&] { return window.acquire(1); });
  wait_for_waiters(window, 1);
  window.close();
  EXPECT_FALSE(waiting.get());
  window.add(100);
  EXPECT_FALSE(window.acquire(1));
}

TEST(LinkMuxTexts, StreamErrors)
{
  const std::vector<std::pair<stream_error_t, std::string>> cases{
      {{stream_error_e::reset, reset_code_e::cancel}, "stream reset by peer (Cancel)"},
      {{stream_error_e::reset, reset_code_e::protocol}, "stream reset by peer (Protocol)"},
      {{stream_error_e::reset, reset_code_e::refused}, "stream reset by peer (Refused)"},
      {{stream_error_e::reset, reset_code_e::upstream}, "stream reset by peer (Upstream)"},
      {{stream_error_e::reset, reset_code_e::too_large}, "stream reset by peer (TooLarge)"},
      {{stream_error_e::connection_lost}, "tunnel connection lost"},
      {{stream_error_e::refused}, "too many concurrent streams"},
      {{stream_error_e::protocol}, "peer broke the stream protocol"},
      {{stream_error_e::head_too_large}, "head too large to encode"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
  }
}

TEST(LinkMuxTexts, IdleDurations)
{
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases{
      {45s, "45s"}, {1500ms, "1.5s"}, {250ms, "250ms"}, {1001ms, "1.001s"}, {7us, "7\xC2\xB5s"},
      {12ns, "12ns"}, {0ns, "0ns"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(detail::format_duration(duration), text);
  }
}

TEST(LinkMuxIdle, ConfiguredTimeoutIsWhatTheMessageShows)
{
  mux_config_t config;
  config.ping_interval = 500ms;
  config.idle_timeout = 1500ms;
  peer_t peer(config);
  for (int ping = 2; ping <= 3; ++ping) {
    peer.settle();
    peer.clock().advance(500ms);
    EXPECT_EQ(describe(peer.next()), "Ping " + std::to_string(ping));
  }
  peer.settle();
  peer.clock().advance(500ms);
  peer.expect_closed();
  EXPECT_EQ(peer.logs().with_message("tunnel idle for 1.5s; closing").size(), 1u);
}

TEST(LinkMuxCreation, MissingTransportOrClockIsRefused)
{
  auto [a, b] = testing::memory_transport_pair();
  EXPECT_THROW(mux_t(nullptr, mux_config_t{}, log_fn_t{}), std::invalid_argument);
  EXPECT_THROW(mux_t(a, mux_config_t{}, log_fn_t{}, nullptr), std::invalid_argument);
}

// Two multiplexers over one connection: the test's own opening side and an accepting side.
struct pair_t {
  pair_t()
  {
    auto [a, b] = testing::memory_transport_pair();
    mux_config_t opener_config;
    opener_config.accepts_streams = false;
    opener_config.max_streams = 2;
    opener = std::make_unique<mux_t>(a, opener_config, log_fn_t{}, clock);
    acceptor = std::make_unique<mux_t>(b, mux_config_t{}, log_fn_t{}, clock);
  }
  std::shared_ptr<testing::virtual_clock_t> clock = std::make_shared<testing::virtual_clock_t>();
  std::unique_ptr<mux_t> opener;
  std::unique_ptr<mux_t> acceptor;
};

TEST(LinkMuxPair, RequestBodyFlowsUnderCredit)
{
  pair_t pair;
  auto opened = pair.opener->open(open_t{0, false, "PUT", "/upload", {{"x", "y"}}});
  ASSERT_TRUE(std::holds_alternative<opened_stream_t>(opened));
  auto& stream = std::get<opened_stream_t>(opened);
  EXPECT_EQ(stream.sender.id(), 1u);
  auto incoming = pair.acceptor->accept();
  ASSERT_TRUE(incoming.has_value());
  EXPECT_EQ(incoming->method, "PUT");
  EXPECT_EQ(incoming->path, "/upload");
  EXPECT_EQ(incoming->sender.id(), 1u);

  // Four windows' worth: it only gets through as the accepting side takes it.
  const std::size_t total = 4 * INITIAL_WINDOW + 123;
  std::vector<std::uint8_t> body(total);
  for (std::size_t i = 0; i < total; ++i) {
    body[i] = static_cast<std::uint8_t>(i % 253);
  }
  auto sent = std::async(std::launch::async, [&, copy = body]() mutable {
    auto error = stream.sender.send(std::move(copy));
    return error ? error : stream.sender.finish();
  });
  std::vector<std::uint8_t> received;
  for (;;) {
    auto result = incoming->receiver.recv();
    if (auto* chunk = std::get_if<bytes_t>(&result)) {
      received.insert(received.end(), chunk->span().begin(), chunk->span().end());
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<stream_end_t>(result));
    break;
  }
  EXPECT_FALSE(sent.get().has_value());
  EXPECT_EQ(received, body);

  // The answer's body comes back the same way; its head is not a body.
  EXPECT_FALSE(incoming->sender.send(bytes_of(10)).has_value());
  EXPECT_FALSE(incoming->sender.finish().has_value());
  EXPECT_EQ(std::get<bytes_t>(stream.receiver.recv()).size(), 10u);
  EXPECT_TRUE(std::holds_alternative<stream_end_t>(stream.receiver.recv()));
}

TEST(LinkMuxPair, OpenerRefusesBeyondItsMaxStreams)
{
  pair_t pair;
  auto first = pair.opener->open(open_t{0, false, "GET", "/1", {}});
  auto second = pair.opener->open(open_t{0, false, "GET", "/2", {}});
  ASSERT_TRUE(std::holds_alternative<opened_stream_t>(first));
  ASSERT_TRUE(std::holds_alternative<opened_stream_t>(second));
  EXPECT_EQ(std::get<opened_stream_t>(second).sender.id(), 2u);
  const auto third = pair.opener->open(open_t{0, false, "GET", "/3", {}});
  ASSERT_TRUE(std::holds_alternative<stream_error_t>(third));
  EXPECT_EQ(std::get<stream_error_t>(third).text(), "too many concurrent streams");
  // The accepting side never opens.
  EXPECT_TRUE(std::holds_alternative<stream_error_t>(pair.acceptor->open(open_t{})));
}

TEST(LinkMuxPair, HeadOnTheOpeningSideIsNoBody)
{
  pair_t pair;
  auto opened = pair.opener->open(open_t{0, false, "GET", "/", {}});
  auto& stream = std::get<opened_stream_t>(opened);
  auto incoming = pair.acceptor->accept();
  ASSERT_TRUE(incoming.has_value());
  EXPECT_FALSE(incoming->sender.send_head(200, {}).has_value());
  EXPECT_EQ(std::get<stream_error_t>(stream.receiver.recv()).text(),
            "peer broke the stream protocol");
  // The opening side reset it with Protocol.
  EXPECT_EQ(std::get<stream_error_t>(incoming->receiver.recv()).text(),
            "stream reset by peer (Protocol)");
}

} // namespace
} // namespace link_proto::mux::test
