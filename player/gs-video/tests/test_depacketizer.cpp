#include <gtest/gtest.h>

#include <thread>

#include "block_builder.h"
#include "fakes.h"
#include "gs_video/depacketizer.h"
#include "gs_video/queue.h"

using namespace gs_video;
using namespace gs_video::depacketizer;
using namespace gs_video_test;

namespace {

struct depacketizer_rig_t {
  log_lines_t log;
  VideoConfig config;
  std::shared_ptr<feedback_t> feedback = std::make_shared<feedback_t>();
  stream_writer_t writer;
  std::unique_ptr<Depacketizer> dep;
  std::unique_ptr<queue::RtpVideoQueue> q;

  explicit depacketizer_rig_t(bool rfi = false, std::uint32_t format = 0x1, bool timing = false) {
    config.version = {7, 1, 431, -1};
    config.packet_size = writer.packet_size;
    config.video_format = format;
    config.reference_frame_invalidation = rfi;
    config.frame_timing_extension = timing;
    config.color_space = 1;
    config.logger = log.logger();
    dep = std::make_unique<Depacketizer>(config, feedback);
    q = std::make_unique<queue::RtpVideoQueue>(config);
  }

  void feed(const datagram_t& d) {
    auto b = q->take_buffer();
    std::memcpy(b.data.get(), d.data(), d.size());
    q->add_packet(*dep, *feedback, std::move(b), d.size(), 1000);
  }
  void frame(std::uint32_t number, const std::vector<std::uint8_t>& bytes, int blocks = 1) {
    for (const auto& d : writer.frame(number, bytes, blocks)) {
      feed(d);
    }
  }
  std::vector<DecodeUnit> units() { return dep->frame_queue()->flush(); }
};

std::vector<std::uint8_t> with_header(std::vector<std::uint8_t> header,
                                      const std::vector<std::uint8_t>& body) {
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

} // namespace

TEST(GsVideoDepacketizer, NothingBeforeTheFirstIdrFrame) {
  depacketizer_rig_t rig;
  rig.frame(1, h264_frame(1, 300, false));
  rig.frame(2, h264_frame(1, 300, false));
  EXPECT_TRUE(rig.units().empty());
  EXPECT_TRUE(rig.log.has("Waiting for IDR frame"));
  EXPECT_FALSE(rig.dep->key_frame_seen());

  rig.frame(3, h264_frame(2, 600, true));
  rig.frame(4, h264_frame(1, 300, false));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[0].key_frame);
  EXPECT_EQ(units[0].frame_number, 3u);
  EXPECT_EQ(units[0].fragments,
            (std::vector<Fragment>{{7, FragmentKind::Sps}, {7, FragmentKind::Pps},
                                   {static_cast<std::uint32_t>(units[0].data->size() - 14),
                                    FragmentKind::PictureData}}));
  const std::vector<std::uint8_t> sps_start{0, 0, 0, 1, 0x67};
  EXPECT_TRUE(std::equal(sps_start.begin(), sps_start.end(), units[0].data->begin()));
  EXPECT_FALSE(units[1].key_frame);
  EXPECT_EQ(rig.feedback->complete, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_TRUE(rig.dep->key_frame_seen());
  EXPECT_EQ(units[0].color.primaries, kp_types::color::ColorSpace::Bt709);
}

TEST(GsVideoDepacketizer, DelimiterAndSeiAreLeftOut) {
  depacketizer_rig_t rig;
  const std::vector<std::uint8_t> body{0, 0, 0, 1, 0x09, 0xF0,           // delimiter
                                       0, 0, 1, 0x06, 0x05, 0x11,        // SEI
                                       0, 0, 0, 1, 0x67, 0x42, 0x11,     // SPS
                                       0, 0, 0, 1, 0x68, 0x43,           // PPS
                                       0, 0, 0, 1, 0x65, 0x88, 0x99, 0x77};
  rig.frame(1, with_header({0x01, 0, 0, 2, 0, 0, 0, 0}, body));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 1u);
  ASSERT_GE(units[0].fragments.size(), 3u);
  EXPECT_EQ(units[0].fragments[0], (Fragment{7, FragmentKind::Sps}));
  EXPECT_EQ(units[0].fragments[1], (Fragment{6, FragmentKind::Pps}));
  EXPECT_EQ(units[0].fragments[2].kind, FragmentKind::PictureData);
  EXPECT_EQ(units[0].fragments.size(), 3u);
  const std::vector<std::uint8_t> expected_start{0, 0, 0, 1, 0x67, 0x42, 0x11, 0, 0, 0, 1, 0x68};
  EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), units[0].data->begin()));
}

TEST(GsVideoDepacketizer, LossWithInvalidationWaitsForAnInvalidatedFrame) {
  depacketizer_rig_t rig{true};
  rig.frame(1, h264_frame(2, 300, true));
  rig.dep->frame_queue()->key_frame_decoded.store(true);
  rig.frame(2, h264_frame(1, 300, false));
  // Frame 3 loses three of its packets: lost.
  auto three = rig.writer.frame(3, h264_frame(1, 2000, false));
  for (std::size_t i = 3; i < three.size(); ++i) {
    rig.feed(three[i]);
  }
  rig.frame(4, h264_frame(1, 300, false));
  rig.frame(5, h264_frame(1, 300, false));
  rig.frame(6, h264_frame(5, 300, false));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[2].frame_number, 6u);
  ASSERT_FALSE(rig.feedback->losses.empty());
  EXPECT_EQ(rig.feedback->losses.front(), std::make_pair(3u, 3u));
  EXPECT_TRUE(rig.log.has("Waiting for RFI frame"));
  EXPECT_EQ(rig.feedback->losses.back(), std::make_pair(3u, 5u));
  EXPECT_EQ(rig.feedback->idr_requests, 0);
}

TEST(GsVideoDepacketizer, LossWithoutInvalidationAsksForIdrOnlyWhenFramesWereSkipped) {
  depacketizer_rig_t rig;
  rig.frame(1, h264_frame(2, 300, true));
  rig.writer.frame(2, h264_frame(1, 300, false)); // never sent
  rig.frame(3, h264_frame(1, 300, false));
  EXPECT_GE(rig.feedback->idr_requests, 1);
  EXPECT_TRUE(rig.log.has("Network dropped") || !rig.feedback->losses.empty() ||
              rig.log.has("Waiting for IDR frame"));
  rig.frame(4, h264_frame(2, 300, true));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].frame_number, 4u);
}

TEST(GsVideoDepacketizer, FullFrameQueueIsClearedAndAnIdrFrameRequested) {
  depacketizer_rig_t rig;
  rig.frame(1, h264_frame(2, 100, true));
  for (std::uint32_t f = 2; f <= 16; ++f) {
    rig.frame(f, h264_frame(1, 100, false));
  }
  EXPECT_TRUE(rig.log.has("Video decode unit queue overflow"));
  EXPECT_EQ(rig.feedback->idr_requests, 1);
  EXPECT_EQ(rig.dep->frame_queue()->size(), 0u);
  rig.frame(17, h264_frame(1, 100, false));
  EXPECT_EQ(rig.dep->frame_queue()->size(), 0u);
  rig.frame(18, h264_frame(2, 100, true));
  EXPECT_EQ(rig.dep->frame_queue()->size(), 1u);
}

TEST(GsVideoDepacketizer, Av1LastPacketKeepsOnlyTheFramesBytes) {
  depacketizer_rig_t rig{false, 0x1000};
  const std::size_t room = rig.writer.payload_room();
  // Two packets: the frame header and room - 8 bytes, then 100 bytes of 'room' on the last.
  std::vector<std::uint8_t> bytes{0x01, 0, 0, 2, 100, 0, 0, 0};
  for (std::size_t i = 0; i < room - 8 + 100; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i));
  }
  rig.frame(1, bytes);
  auto units = rig.units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data->size(), room - 8 + 100);
  EXPECT_TRUE(units[0].key_frame);

  // A last payload length beyond the packet drops the frame.
  std::vector<std::uint8_t> bad{0x01, 0, 0, 2, 0xFF, 0x0F, 0, 0};
  bad.resize(room + 20, 1);
  rig.frame(2, bad);
  EXPECT_TRUE(rig.units().empty());
  EXPECT_TRUE(rig.log.has("Invalid last payload length for packet size on frame 2"));
}

TEST(GsVideoDepacketizer, IndexJumpInsideABlockIsCorrupt) {
  depacketizer_rig_t rig;
  rig.frame(1, h264_frame(2, 100, true));
  auto two = rig.writer.frame(2, h264_frame(1, 3 * rig.writer.payload_room(), false));
  // Packet 2's index skips one: the packet itself is whole, so the queue hands it over.
  stream_writer_t::store_le32(&two[2][16], ((two[2][17] | (two[2][18] << 8)) + 1) << 8);
  for (const auto& d : two) {
    rig.feed(d);
  }
  EXPECT_TRUE(rig.log.has("Depacketizer detected corrupt frame: 2"));
  EXPECT_EQ(rig.units().size(), 1u);
}

TEST(GsVideoDepacketizer, ShortFirstPacketIsDroppedNotDecoded) {
  depacketizer_rig_t rig;
  rig.frame(1, h264_frame(2, 100, true));
  // A lone packet whose payload is shorter than its 24-byte frame header.
  auto two = rig.writer.frame(2, {0x81, 0, 0, 1, 0, 0, 0, 0});
  ASSERT_EQ(two.size(), 2u);
  two[0].resize(16 + 16 + 6);
  rig.feed(two[0]);
  EXPECT_TRUE(rig.log.has("Depacketizer detected corrupt frame: 2"));
  EXPECT_EQ(rig.units().size(), 1u);
}

TEST(GsVideoDepacketizer, TimingExtensionIsRead) {
  depacketizer_rig_t rig{false, 0x1, true};
  std::vector<std::uint8_t> header(24, 0);
  header[0] = 0x81;
  header[1] = 0x2C; // 30.0 ms
  header[2] = 0x01;
  header[3] = 2;
  stream_writer_t::store_le32(&header[8], 0x89ABCDEF);
  stream_writer_t::store_le32(&header[12], 0x1);
  stream_writer_t::store_le32(&header[16], 4321);
  stream_writer_t::store_le32(&header[20], 77);
  auto frame = h264_frame(2, 50, true);
  frame.erase(frame.begin(), frame.begin() + 8);
  rig.frame(1, with_header(header, frame));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].host_capture_time_us, 0x189ABCDEFull);
  EXPECT_EQ(units[0].host_processing_time_us, 4321u);
  EXPECT_EQ(units[0].input_sequence, 77u);
  EXPECT_EQ(units[0].host_latency_tenths_ms, 300);
  EXPECT_EQ(units[0].data->at(4), 0x67);
}

TEST(GsVideoDepacketizer, StoppedFrameQueueWakesTheDecoder) {
  depacketizer_rig_t rig;
  auto queue = rig.dep->frame_queue();
  std::optional<DecodeUnit> got{DecodeUnit{}};
  std::thread decoder{[&] { got = queue->wait_next(); }};
  std::this_thread::sleep_for(std::chrono::milliseconds{50});
  queue->stop();
  decoder.join();
  EXPECT_FALSE(got.has_value());
}

TEST(GsVideoDepacketizer, DecodeErrorKeepsFramesOutUntilIdr) {
  depacketizer_rig_t rig{true};
  rig.frame(1, h264_frame(2, 100, true));
  rig.dep->frame_queue()->key_frame_decoded.store(true);
  rig.dep->frame_queue()->drop_until_key_frame.store(true);
  rig.dep->frame_queue()->idr_requested.store(true);
  rig.frame(2, h264_frame(1, 100, false));
  rig.frame(3, h264_frame(5, 100, false));
  rig.frame(4, h264_frame(2, 100, true));
  auto units = rig.units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].frame_number, 4u);
}
