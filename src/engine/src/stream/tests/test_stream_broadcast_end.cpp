// The end of the broadcast stops the packet queues its senders drain. On a busy machine a
// sender thread may first run only after that end: it must still return, or the end's join
// waits for it forever.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include <boost/asio/ip/udp.hpp>

#include "config/config.h"
#include "core/globals.h"
#include "stream/stream_session.h"
#include "stream/tests/stream_test_support.h"

namespace {

using namespace std::literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

// Runs the sender on a queue stopped before it starts, from a mailbox of its own: a sender
// that looked its queue up by name instead would find none stopped there.
template <class Packet>
void run_on_stopped_queue(void (*sender)(udp::socket&, safe::mail_raw_t::queue_t<Packet>),
                          udp::socket& sock, std::string_view key) {
  auto box = std::make_shared<safe::mail_raw_t>();
  auto packets = box->queue<Packet>(key);
  packets->stop();
  sender(sock, std::move(packets));
}

TEST(BroadcastEnd, SenderStartedAfterTheEndReturns) {
  mail::man = std::make_shared<safe::mail_raw_t>();
  struct case_t {
    const char* name;
    std::function<void(udp::socket&)> run;
    // Lets a sender waiting on the process-wide queue go, so that a failure does not hang.
    std::function<void()> release;
  };
  const case_t cases[] = {
      {"video",
       [](udp::socket& sock) {
         run_on_stopped_queue<video::packet_t>(stream::videoBroadcastThread, sock,
                                               mail::video_packets);
       },
       [] { mail::man->queue<video::packet_t>(mail::video_packets)->stop(); }},
      {"audio",
       [](udp::socket& sock) {
         run_on_stopped_queue<audio::packet_t>(stream::audioBroadcastThread, sock,
                                               mail::audio_packets);
       },
       [] { mail::man->queue<audio::packet_t>(mail::audio_packets)->stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    udp::socket sock{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::promise<void> ended;
    auto future = ended.get_future();
    std::thread sender{[&] {
      c.run(sock);
      ended.set_value();
    }};
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready)
        << "the sender waits on a queue nobody stops";
    while (future.wait_for(100ms) != std::future_status::ready) {
      c.release();
    }
    sender.join();
  }
}

// A broadcast ended at once, before a session or a packet, ends every thread it started;
// while it lives, the process-wide queues the captures raise onto are the ones it stops.
TEST(BroadcastEnd, EndsRightAfterItsStart) {
  mail::man = std::make_shared<safe::mail_raw_t>();
  config::brindlow.bind_address = "127.0.0.1";
  config::brindlow.address_family = "ipv4";
  config::brindlow.port = stream_test::free_base_port();
  ASSERT_NE(config::brindlow.port, 0);
  stream::broadcast_ctx_t ctx;
  ASSERT_EQ(stream::start_broadcast(ctx), 0);
  EXPECT_EQ(mail::man->queue<video::packet_t>(mail::video_packets), ctx.video_packets);
  EXPECT_EQ(mail::man->queue<audio::packet_t>(mail::audio_packets), ctx.audio_packets);
  auto video_packets = ctx.video_packets;
  auto audio_packets = ctx.audio_packets;
  stream::end_broadcast(ctx);
  EXPECT_FALSE(video_packets->running());
  EXPECT_FALSE(audio_packets->running());
}

} // namespace
