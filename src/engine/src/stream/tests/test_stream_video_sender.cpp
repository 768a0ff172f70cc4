// The video broadcast thread on a real loopback socket: frames of every shape go out as RTP
// shards that a receiver written from the wire layout rebuilds (after simulated loss),
// opens and reassembles; plus the raw header fields, pausing, counters and the FEC sizing.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>

#include <thread>

#include "config/config.h"
#include "core/globals.h"
#include "input/input_context.h"
#include "testing/log_capture.h"
#include "stream/tests/stream_media_receiver.h"
#include "stream/stream_rtp.h"
#include "stream/stream_session.h"

namespace {

using namespace std::literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

const std::vector<std::uint8_t> video_key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

std::unique_ptr<video::packet_raw_generic> frame(std::vector<std::uint8_t> bytes,
                                                 std::int64_t index, bool idr, void* owner) {
  auto p = std::make_unique<video::packet_raw_generic>(std::move(bytes), index, idr);
  p->owner_session = owner;
  return p;
}

class VideoSender : public ::testing::Test {
protected:
  void SetUp() override {
    saved_fec_ = config::stream.fec_percentage;
    mail::man = std::make_shared<safe::mail_raw_t>();
    packets_ = mail::man->queue<video::packet_t>(mail::video_packets);

    session_ = std::make_unique<stream::session_t>();
    session_->config.packetsize = 1024;
    session_->permissions = 0x1;
    session_->mail = std::make_shared<safe::mail_raw_t>();
    session_->video.idr_events = session_->mail->event<bool>(mail::idr);
    session_->local_address = asio::ip::make_address("127.0.0.1");

    receiver_.open(udp::v4());
    receiver_.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int size = 8 * 1024 * 1024;
    setsockopt(receiver_.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{0, 300000};
    setsockopt(receiver_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    session_->video.peer = receiver_.local_endpoint();

    sender_.open(udp::v4());
    sender_.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }

  void TearDown() override {
    stop();
    stream::fec::make_codec = reed_solomon_new;
    config::stream.fec_percentage = saved_fec_;
  }

  void start() {
    thread_ = std::thread([this] { stream::videoBroadcastThread(sender_, packets_); });
  }

  void stop() {
    if (thread_.joinable()) {
      packets_->stop();
      thread_.join();
    }
  }

  void send(std::unique_ptr<video::packet_raw_generic> packet) {
    if (!thread_.joinable()) {
      start();
    }
    packets_->raise(std::move(packet));
  }

  // Everything that arrives until the line has been quiet for a while.
  std::vector<std::vector<std::uint8_t>> receive() {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buf(70000);
    int quiet = 0;
    while (quiet < 3) {
      const ssize_t n = ::recv(receiver_.native_handle(), buf.data(), buf.size(), 0);
      if (n < 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
  }

  int saved_fec_ = 0;
  asio::io_context io_;
  udp::socket receiver_{io_};
  udp::socket sender_{io_};
  video::packet_queue_t packets_;
  std::unique_ptr<stream::session_t> session_;
  std::thread thread_;
  test::log_capture_t logs_;
};

// Payload (bitstream) sizes chosen around the layout's edges, with packet size 1024
// (B = 1040, P = 1008) and FEC at 20 % (212 data shards per block).
struct shape_t {
  const char* name;
  std::size_t bitstream;
  bool encrypted;
  int drop_per_block;
  int fec;
  int blocks;
};

TEST_F(VideoSender, FramesSurviveLossAndOpenAtTheReceiver) {
  const shape_t shapes[] = {
      {"one packet", 100, false, 0, 20, 1},
      {"one packet sealed", 100, true, 1, 20, 1},
      {"exact multiple of P", 3 * 1008 - 8, false, 1, 20, 1},
      {"212 shards: one block", 212 * 1008 - 8, true, 3, 20, 1},
      {"213 shards: two blocks", 213 * 1008 - 8, false, 3, 20, 2},
      {"three blocks, minimum parity", 500 * 1008, true, 2, 20, 3},
      {"more than four blocks: no FEC", 1000 * 1008, true, 0, 20, 4},
      {"FEC off", 5000, false, 0, 0, 1},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    config::stream.fec_percentage = shape.fec;
    session_->config.min_required_fec_packets = 2;
    if (shape.encrypted) {
      session_->video.cipher.emplace(video_key, false);
    } else {
      session_->video.cipher.reset();
    }
    const auto iv_before = session_->video.iv_counter;
    const auto seq_before = session_->video.sequence;
    const auto bytes = pattern(shape.bitstream, static_cast<std::uint32_t>(shape.bitstream));
    send(frame(bytes, 7, true, session_.get()));
    const auto datagrams = receive();

    media_test::video_receiver_t rx(
        1024, shape.encrypted ? std::optional{video_key} : std::nullopt, shape.drop_per_block);
    for (const auto& d : datagrams) {
      rx.feed(d);
      if (!shape.encrypted) {
        EXPECT_EQ(d[0], 0x90);
        EXPECT_EQ(d[1], 0);
        EXPECT_TRUE(std::all_of(d.begin() + 8, d.begin() + 16, [](auto b) { return b == 0; }));
      }
    }
    EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
    ASSERT_EQ(rx.frames.size(), 1u);
    const auto& f = rx.frames[0];
    EXPECT_EQ(f.bitstream, bytes);
    EXPECT_EQ(f.frame_index, 7u);
    EXPECT_EQ(f.header_type, 0x01);
    EXPECT_EQ(f.frame_type, 2);
    EXPECT_EQ(f.blocks, shape.blocks);
    if (shape.drop_per_block > 0) {
      EXPECT_GT(rx.dropped, 0);
      EXPECT_EQ(f.rebuilt_shards, rx.dropped);
    }
    EXPECT_EQ(session_->video.sequence - seq_before, datagrams.size());
    if (shape.encrypted) {
      // One IV per shard, parity included, counting on across frames.
      ASSERT_EQ(session_->video.iv_counter - iv_before, datagrams.size());
      for (std::size_t i = 0; i < rx.ivs.size(); ++i) {
        EXPECT_EQ(rx.ivs[i], iv_before + i);
      }
    }
  }
  EXPECT_TRUE(
      logs_.contains("Skipping FEC for abnormally large encoded frame (needed 5 FEC blocks)"));
  EXPECT_TRUE(logs_.contains("Increasing FEC percentage to"));
}

TEST_F(VideoSender, HeaderFieldsOfASmallFrame) {
  config::stream.fec_percentage = 20;
  session_->video.sequence = 0xFFFF; // the RTP sequence number wraps inside the block
  send(frame(pattern(100, 1), 0x1'0000'0042, false, session_.get()));
  const auto d = receive();
  // One data shard, one parity shard (20 % of 1, rounded up).
  ASSERT_EQ(d.size(), 2u);
  for (std::size_t x = 0; x < d.size(); ++x) {
    ASSERT_EQ(d[x].size(), 1040u);
    EXPECT_EQ(media_test::be16(d[x].data() + 2), static_cast<std::uint16_t>(0xFFFF + x));
    EXPECT_EQ(media_test::le32(d[x].data() + 20), 0x42u);
    EXPECT_EQ(media_test::le32(d[x].data() + 28), (1u << 22) | (x << 12) | (20u << 4));
    EXPECT_EQ(d[x][27], 0);
    EXPECT_EQ(media_test::be32(d[x].data() + 4), media_test::be32(d[0].data() + 4));
  }
  const auto& data = d[0];
  EXPECT_EQ(media_test::le32(data.data() + 16), 0xFFFFu << 8);
  EXPECT_EQ(data[24], 0x7);
  EXPECT_EQ(data[26], 0x10);
  // Frame header: P-frame, no capture time so no latency, last payload = 8 + 100.
  EXPECT_EQ(data[32], 0x01);
  EXPECT_EQ(media_test::le16(data.data() + 33), 0);
  EXPECT_EQ(data[35], 1);
  EXPECT_EQ(media_test::le16(data.data() + 36), 108);
  EXPECT_EQ(session_->video.sequence, 0x1'0001u);
  EXPECT_EQ(session_->media_counters.sent_data_shards.load(), 1u);
  EXPECT_EQ(session_->media_counters.sent_bytes.load(), 2u * (1040 + 28));
  EXPECT_EQ(session_->media_counters.encoded_bytes.load(), 100u);
  stop();
  EXPECT_TRUE(logs_.contains(" Dupe"));
}

TEST_F(VideoSender, TimingExtensionAndInvalidationMark) {
  config::stream.fec_percentage = 0;
  session_->agreed_caps = 0x1;
  auto with_time = frame(pattern(50, 2), 1, false, session_.get());
  const auto captured = std::chrono::steady_clock::now() - 5ms;
  with_time->capture_time = captured;
  with_time->submit_time = captured + 1ms;
  with_time->output_time = captured + 3ms;
  with_time->after_invalidation = true;
  send(std::move(with_time));
  auto without_time = frame(pattern(50, 3), 2, false, session_.get());
  send(std::move(without_time));
  const auto d = receive();
  ASSERT_EQ(d.size(), 2u);

  media_test::video_receiver_t rx(1024, std::nullopt);
  for (const auto& x : d) {
    rx.feed(x);
  }
  ASSERT_EQ(rx.frames.size(), 2u);
  const auto& timed = rx.frames[0];
  EXPECT_EQ(timed.header_type, 0x81);
  EXPECT_EQ(timed.frame_type, 5);
  EXPECT_EQ(timed.bitstream, pattern(50, 2));
  EXPECT_EQ(media_test::le16(timed.header.data() + 4), 24 + 50);
  const std::uint64_t host_us = media_test::le32(timed.header.data() + 8) |
                                std::uint64_t{media_test::le32(timed.header.data() + 12)} << 32;
  EXPECT_EQ(host_us, frame_timing::host_us(captured));
  EXPECT_GE(media_test::le32(timed.header.data() + 16), 5000u);
  EXPECT_GE(media_test::le16(timed.header.data() + 1), 50);
  const auto& untimed = rx.frames[1];
  EXPECT_EQ(untimed.frame_type, 1);
  EXPECT_EQ(media_test::le16(untimed.header.data() + 1), 0);
  EXPECT_EQ(media_test::le32(untimed.header.data() + 8), 0u);
  EXPECT_EQ(media_test::le32(untimed.header.data() + 16), 0u);
  EXPECT_EQ(session_->media_counters.encode_time_us.load(), 2000);
}

// With timing agreed, a summary of the frames sent so far goes out once a period of at least
// a second has passed, counting every frame the receiver got in it, with the encoder's times.
TEST_F(VideoSender, FrameTimingSummaryCountsTheFramesOfItsPeriod) {
  config::stream.fec_percentage = 0;
  session_->agreed_caps = 0x1;
  auto timed_frame = [&](std::int64_t index) {
    auto f = frame(pattern(50, static_cast<std::uint32_t>(index)), index, index == 1,
                   session_.get());
    const auto captured = std::chrono::steady_clock::now();
    f->capture_time = captured;
    f->submit_time = captured + 1ms;
    f->output_time = captured + 4ms;
    return f;
  };
  auto summaries = [&] {
    std::vector<std::vector<std::uint8_t>> out;
    std::lock_guard lock{session_->outbox.mutex};
    for (const auto& [type, payload] : session_->outbox.messages) {
      if (type == 0x5632) {
        out.push_back(payload);
      }
    }
    return out;
  };
  // Twelve frames open the period; none is due within it.
  for (std::int64_t i = 1; i <= 12; ++i) {
    send(timed_frame(i));
  }
  auto first = receive();
  EXPECT_EQ(first.size(), 12u);
  EXPECT_TRUE(summaries().empty());
  // The first frame sent a second after the period began closes it. Rather than wait that
  // second, the period is moved back by it while the sender waits for its next frame (the
  // queue's hand-over orders the two threads' accesses).
  ASSERT_TRUE(session_->frame_stats.period_start);
  EXPECT_EQ(session_->frame_stats.frames, 12u);
  *session_->frame_stats.period_start -= 1s;
  send(timed_frame(13));
  const auto second = receive();
  EXPECT_EQ(second.size(), 1u);
  const auto sent = summaries();
  ASSERT_EQ(sent.size(), 1u);
  const auto& s = sent[0];
  ASSERT_EQ(s.size(), 40u);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(media_test::le16(s.data() + 2), first.size() + second.size());
  EXPECT_GE(media_test::le32(s.data() + 4), 1000u);
  EXPECT_EQ(media_test::le32(s.data() + 8), 1000u);  // capture to encode
  EXPECT_EQ(media_test::le32(s.data() + 16), 3000u); // encode
  EXPECT_EQ(media_test::le32(s.data() + 20), 3000u);

  // Without timing agreed, no summary at all.
  {
    std::lock_guard lock{session_->outbox.mutex};
    session_->outbox.messages.clear();
  }
  session_->agreed_caps = 0;
  *session_->frame_stats.period_start -= 2s;
  send(timed_frame(14));
  EXPECT_EQ(receive().size(), 1u);
  EXPECT_TRUE(summaries().empty());
}

TEST_F(VideoSender, TimingExtensionCarriesTheInputInjectedBeforeCapture) {
  config::stream.fec_percentage = 0;
  auto input = std::make_shared<input::input_t>();
  session_->input = input;
  const auto captured = std::chrono::steady_clock::now() - 50ms;
  input->injected_seq_log.note(40, captured - 2ms);
  input->injected_seq_log.note(41, captured - 1ms);
  input->injected_seq_log.note(42, captured + 1ms); // after the capture

  struct case_t {
    const char* name;
    std::uint32_t caps;
    std::optional<std::chrono::steady_clock::time_point> capture_time;
    std::uint32_t seq;
  };
  const case_t cases[] = {
      {"agreed", 0x11, captured, 41},
      {"not agreed", 0x01, captured, 0},
      {"no capture time", 0x11, std::nullopt, 0},
      {"nothing injected before the capture", 0x11, captured - 10ms, 0},
  };
  std::int64_t index = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->agreed_caps = c.caps;
    auto packet = frame(pattern(50, 4), index++, false, session_.get());
    packet->capture_time = c.capture_time;
    send(std::move(packet));
    media_test::video_receiver_t rx(1024, std::nullopt);
    for (const auto& d : receive()) {
      rx.feed(d);
    }
    ASSERT_EQ(rx.frames.size(), 1u);
    ASSERT_EQ(rx.frames[0].header_type, 0x81);
    EXPECT_EQ(media_test::le32(rx.frames[0].header.data() + 20), c.seq);
  }
}

TEST_F(VideoSender, ParameterSetRewritesApplyToIdrFramesOnly) {
  config::stream.fec_percentage = 0;
  static const std::string old_sps = "\x00\x00\x01\x67OLD";
  static const std::string new_sps = "\x00\x00\x01\x67NEW-LONGER";
  auto rewrites = std::make_shared<video::packet_raw_t::replace_list_t>();
  rewrites->push_back({old_sps, new_sps});
  std::vector<std::uint8_t> bytes(old_sps.begin(), old_sps.end());
  bytes.push_back(0x65);
  for (const bool idr : {true, false}) {
    auto p = frame(bytes, idr ? 1 : 2, idr, session_.get());
    p->rewrites = rewrites;
    send(std::move(p));
  }
  media_test::video_receiver_t rx(1024, std::nullopt);
  for (const auto& x : receive()) {
    rx.feed(x);
  }
  ASSERT_EQ(rx.frames.size(), 2u);
  std::vector<std::uint8_t> expected(new_sps.begin(), new_sps.end());
  expected.push_back(0x65);
  EXPECT_EQ(rx.frames[0].bitstream, expected);
  EXPECT_EQ(rx.frames[1].bitstream, bytes);
}

TEST_F(VideoSender, PausedGuestWaitsForAnIdrFrame) {
  config::stream.fec_percentage = 0;
  session_->permissions = 0; // a guest
  session_->app_paused = true;
  send(frame(pattern(10, 1), 1, true, session_.get()));
  EXPECT_TRUE(receive().empty());
  EXPECT_EQ(session_->video.sequence, 0u);

  session_->app_paused = false;
  send(frame(pattern(10, 2), 2, false, session_.get()));
  EXPECT_TRUE(receive().empty());
  EXPECT_TRUE(session_->video.idr_events->peek());
  session_->video.idr_events->pop();
  send(frame(pattern(10, 3), 3, false, session_.get()));
  EXPECT_TRUE(receive().empty());
  EXPECT_TRUE(session_->video.idr_events->peek());

  send(frame(pattern(10, 4), 4, true, session_.get()));
  send(frame(pattern(10, 5), 5, false, session_.get()));
  const auto d = receive();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(media_test::le32(d[0].data() + 20), 4u);
  EXPECT_EQ(media_test::le32(d[1].data() + 20), 5u);
}

TEST_F(VideoSender, FrameTooLargeForTheShardIndexIsNotSent) {
  // Packet size 200: P = 184, and more than four FEC blocks turn parity off, so each of the
  // four blocks would need over 1023 shards.
  config::stream.fec_percentage = 20;
  session_->config.packetsize = 200;
  send(frame(pattern(4 * 1024 * 184, 9), 1, true, session_.get()));
  EXPECT_TRUE(receive().empty());
  EXPECT_TRUE(logs_.contains("Encoder produced a frame too large to send!"));
  EXPECT_TRUE(session_->video.idr_events->peek());
  EXPECT_EQ(session_->video.sequence, 0u);

  send(frame(pattern(1000, 10), 2, true, session_.get()));
  media_test::video_receiver_t rx(200, std::nullopt);
  for (const auto& x : receive()) {
    rx.feed(x);
  }
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(rx.frames[0].bitstream, pattern(1000, 10));
}

// Codecs that fail the way a real one can: none at all, or one whose encode refuses (made
// one shard wider than the block it is given).
reed_solomon* no_codec(int, int) {
  return nullptr;
}
reed_solomon* mismatched_codec(int data_shards, int parity_shards) {
  return reed_solomon_new(data_shards, parity_shards + 1);
}

TEST_F(VideoSender, FailingCodecSendsBlocksWholeWithoutParity) {
  config::stream.fec_percentage = 20;
  session_->config.min_required_fec_packets = 2;
  const struct {
    const char* name;
    stream::fec::codec_maker_t maker;
  } cases[] = {
      {"no codec", no_codec},
      {"encode refused", mismatched_codec},
  };
  std::uint32_t index = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.take();
    // Safe while the thread runs: it reads the maker only after taking the next frame.
    stream::fec::make_codec = c.maker;
    // Two blocks of 107 and 106 data shards, which would carry 22 and 22 parity shards.
    const auto bytes = pattern(213 * 1008 - 8, index);
    send(frame(bytes, index, true, session_.get()));
    const auto datagrams = receive();

    ASSERT_EQ(datagrams.size(), 213u);
    media_test::video_receiver_t rx(1024, std::nullopt);
    for (const auto& d : datagrams) {
      rx.feed(d);
      // Percentage 0 in the FEC info, every shard one of its block's data shards, none blank.
      const auto info = media_test::le32(d.data() + 28);
      EXPECT_EQ((info >> 4) & 0xFF, 0u);
      EXPECT_LT((info >> 12) & 0x3FF, info >> 22);
      EXPECT_FALSE(std::all_of(d.begin() + 32, d.end(), [](auto b) { return b == 0; }));
    }
    EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].bitstream, bytes);
    EXPECT_EQ(rx.frames[0].blocks, 2);
    EXPECT_EQ(logs_.count("sending the block without parity"), 2);
    ++index;
  }
}

TEST_F(VideoSender, ShutdownEventEndsTheThreadAndIsRaisedOnExit) {
  auto shutdown = mail::man->event<bool>(mail::broadcast_shutdown);
  start();
  packets_->stop();
  thread_.join();
  EXPECT_TRUE(shutdown->peek());
}

TEST(VideoFec, BlockSizing) {
  EXPECT_EQ(stream::fec::max_data_shards(20), 212);
  EXPECT_EQ(stream::fec::max_data_shards(0), 255);
  EXPECT_EQ(stream::fec::max_data_shards(-100), 0);
  struct {
    int data, percentage, minimum, parity, out_percentage;
  } cases[] = {
      {4, 10, 2, 2, 50},  // raised to the minimum
      {250, 1, 10, 5, 2}, // only 255 - 250 left
      {300, 1, 10, 3, 1}, // no room at all: the computed parity stays
      {10, 20, 0, 2, 20}, // plain rounding up
      {10, 0, 4, 0, 0},   // FEC off stays off
  };
  for (const auto& c : cases) {
    const auto plan = stream::fec::plan_block(c.data, c.percentage, c.minimum);
    EXPECT_EQ(plan.parity_shards, c.parity) << c.data << " at " << c.percentage;
    EXPECT_EQ(plan.percentage, c.out_percentage) << c.data << " at " << c.percentage;
  }
}

TEST(VideoFec, ConcatAndInsertAndReplace) {
  const std::vector<std::uint8_t> a{1, 2, 3};
  const std::vector<std::uint8_t> b{4, 5, 6, 7};
  EXPECT_EQ(stream::concat_and_insert(2, 3, a, b),
            (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 0, 0, 4, 5, 6, 0, 0, 7}));
  EXPECT_EQ(stream::concat_and_insert(1, 5, a, b),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 0, 6, 7}));
  EXPECT_TRUE(stream::concat_and_insert(4, 8, {}, {}).empty());

  const std::vector<std::uint8_t> data{1, 2, 3, 2, 3};
  struct {
    std::string old_bytes, new_bytes;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"\x02\x03", "\x09", {1, 9, 2, 3}},
      {"\x07", "\x09", {1, 2, 3, 2, 3}},
      {"", "\x09", {9, 1, 2, 3, 2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream::replace(data, c.old_bytes, c.new_bytes), c.expected);
  }
}

} // namespace
