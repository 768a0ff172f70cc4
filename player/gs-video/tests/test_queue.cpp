#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "block_builder.h"
#include "fakes.h"
#include "gs_video/queue.h"

using namespace gs_video;
using namespace gs_video_test;

namespace {

struct queue_rig_t {
  log_lines_t log;
  VideoConfig config;
  feedback_t feedback;
  sink_t sink;
  stream_writer_t writer;
  std::unique_ptr<queue::RtpVideoQueue> q;

  explicit queue_rig_t(std::array<std::int32_t, 4> version = {7, 1, 431, -1}, bool rfi = false) {
    config.version = version;
    config.packet_size = writer.packet_size;
    config.reference_frame_invalidation = rfi;
    config.logger = log.logger();
    q = std::make_unique<queue::RtpVideoQueue>(config);
  }

  bool feed(const datagram_t& d) {
    auto b = q->take_buffer();
    std::memcpy(b.data.get(), d.data(), d.size());
    return q->add_packet(sink, feedback, std::move(b), d.size(), 1000);
  }
  void feed_all(const std::vector<datagram_t>& ds, const std::vector<std::size_t>& order) {
    for (auto i : order) {
      feed(ds[i]);
    }
  }
};

std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t>& frame, std::size_t room) {
  auto out = frame;
  out.resize((frame.size() + room - 1) / room * room, 0); // the last shard is zero-padded
  return out;
}

std::vector<std::size_t> all_but(std::size_t n, std::vector<std::size_t> skip) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) {
      out.push_back(i);
    }
  }
  return out;
}

} // namespace

TEST(GsVideoQueue, LossesWithinParityAreRepaired) {
  // 10 data packets and 2 parity packets per block (20 %).
  struct case_t {
    const char* name;
    std::vector<std::size_t> order;
    std::uint64_t recovered;
  };
  const std::vector<case_t> cases{
      {"in order", all_but(12, {}), 0},
      {"one data lost", all_but(12, {3}), 1},
      {"first and last data lost", all_but(12, {0, 9}), 2},
      {"data and parity lost", all_but(12, {5, 10}), 1},
      {"reordered", {1, 0, 3, 2, 5, 4, 7, 6, 9, 8}, 0},
      {"duplicates", {0, 0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 8, 9}, 0},
      {"reordered with a loss", {9, 8, 7, 6, 5, 4, 2, 1, 0, 10}, 1},
  };
  for (const auto& c : cases) {
    queue_rig_t rig;
    const auto frame = h264_frame(2, 10 * rig.writer.payload_room() - 40, true);
    const auto ds = rig.writer.frame(1, frame);
    ASSERT_EQ(ds.size(), 12u);
    rig.feed_all(ds, c.order);
    ASSERT_EQ(rig.sink.frames.size(), 1u) << c.name;
    EXPECT_EQ(rig.sink.frames[0].frame, 1u) << c.name;
    EXPECT_EQ(rig.sink.frames[0].bytes, payload_of(frame, rig.writer.payload_room())) << c.name;
    std::vector<std::uint16_t> in_order(10);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(rig.sink.frames[0].sequences, in_order) << c.name;
    EXPECT_EQ(rig.q->counters().recovered_shards, c.recovered) << c.name;
    EXPECT_TRUE(rig.sink.lost.empty()) << c.name;
    EXPECT_EQ(rig.feedback.seen, std::vector<std::uint32_t>{1}) << c.name;
  }
}

TEST(GsVideoQueue, RecoveredPacketGetsItsBlockFields) {
  queue_rig_t rig;
  rig.writer.sequence = 65530; // across the wrap of the sequence number
  const auto ds = rig.writer.frame(1, h264_frame(2, 5 * rig.writer.payload_room(), true));
  const auto lost = ds[2];
  struct grab_t : queue::FrameSink {
    std::vector<std::vector<std::uint8_t>> packets;
    void process_packet(const queue::Entry& e, std::uint64_t) override {
      packets.emplace_back(e.buffer.data.get(), e.buffer.data.get() + e.length);
    }
    void notify_frame_lost(std::uint32_t, bool) override {}
  } grab;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (i == 2) {
      continue;
    }
    auto b = rig.q->take_buffer();
    std::memcpy(b.data.get(), ds[i].data(), ds[i].size());
    rig.q->add_packet(grab, rig.feedback, std::move(b), ds[i].size(), 5);
  }
  ASSERT_EQ(grab.packets.size(), 6u);
  EXPECT_EQ(grab.packets[2], lost); // every byte, header fields included
  ASSERT_EQ(rig.feedback.statuses.size(), 1u);
  const auto& s = rig.feedback.statuses[0];
  EXPECT_EQ(s.data_packets, 6);
  EXPECT_EQ(s.parity_packets, 2);
  EXPECT_EQ(s.data_packets_received, 5);
  EXPECT_EQ(s.last_block, 1);
}

TEST(GsVideoQueue, TooManyLossesLoseTheFrameAndTheNextOneArrives) {
  queue_rig_t rig;
  const auto first = rig.writer.frame(1, h264_frame(2, 2000, true));
  const auto second = rig.writer.frame(2, h264_frame(1, 2000, false));
  rig.feed_all(first, all_but(first.size(), {0, 1, 2}));
  rig.feed_all(second, all_but(second.size(), {}));
  ASSERT_EQ(rig.sink.frames.size(), 1u);
  EXPECT_EQ(rig.sink.frames[0].frame, 2u);
  ASSERT_EQ(rig.sink.lost.size(), 1u);
  EXPECT_EQ(rig.sink.lost[0], std::make_pair(1u, false));
  EXPECT_TRUE(rig.log.has("Unrecoverable frame 1: "));
  ASSERT_FALSE(rig.feedback.statuses.empty());
  EXPECT_EQ(rig.feedback.statuses[0].frame_number, 1u);
}

TEST(GsVideoQueue, MultiBlockFramesAreDeliveredWholeAcrossIndexJumps) {
  queue_rig_t rig;
  const auto frame = h264_frame(2, 30 * rig.writer.payload_room(), true);
  const auto ds = rig.writer.frame(1, frame, 3);
  // Drop one packet per block: the first of block 0, a middle one of block 1, the last data
  // packet of block 2.
  std::mt19937 random{5};
  std::vector<std::size_t> order = all_but(ds.size(), {0, 17, 36});
  rig.feed_all(ds, order);
  ASSERT_EQ(rig.sink.frames.size(), 1u);
  EXPECT_EQ(rig.sink.frames[0].bytes, payload_of(frame, rig.writer.payload_room()));
  EXPECT_EQ(rig.q->counters().recovered_shards, 3u);
  EXPECT_EQ(rig.feedback.seen, (std::vector<std::uint32_t>{1, 1, 1}));
}

TEST(GsVideoQueue, LaterBlockBeforeCompletionAbandonsTheFrame) {
  queue_rig_t rig;
  const auto ds = rig.writer.frame(1, h264_frame(2, 20 * rig.writer.payload_room(), true), 2);
  const std::size_t block = ds.size() / 2;
  rig.feed_all(ds, all_but(ds.size(), {0, 1, 2, 3, 4}));
  EXPECT_TRUE(rig.sink.frames.empty());
  ASSERT_EQ(rig.sink.lost.size(), 1u);
  EXPECT_EQ(rig.sink.lost[0].first, 1u);
  EXPECT_EQ(rig.q->current_frame(), 2u);
  EXPECT_TRUE(rig.log.has("Unrecoverable frame 1 (block 1 of 2)"));
  (void)block;

  const auto next = rig.writer.frame(2, h264_frame(1, 100, false));
  rig.feed_all(next, all_but(next.size(), {}));
  ASSERT_EQ(rig.sink.frames.size(), 1u);
  EXPECT_EQ(rig.sink.frames[0].frame, 2u);
}

TEST(GsVideoQueue, SkippedFramesAreReportedUpToTheOneBefore) {
  queue_rig_t rig;
  const auto one = rig.writer.frame(1, h264_frame(2, 100, true));
  rig.writer.frame(2, h264_frame(1, 100, false));
  const auto three = rig.writer.frame(3, h264_frame(1, 100, false));
  rig.feed_all(one, all_but(one.size(), {}));
  rig.feed_all(three, all_but(three.size(), {}));
  ASSERT_EQ(rig.sink.lost.size(), 1u);
  EXPECT_EQ(rig.sink.lost[0], std::make_pair(2u, false));
  EXPECT_EQ(rig.sink.frames.size(), 2u);
}

TEST(GsVideoQueue, StaleBadAndOutOfRangePacketsAreDropped) {
  queue_rig_t rig;
  const auto one = rig.writer.frame(1, h264_frame(2, 2000, true));
  rig.feed_all(one, all_but(one.size(), {}));
  ASSERT_EQ(rig.sink.frames.size(), 1u);
  // Parity of a finished frame, a short packet, an index past the block, no data count.
  EXPECT_FALSE(rig.feed(one.back()));
  EXPECT_FALSE(rig.feed(datagram_t(20, 0x90)));
  auto two = rig.writer.frame(2, h264_frame(1, 100, false));
  auto beyond = two[0];
  stream_writer_t::store_le32(&beyond[28], (1u << 22) | (5u << 12) | (20u << 4));
  EXPECT_FALSE(rig.feed(beyond));
  auto empty = two[0];
  stream_writer_t::store_le32(&empty[28], 20u << 4);
  EXPECT_FALSE(rig.feed(empty));
  rig.feed_all(two, all_but(two.size(), {}));
  EXPECT_EQ(rig.sink.frames.size(), 2u);
}

TEST(GsVideoQueue, OldHostsNeitherRecoverNorSplitBlocks) {
  {
    queue_rig_t rig{{4, 0, 0, 0}};
    const auto ds = rig.writer.frame(1, h264_frame(2, 2000, true));
    rig.feed_all(ds, all_but(ds.size(), {1}));
    EXPECT_TRUE(rig.sink.frames.empty());
  }
  {
    // Below 7.1.431 the blocks byte is ignored: a packet claiming block 1 starts a block.
    queue_rig_t rig{{7, 1, 430, 0}};
    auto ds = rig.writer.frame(1, h264_frame(2, 100, true));
    for (auto& d : ds) {
      d[27] = 0x50;
    }
    rig.feed_all(ds, all_but(ds.size(), {}));
    EXPECT_EQ(rig.sink.frames.size(), 1u);
  }
}

TEST(GsVideoQueue, ParityCountRoundsUp) {
  for (auto [percentage, parity] : {std::pair{20, 2}, std::pair{25, 3}}) {
    queue_rig_t rig;
    rig.writer.percentage = percentage;
    const auto ds = rig.writer.frame(1, h264_frame(2, 10 * rig.writer.payload_room() - 40, true));
    ASSERT_EQ(ds.size(), static_cast<std::size_t>(10 + parity));
    rig.feed_all(ds, all_but(ds.size(), {0}));
    ASSERT_EQ(rig.feedback.statuses.size(), 1u);
    EXPECT_EQ(rig.feedback.statuses[0].parity_packets, parity);
  }
}

TEST(GsVideoQueue, SpeculativeLossIsReportedOnceBlockCannotRecover) {
  queue_rig_t rig{{7, 1, 431, -1}, true};
  const auto ds = rig.writer.frame(1, h264_frame(2, 10 * rig.writer.payload_room() - 40, true));
  rig.feed_all(ds, {0, 4}); // three missing, two parity
  ASSERT_EQ(rig.sink.lost.size(), 1u);
  EXPECT_EQ(rig.sink.lost[0], std::make_pair(1u, true));
}
